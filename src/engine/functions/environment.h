// What an evaluation sees: variables by name, the function table, and the row scope of row and
// element expressions. These are the maps the checker, the evaluator, the statement walk and the
// function families pass around.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/syntax/ast.h"
#include "engine/text/bytes.h"
#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra {

struct FunctionSpec;
using SpecPtr = std::shared_ptr<const FunctionSpec>;

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return hash_bytes(s); }
};

// Whether two names are the same, compared in place: names are mostly a few bytes long, and a
// call of the library's compare costs more than comparing them. Eight bytes are compared at a
// time, so that a long key (a session's remembered source) costs no more than hashing it, and
// the last bytes of a name as one overlapping word (or two halves, or the first, middle and last
// byte of a name shorter than four), so that a short name costs a compare or two.
inline bool same_name(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    const auto word = [](const char* at) {
        std::uint64_t w;
        std::memcpy(&w, at, 8);
        return w;
    };
    const auto half = [](const char* at) {
        std::uint32_t h;
        std::memcpy(&h, at, 4);
        return h;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            if (word(p + i) != word(q + i)) return false;
        }
        return word(p + n - 8) == word(q + n - 8);
    }
    if (n >= 4) return half(p) == half(q) && half(p + n - 4) == half(q + n - 4);
    if (n == 0) return true;
    return p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1];
}

struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return same_name(a, b); }
};

// Name -> value, looked up without allocating.
template <class T>
using NameMap = std::unordered_map<std::string, T, StringHash, NameEqual>;

// The values a row or element expression sees: table columns under their lower-case names, the
// current element under "_", the running accumulator under "acc". Tables have few columns, so a
// flat list searched in order beats a hash map built once per row.
template <class T>
class ScopeMap {
public:
    const T* find(std::string_view name) const {
        for (const auto& [key, value] : entries_) {
            if (same_name(key, name)) return &value;
        }
        return nullptr;
    }
    void set(std::string name, T value) {
        for (auto& [key, existing] : entries_) {
            if (same_name(key, name)) {
                existing = std::move(value);
                return;
            }
        }
        entries_.emplace_back(std::move(name), std::move(value));
    }
    const std::vector<std::pair<std::string, T>>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    // The entry at `index` (in the order the names were first set), for rebinding a scope to the
    // next row or element without looking its names up again.
    T& value_at(std::size_t index) { return entries_[index].second; }

private:
    std::vector<std::pair<std::string, T>> entries_;
};

// Row scopes hold their names lower-cased. Whether a name needs lowering (an ASCII capital or
// any non-ASCII byte), and the lowered name.
bool needs_lowering(std::string_view name);
std::string lower_name(std::string_view name);

// `[name]` in a row scope: the entry under the lower-cased name. Lower-case ASCII names (all the
// placeholders and most columns) are looked up as they are.
template <class T>
const T* find_in_row(const ScopeMap<T>& row, std::string_view name) {
    if (!needs_lowering(name)) return row.find(name);
    return row.find(lower_name(name));
}

using RowScope = ScopeMap<Value>;  // evaluation
using RowTypes = ScopeMap<Type>;   // checking

// A summary of a fixed set of names, for skipping a table that cannot hold a name: may_hold is
// false only for a name that is not in the set. A bit per hash of a name, 4096 in all.
class NameFilter {
public:
    void add(std::string_view name) {
        const std::uint64_t h = hash_bytes(name);
        bits_[(h >> 6) % WORDS] |= std::uint64_t{1} << (h & 63);
    }
    bool may_hold(std::string_view name) const {
        const std::uint64_t h = hash_bytes(name);
        return (bits_[(h >> 6) % WORDS] >> (h & 63) & 1) != 0;
    }

private:
    static constexpr std::size_t WORDS = 64;
    std::uint64_t bits_[WORDS] = {};
};

// The function table of an evaluation: the shared built-in table with the evaluation's own
// declarations layered over it. Copying is cheap (the declarations are shared until one copy
// adds to them), so closures and user functions can snapshot the table they were made with.
class FunctionMap {
public:
    // Over the built-in functions, with no declarations of its own. (Defined beside the
    // built-in table.)
    FunctionMap();
    // Over the given table of built-ins; `filter`, when given, summarises its names.
    explicit FunctionMap(const NameMap<SpecPtr>* base, const NameFilter* filter = nullptr);

    const FunctionSpec* find(std::string_view name) const;
    SpecPtr get(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }

    // Adds or replaces a declaration of this map (the built-in table is never changed).
    void set(const std::string& name, SpecPtr spec);

    // The declarations made on top of the built-ins.
    const NameMap<SpecPtr>& own() const;

private:
    static const NameMap<SpecPtr>& no_declarations();

    const NameMap<SpecPtr>* base_;
    // Most names looked up are not built-ins (variables, declarations): the filter answers for
    // them without a search of the table.
    const NameFilter* base_filter_;
    // Null until the first declaration, so a map over the built-ins alone costs no count of
    // references to make and drop. Shared between copies, and never changed while shared.
    std::shared_ptr<NameMap<SpecPtr>> own_;
};

