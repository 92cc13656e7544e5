/*
 * Saves a calculator session as one sealed state text and builds a session back from such a text.
 * The writer puts down, in order, the declaring sources, the variables sorted by name, the
 * mutability flags sorted by name, and an optional last result with its type; the reader takes
 * them back in that same order. The sources are redeclared before any value is read, so that the
 * links can find declared functions and structs in the new session. SessionLinks is the Links
 * object handed to write_value and read_value for function values, lazy steps and struct names. On
 * reading, any mismatch, unknown tag or leftover byte is reported as corrupt.
 */
#include "engine/workbench/session_state.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/functions/lazy.h"
#include "engine/run/evaluator.h"
#include "engine/workbench/wire.h"

namespace sumra::wire {

namespace {

// Function values by the position of their entry among the session's declarations, closures
// and the steps of lazy sequences by what they were made from (made again here, checked again);
// structs linked to the session's declaration of the same name and fields.
class SessionLinks : public Links {
public:
    // Position i matches declared_entries of the restored session because session_from_state
    // redeclares the saved sources before it builds its links.
    explicit SessionLinks(const Calculator& session) : session_(session) {
        const auto& entries = session.declared_entries();
        for (std::size_t i = 0; i < entries.size(); ++i) positions_.emplace(entries[i].get(), i);
    }

    // A declared function by its position among the session's declared entries; a closure by
    // what it was made from.
    Status write_function(Writer& out, const FunctionValue& function) const override {
        // A spec that is one of the declared entries is always written by position, even when it
        // also has made_from.
        if (const auto it = positions_.find(function.spec.get()); it != positions_.end()) {
            out.byte(DECLARED);
            out.varint(it->second);
        } else if (const MadeFrom* made = function.spec->made_from.get();
                   made != nullptr && !made->in_row) {
            out.byte(CLOSURE);
            out.varint(made->position);
            out.varint(made->params.size());
            for (const auto& [name, type] : made->params) {
                out.text(name);
                out.type(type);
            }
            TRY(write_made(out, *made));
        } else {
            return ExpressionError(
                "it holds a function made inside a row formula, which is bound to that row");
        }
        // The type comes last in both branches; read_function compares it with the type of the
        // function it made again, so a function that now has another type reads as corrupt.
        out.type(function.type);
        return {};
    }

    Result<Value> read_function(Reader& in) const override {
        TRY_ASSIGN(std::uint8_t how, in.byte());
        Value made_again;
        if (how == DECLARED) {
            TRY_ASSIGN(std::uint64_t position, in.varint());
            const auto& entries = session_.declared_entries();
            if (position >= entries.size()) return corrupt();
            const SpecPtr& spec = entries[position];
            if (!spec->signature) return corrupt();
            made_again = make_value(FunctionValue{*spec->signature, spec});
        } else if (how == CLOSURE) {
            MadeFrom made;
            TRY_ASSIGN(std::uint64_t position, in.varint());
            // The position is held as uint32_t, so a larger value is corrupt rather than cut
            // short.
            if (position > std::numeric_limits<std::uint32_t>::max()) return corrupt();
            made.position = static_cast<std::uint32_t>(position);
            TRY_ASSIGN(std::size_t params, in.count(2));
            for (std::size_t i = 0; i < params; ++i) {
                TRY_ASSIGN(std::string_view name, in.text());
                TRY_ASSIGN(Type type, in.type());
                made.params.emplace_back(std::string(name), std::move(type));
            }
            TRY(read_made(in, made));
            // The closure is rebuilt from its body, parameters and captures against the session's
            // functions, not read as a finished value; any failure counts as corrupt state.
            Result<Value> closure = remake_closure(made, session_.functions());
            if (!closure.ok()) return corrupt();
            made_again = std::move(closure).value();
        } else {
            return corrupt();
        }
        TRY_ASSIGN(Type type, in.type());
        if (!made_again.is(ValueKind::Function) || made_again.as_function().type != type) {
            return corrupt();
        }
        return made_again;
    }

    Status write_step(Writer& out, const LazyTransform& step) const override {
        const MadeFrom* made = step.function.spec->made_from.get();
        if (made == nullptr || made->in_row) {
            return ExpressionError("it holds a lazy sequence whose steps can't be made again");
        }
        return write_made(out, *made);
    }

    Result<Value> read_step(Reader& in, const LazySequence& sequence,
                            LazyTransformKind kind) const override {
        MadeFrom made;
        TRY(read_made(in, made));
        // The step is made again by appending it to the sequence read so far. Its captured values
        // are its only variables, alongside the session's functions.
        const Environment env{Variables::owning(made.captured), session_.functions()};
        Result<Value> out = append_lazy_step(sequence, kind, *made.body, env, EVALUATOR);
        if (!out.ok()) return corrupt();
        return out;
    }

    std::shared_ptr<const StructNames> struct_names(
        std::string_view name, const std::vector<std::string>& fields) const override {
        // Null when there is no such function, when it is not a struct, or when its field list
        // differs in contents or order; the vector comparison checks both.
        const FunctionSpec* entry = session_.functions().find(name);
        if (entry == nullptr) return nullptr;
        const StructShape* shape = entry->struct_shape();
        if (shape == nullptr || !shape->names || shape->names->fields != fields) return nullptr;
        return shape->names;
    }

private:
    // The first byte written by write_function; read_function treats any other byte as corrupt.
    static constexpr std::uint8_t DECLARED = 0;
    static constexpr std::uint8_t CLOSURE = 1;

