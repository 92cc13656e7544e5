// The persistent session: variables, declarations and `let`/`let mut` flags that survive from
// one evaluation to the next, and `_`, the last bare-expression result.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/functions/registry.h"
#include "engine/run/modules.h"
#include "engine/run/script.h"
#include "engine/run/walk.h"
#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra {

// What a successful evaluation would do to a session, computed without changing it. Applying it
// is the only way a session changes through evaluation, so a failure at any earlier point (in
// the engine, or in a caller converting the result) leaves the session as it was.
struct SessionUpdate {
    Evaluated evaluated;
    NameMap<bool> mutability;  // the flags the script's `let`s set
    // The script's text, kept when it declared something.
    SourceText declaring_source;
    // Where the session holds the variable that the update's one binding replaces, when the
    // update was made knowing it: applying it then needs no lookup.
    const Value* bound_place = nullptr;
};

class Calculator {
public:
    // No variables, the built-in functions, no mutability entries and no module source.
    Calculator() = default;
    static Calculator make() { return Calculator(); }

    // Refuses a script that re-binds a plain `let` name, or changes the type of a `let mut` name
    // without an explicit cast. Reads the session only.
    Status check_mutability(std::string_view source) const;

    // check_mutability, then the script run against the session; nothing changes.
    Result<SessionUpdate> prepare(std::string_view source) const;
    // Merges a prepared evaluation into the session: bindings, declarations, flags and `_`. The
    // update must come from `prepare` on this session with nothing changed in between.
    void apply(const SessionUpdate& update);
    // The same for an update the caller drops: its list of bindings is kept for the next
    // update of a line seen before.
    void apply(SessionUpdate&& update);
    // prepare, then apply on success.
    Result<Evaluated> eval(std::string_view source);

    // check_mutability, then the type of the script's last statement; nothing is evaluated.
    Result<Type> check(std::string_view source) const;

    const Value* get(std::string_view name) const;
    // The value and type of the last evaluation applied to the session (blank after a
    // declaration, the bound value after a `let`), or null before the first and after a reset.
    const std::pair<Value, Type>* last_result() const { return last_ ? &*last_ : nullptr; }
    const VariableMap& variables() const { return variables_; }
    const FunctionMap& functions() const { return functions_; }
    const NameMap<bool>& mutability() const { return mutability_; }
    const ModuleSource* module_source() const { return module_source_.get(); }
    // The names of the session's declarations (functions, structs, enums, methods as
    // "Struct::method"), in the order they were first declared.
    const std::vector<std::string>& declaration_order() const { return declaration_order_; }

    // The texts of the inputs that declared something, in the order they were applied, and
    // every entry those inputs declared, in the order they declared them (an entry declared
    // again appears again). Declaring the sources' declarations again, in order, in a new
    // session rebuilds the same function table and the same list of entries.
    const std::vector<SourceText>& declaring_sources() const { return declaring_sources_; }
    const std::vector<SpecPtr>& declared_entries() const { return declared_entries_; }
    // Registers the `fn`, `struct`, `enum`, `impl` and `import` statements of `source`, in order,
    // as applying it did; nothing is evaluated and no variable is bound.
    Status redeclare(std::string_view source);

    // Binds a value directly, without a name check and without a mutability entry.
    void set(std::string name, Value value);
    // Sets a name's `let`/`let mut` flag, and the last result, directly.
    void set_mutability(const std::string& name, bool mutable_);
    void set_last_result(Value value, Type type);
    // Forgets every variable (`_` included) and every mutability entry; declarations stay.
    void reset();

private:
    friend struct SessionWalk;

    // Pointers a session keeps into its own tables: a session copied or moved starts without
    // them, and one moved from forgets them, as they lead into the tables of the session they
    // were found in.
    template <class T>
    struct OwnPointers : T {
        OwnPointers() = default;
        OwnPointers(const OwnPointers&) noexcept : T() {}
        OwnPointers(OwnPointers&& other) noexcept : T() { other.forget(); }
        OwnPointers& operator=(const OwnPointers&) noexcept {
            forget();
            return *this;
        }
        OwnPointers& operator=(OwnPointers&& other) noexcept {
            forget();
            other.forget();
            return *this;
        }
        void forget() { static_cast<T&>(*this) = T(); }
    };