using VariableMap = NameMap<Value>;
using TypeMap = NameMap<Type>;

// A scope's own names and values, in the order they were added: searched in order while there
// are few, and through an open-addressed index of their positions past that. Adding a name
// allocates no node of its own, only the occasional growth of the two lists. A scope that adds
// nothing, as most do, holds one null pointer. A pointer to a value holds until the next name is
// added.
template <class T>
class FlatNames {
public:
    FlatNames() = default;
    FlatNames(FlatNames&&) noexcept = default;
    FlatNames& operator=(FlatNames&&) noexcept = default;
    FlatNames(const FlatNames& other)
        : data_(other.data_ ? std::make_unique<Data>(*other.data_) : nullptr) {}
    FlatNames& operator=(const FlatNames& other) {
        if (this != &other) data_ = other.data_ ? std::make_unique<Data>(*other.data_) : nullptr;
        return *this;
    }

    bool empty() const { return data_ == nullptr || data_->entries.empty(); }
    // The entries in the order they were added.
    std::span<const std::pair<std::string, T>> entries() const {
        if (data_ == nullptr) return {};
        return data_->entries;
    }

    // Only the test for no entries is built into the walks' lookups, which mostly pass over
    // scopes that add nothing.
    const T* find(std::string_view name) const {
        return data_ == nullptr ? nullptr : data_->find(name);
    }
    void set(const std::string& name, T value) {
        Data& data = made();
        if (data.index.empty()) {
            if (const std::size_t at = data.position(name); at != NONE) {
                data.entries[at].second = std::move(value);
                return;
            }
            data.entries.emplace_back(name, std::move(value));
            if (data.entries.size() > SEARCHED) data.grow_index(data.entries.size());
            return;
        }
        // The name's hash finds its slot, and places it there when it is new.
        const std::uint64_t hash = hash_bytes(name);
        const std::size_t slot = data.slot(name, hash);
        if (const std::uint32_t held = data.index[slot]; held != 0) {
            data.entries[held - 1].second = std::move(value);
            return;
        }
        data.entries.emplace_back(name, std::move(value));
        if (data.entries.size() * 2 > data.index.size()) {
            data.grow_index(data.entries.size());  // the new index holds every entry
        } else {
            data.index[slot] = static_cast<std::uint32_t>(data.entries.size());
        }
    }
    void reserve(std::size_t n) {
        Data& data = made();
        data.entries.reserve(n);
        if (n > SEARCHED) data.grow_index(n);
    }
    NameMap<T> map() const& {
        if (data_ == nullptr) return {};
        return NameMap<T>(data_->entries.begin(), data_->entries.end());
    }
    NameMap<T> map() && {
        NameMap<T> out;
        if (empty()) return out;  // an empty map allocates nothing
        out.reserve(data_->entries.size());
        for (auto& [name, value] : data_->entries) {
            out.insert_or_assign(std::move(name), std::move(value));
        }
        return out;
    }

private:
    static constexpr std::size_t SEARCHED = 8;
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

    struct Data {
        std::vector<std::pair<std::string, T>> entries;
        // 0 for a free slot, else the position of an entry plus one; empty while entries are few.
        std::vector<std::uint32_t> index;

        [[gnu::noinline]] const T* find(std::string_view name) const {
            const std::size_t at = position(name);
            return at == NONE ? nullptr : &entries[at].second;
        }
        std::size_t position(std::string_view name) const {
            if (index.empty()) {
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    if (same_name(entries[i].first, name)) return i;
                }
                return NONE;
            }
            const std::uint32_t held = index[slot(name, hash_bytes(name))];
            return held == 0 ? NONE : held - 1;
        }
        // The slot of the index that holds `name` (whose hash is `hash`), or the free slot
        // where it would go.
        std::size_t slot(std::string_view name, std::uint64_t hash) const {
            const std::size_t mask = index.size() - 1;
            for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
                const std::uint32_t held = index[i];
                if (held == 0 || same_name(entries[held - 1].first, name)) return i;
            }
        }
        // An index with room for `n` entries, holding every entry there is.
        void grow_index(std::size_t n) {
            std::size_t size = 16;
            while (size < n * 2) size *= 2;
            if (size <= index.size()) return;
            index.assign(size, 0);
            for (std::size_t i = 0; i < entries.size(); ++i) place(i);
        }
        void place(std::size_t entry) {
            const std::string& name = entries[entry].first;
            index[slot(name, hash_bytes(name))] = static_cast<std::uint32_t>(entry + 1);
        }
    };

    Data& made() {
        if (data_ == nullptr) data_ = std::make_unique<Data>();
        return *data_;
    }

    std::unique_ptr<Data> data_;
};