    // The body and the captured values, by name.
    Status write_made(Writer& out, const MadeFrom& made) const {
        TRY(write_node(out, *made.body, *this));
        // Captured names are sorted, so a closure writes the same bytes whatever order its map
        // holds them in.
        std::vector<std::string> names;
        for (const auto& entry : made.captured) names.push_back(entry.first);
        std::sort(names.begin(), names.end());
        out.varint(names.size());
        for (const std::string& name : names) {
            out.text(name);
            TRY(write_value(out, made.captured.at(name), *this));
        }
        return {};
    }

    Status read_made(Reader& in, MadeFrom& made) const {
        TRY_ASSIGN(NodePtr body, read_node(in, *this));
        made.body = std::shared_ptr<const Node>(std::move(body));
        TRY_ASSIGN(std::size_t captured, in.count(2));
        for (std::size_t i = 0; i < captured; ++i) {
            TRY_ASSIGN(std::string_view name, in.text());
            TRY_ASSIGN(Value value, read_value(in, *this));
            // write_made never writes a name twice, so a repeated name is corrupt.
            if (!made.captured.emplace(std::string(name), std::move(value)).second) {
                return corrupt();
            }
        }
        return {};
    }

    const Calculator& session_;
    std::unordered_map<const FunctionSpec*, std::size_t> positions_;
};

// Sorting makes the saved text independent of the map's iteration order.
template <class Map>
std::vector<std::string> sorted_names(const Map& map) {
    std::vector<std::string> names;
    for (const auto& entry : map) names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

Result<std::string> session_state(const Calculator& session) {
    const SessionLinks links(session);
    Writer out = Writer::for_state();
    // The sources go first because values written later refer to the declarations by position and
    // by struct name.
    out.varint(session.declaring_sources().size());
    for (const SourceText& source : session.declaring_sources()) out.text(*source);
    const VariableMap& variables = session.variables();
    out.varint(variables.size());
    for (const std::string& name : sorted_names(variables)) {
        out.text(name);
        // On failure the variable is named, for example "\"f\" can't be saved: it holds a function
        // made inside a row formula, which is bound to that row."
        Status written = write_value(out, *session.get(name), links);
        if (!written.ok()) {
            return ExpressionError("\"" + name + "\" can't be saved: " + written.error().message +
                                   ".");
        }
    }
    out.varint(session.mutability().size());
    for (const std::string& name : sorted_names(session.mutability())) {
        out.text(name);
        out.byte(session.mutability().at(name) ? 1 : 0);
    }
    const auto* last = session.last_result();
    // Flag byte 1 when a last result exists, then its type and value; 0 and nothing more
    // otherwise.
    out.byte(last != nullptr ? 1 : 0);
    if (last != nullptr) {
        out.type(last->second);
        Status written = write_value(out, last->first, links);
        if (!written.ok()) {
            return ExpressionError("The last result can't be saved: " + written.error().message +
                                   ".");
        }
    }
    return seal(Kind::Session, std::move(out));
}

Result<Calculator> session_from_state(std::string_view state) {
    // open checks the seal and that the state is of kind Session, and yields the payload.
    TRY_ASSIGN(std::string_view payload, open(state, Kind::Session));
    Reader in(payload);
    Calculator session;
    TRY_ASSIGN(std::size_t sources, in.count(1));
    for (std::size_t i = 0; i < sources; ++i) {
        TRY_ASSIGN(std::string_view source, in.text());
        // A failing redeclaration is reported with its own message rather than as corruption,
        // since the text may be well formed.
        Status declared = session.redeclare(source);
        if (!declared.ok()) {
            return ExpressionError("The session's declarations can't be made again here: " +
                                   declared.error().message);
        }
    }
    // Built only after redeclaring, so positions_ and the function lookups see the restored
    // declarations.
    const SessionLinks links(session);
    TRY_ASSIGN(std::size_t variables, in.count(2));
    for (std::size_t i = 0; i < variables; ++i) {
        TRY_ASSIGN(std::string_view name, in.text());
        TRY_ASSIGN(Value value, read_value(in, links));
        // Saved names come from a map's keys and are never empty, so an empty name or a name
        // already set means the state is corrupt.
        if (name.empty() || session.get(name) != nullptr) return corrupt();
        session.set(std::string(name), std::move(value));
    }
    TRY_ASSIGN(std::size_t flags, in.count(2));
    for (std::size_t i = 0; i < flags; ++i) {
        TRY_ASSIGN(std::string_view name, in.text());
        TRY_ASSIGN(std::uint8_t flag, in.byte());
        // A flag must be 0 or 1, and each name may appear only once.
        if (flag > 1 || name.empty() || session.mutability().count(std::string(name))) {
            return corrupt();
        }
        session.set_mutability(std::string(name), flag == 1);
    }
    TRY_ASSIGN(std::uint8_t has_last, in.byte());
    if (has_last > 1) return corrupt();
    if (has_last == 1) {
        TRY_ASSIGN(Type type, in.type());
        TRY_ASSIGN(Value value, read_value(in, links));
        session.set_last_result(std::move(value), std::move(type));
    }
    // Trailing bytes after the last result make the whole state corrupt.
    if (!in.at_end()) return corrupt();
    return session;
}

}  // namespace sumra::wire
