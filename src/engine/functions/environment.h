// What an evaluation sees: variables by name, the function table, and the row scope of row and
// element expressions. These are the maps the checker, the evaluator, the statement walk and the
// function families pass around.
#pragma once

#include <cstddef>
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

// Name -> value, looked up without allocating.
template <class T>
using NameMap = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;

// The values a row or element expression sees: table columns under their lower-case names, the
// current element under "_", the running accumulator under "acc". Tables have few columns, so a
// flat list searched in order beats a hash map built once per row.
template <class T>
class ScopeMap {
public:
    const T* find(std::string_view name) const {
        for (const auto& [key, value] : entries_) {
            if (key == name) return &value;
        }
        return nullptr;
    }
    void set(std::string name, T value) {
        for (auto& [key, existing] : entries_) {
            if (key == name) {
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

// The function table of an evaluation: the shared built-in table with the evaluation's own
// declarations layered over it. Copying is cheap (the declarations are shared until one copy
// adds to them), so closures and user functions can snapshot the table they were made with.
class FunctionMap {
public:
    // Over the built-in functions, with no declarations of its own. (Defined beside the
    // built-in table.)
    FunctionMap();
    // Over the given table of built-ins.
    explicit FunctionMap(const NameMap<SpecPtr>* base);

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
    // Null until the first declaration, so a map over the built-ins alone costs no count of
    // references to make and drop. Shared between copies, and never changed while shared.
    std::shared_ptr<NameMap<SpecPtr>> own_;
};

using VariableMap = NameMap<Value>;
using TypeMap = NameMap<Type>;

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
    // Owns its entries.
    static NameScope owning(NameMap<T> own) {
        NameScope scope;
        if (!own.empty()) scope.own_ = std::move(own);
        return scope;
    }

    const T* find(std::string_view name) const {
        for (const NameScope* s = this; s != nullptr; s = s->outer_) {
            if (s->own_) {
                if (auto it = s->own_->find(name); it != s->own_->end()) return &it->second;
            }
            if (s->base_ != nullptr) {
                if (auto it = s->base_->find(name); it != s->base_->end()) return &it->second;
            }
            for (std::size_t i = 0; i < s->slot_names_.size(); ++i) {
                if (s->slot_names_[i] == name) return &s->slot_values_[i];
            }
        }
        return nullptr;
    }
    bool contains(std::string_view name) const { return find(name) != nullptr; }

    void set(const std::string& name, T value) {
        if (!own_) own_.emplace();
        own_->insert_or_assign(name, std::move(value));
    }
    // Room for `n` entries of its own without rehashing.
    void reserve(std::size_t n) {
        if (!own_) own_.emplace();
        own_->reserve(n);
    }

    // What this scope added on top of what it reads through.
    const NameMap<T>& own() const {
        static const NameMap<T> none;
        return own_ ? *own_ : none;
    }
    NameMap<T> take_own() && { return own_ ? std::move(*own_) : NameMap<T>(); }

    // Every visible entry once (the innermost wins), in no particular order.
    template <class F>
    void for_each(F&& f) const {
        NameMap<bool> seen;
        auto visit = [&](const NameMap<T>& map) {
            for (const auto& [name, value] : map) {
                if (seen.emplace(name, true).second) f(name, value);
            }
        };
        for (const NameScope* s = this; s != nullptr; s = s->outer_) {
            if (s->own_) visit(*s->own_);
            if (s->base_ != nullptr) visit(*s->base_);
            for (std::size_t i = 0; i < s->slot_names_.size(); ++i) {
                if (seen.emplace(s->slot_names_[i], true).second) {
                    f(s->slot_names_[i], s->slot_values_[i]);
                }
            }
        }
    }

private:
    const NameMap<T>* base_ = nullptr;
    std::span<const std::string> slot_names_;
    const T* slot_values_ = nullptr;
    const NameScope* outer_ = nullptr;
    // Made by the first set(): most scopes only read through others, and an empty map still
    // costs its making and clearing.
    std::optional<NameMap<T>> own_;
};

using Variables = NameScope<Value>;
using TypeScope = NameScope<Type>;

// What an evaluation sees: its variables and its functions.
struct Environment {
    Variables variables;
    FunctionMap functions;
};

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