    // Where the variables a remembered line reads (in the order of its free variables) and the
    // variable its `let` replaces are held among the session's variables, found at
    // `generation`. A variable stays where it is held until it is dropped, which changes the
    // generation, so these hold while it stays.
    struct PlacesFound {
        // Empty when the line reads the variables through their map: it reads none, one it
        // reads is not a variable, or it calls a variable holding a function.
        std::vector<const Value*> read;
        const Value* bound = nullptr;
        std::uint64_t generation = NO_GENERATION;
    };
    using Places = OwnPointers<PlacesFound>;

    // A source seen before: the tree this session bound for it (held by nothing else between
    // calls), and the walk's records when they were recorded at `generation` (only then is the
    // tree run as it is; otherwise it is bound again).
    struct Remembered {
        std::shared_ptr<ParsedScript> script;
        std::optional<CheckedScript> checked;
        std::uint64_t generation = 0;
        std::uint64_t last_use = 0;
        // The generation at which the script's `let`s were last found to add no flag to the
        // session's (the flags change only with the generation), so a repeated input need not
        // look again; NO_GENERATION before.
        std::uint64_t adds_no_flags_at = NO_GENERATION;
        Places places;
    };
    static constexpr std::uint64_t NO_GENERATION = UINT64_MAX;
    static constexpr std::size_t REMEMBERED_SOURCES = 64;

    // The entry remembered for `source`, marked as used now; null when there is none.
    Remembered* find_remembered(std::string_view source) const;
    // The places of `seen`, a line of one statement, at the current generation.
    const Places& places_of(Remembered& seen) const {
        return seen.places.generation == generation_ ? seen.places : find_places(seen);
    }
    const Places& find_places(Remembered& seen) const;
    void bind(const std::string& name, const Value& value);
    // Binds `value` to `name`, held at `held` among the variables.
    void replace(const std::string& name, Value& held, const Value& value);
    // Keeps the type of `name`, just bound to `value`, up to date.
    void retype(const std::string& name, const Value& value);
    void merge_declarations(const Evaluated& evaluated, const SourceText& source);
    void unbind(const std::string& name);
    Remembered& remember(std::string_view source) const;

    // The name of the last bare-expression result.
    static constexpr std::string_view LAST = "_";

    VariableMap variables_;
    bool last_bound_ = false;  // whether `_` is among the variables
    TypeMap types_;            // the type of every variable, kept up to date as bindings change
    FunctionMap functions_;
    NameMap<bool> mutability_;
    std::vector<std::string> declaration_order_;
    std::vector<SourceText> declaring_sources_;
    std::vector<SpecPtr> declared_entries_;
    std::optional<std::pair<Value, Type>> last_;
    std::shared_ptr<const ModuleSource> module_source_;
    // Counts the changes that can change what a check decides: a variable's name or type, a
    // declaration, a mutability flag. Checks recorded at one count hold while it stays.
    std::uint64_t generation_ = 0;
    // The sources this session bound, the least recently used dropped first (their parses come
    // from the engine's cache of programs). A cache only: nothing observable depends on it.
    mutable NameMap<Remembered> remembered_;
    mutable std::uint64_t uses_ = 0;
    // The entry found last and its key, so that an input repeated line after line is found
    // without hashing its text. Forgotten whenever an entry is dropped.
    struct LastSeen {
        const std::string* source = nullptr;
        Remembered* entry = nullptr;
    };
    mutable OwnPointers<LastSeen> last_seen_;
    // An emptied list of bindings that a dropped update left, for the next update of a line seen
    // before to fill.
    mutable std::vector<std::pair<std::string, Value>> spare_bindings_;
};

}  // namespace sumra