// Names seen through layers: the scope's own entries, then a map it reads through (a session's
// variables, the variables a caller passed), then an enclosing scope. Lookups and additions cost
// what the scope itself holds, never what the maps beneath hold, so a statement in a session with
// thousands of bindings costs what the statement costs. The maps beneath are borrowed: a scope
// that reads through one must not outlive it.
template <class T>
class NameScope {
public:
    NameScope() = default;
    // Reads through `base` (borrowed).
    NameScope(const NameMap<T>& base) : base_(&base) {}  // NOLINT: a map is a scope
    // Reads through an enclosing scope (borrowed).
    explicit NameScope(const NameScope* outer) : outer_(outer) {}
    // Reads through a few named slots (both borrowed, `values[i]` named `names[i]`): a caller
    // that knows its names in order binds them without building a map. Looked up one by one, so
    // meant for the handful of variables of one call.
    NameScope(std::span<const std::string> names, const T* values)
        : slot_names_(names), slot_values_(values) {}
    // The same for slots held elsewhere, each where `places[i]` points.
    NameScope(std::span<const std::string> names, const T* const* places)
        : slot_names_(names), slot_places_(places) {}
    // Owns its entries.
    static NameScope owning(NameMap<T> own) {
        NameScope scope;
        scope.own_.reserve(own.size());
        for (auto& [name, value] : own) scope.own_.set(name, std::move(value));
        return scope;
    }

    // The value under `name`: a pointer that holds until this scope adds a name.
    const T* find(std::string_view name) const {
        for (const NameScope* s = this; s != nullptr; s = s->outer_) {
            if (const T* own = s->own_.find(name)) return own;
            if (s->base_ != nullptr) {
                if (auto it = s->base_->find(name); it != s->base_->end()) return &it->second;
            }
            for (std::size_t i = 0; i < s->slot_names_.size(); ++i) {
                if (same_name(s->slot_names_[i], name)) return &s->slot(i);
            }
        }
        return nullptr;
    }
    bool contains(std::string_view name) const { return find(name) != nullptr; }

    void set(const std::string& name, T value) { own_.set(name, std::move(value)); }
    // Room for `n` entries of its own without growing.
    void reserve(std::size_t n) { own_.reserve(n); }

    // Whether this scope added nothing on top of what it reads through.
    bool adds_nothing() const { return own_.empty(); }
    // What this scope added on top of what it reads through.
    NameMap<T> own() const { return own_.map(); }
    NameMap<T> take_own() && { return std::move(own_).map(); }

    // Every visible entry once (the innermost wins), in no particular order.
    template <class F>
    void for_each(F&& f) const {
        NameMap<bool> seen;
        auto visit = [&](const auto& entries) {
            for (const auto& [name, value] : entries) {
                if (seen.emplace(name, true).second) f(name, value);
            }
        };
        for (const NameScope* s = this; s != nullptr; s = s->outer_) {
            visit(s->own_.entries());
            if (s->base_ != nullptr) visit(*s->base_);
            for (std::size_t i = 0; i < s->slot_names_.size(); ++i) {
                if (seen.emplace(s->slot_names_[i], true).second) {
                    f(s->slot_names_[i], s->slot(i));
                }
            }
        }
    }

private:
    const NameMap<T>* base_ = nullptr;
    const T& slot(std::size_t i) const {
        return slot_places_ != nullptr ? *slot_places_[i] : slot_values_[i];
    }

    std::span<const std::string> slot_names_;
    const T* slot_values_ = nullptr;
    const T* const* slot_places_ = nullptr;
    const NameScope* outer_ = nullptr;
    FlatNames<T> own_;
};

using Variables = NameScope<Value>;
using TypeScope = NameScope<Type>;

// What an evaluation sees: its variables and its functions.
struct Environment {
    Variables variables;
    FunctionMap functions;
};

// What a closure or a lazy step made from `body` in `env` takes with it, each name once and
// sorted: the body's free variables that `env` holds, and the names the body calls that are no
// function of `env` but a variable holding a function value, which a call then reads from the
// variables (so a closure may call another one held in a variable).
std::vector<std::pair<std::string, const Value*>> captures_of(const Node& body,
                                                              const Environment& env);

// The two walks over a tree as the function families are handed them: the evaluation of a node,
// the check that binds a node, and the operators and casts applied to values already evaluated,
// each exactly as the evaluator and the checker do it. Families reach the walks only through
// this, never by including the checker or the evaluator.
struct Walks {
    Result<Value> (*evaluate)(const Node& node, const Environment& env, const RowScope* row);
    Result<Type> (*check)(Node& node, const TypeScope& locals, const FunctionMap& functions,
                          const RowTypes* row);
    Result<Value> (*apply_unary)(const Unary& node, const Value& operand);
    Result<Value> (*apply_binary)(const Binary& node, const Value& left, const Value& right);
    Result<Value> (*cast)(const Node& cast, const Value& value, const FunctionMap& functions);
};

// A handle on the walks, passed by value; called like a function, it evaluates a node in an
// environment with an optional row scope.
class EvalFn {
public:
    constexpr EvalFn(const Walks& walks) : walks_(&walks) {}  // NOLINT: the walks are the handle
    Result<Value> operator()(const Node& node, const Environment& env, const RowScope* row) const {
        return walks_->evaluate(node, env, row);
    }
    const Walks& walks() const { return *walks_; }

private:
    const Walks* walks_;
};

}  // namespace sumra
