// What an evaluation sees: variables by name, the function table, and the row scope of row and
// element expressions. These are the maps the checker, the evaluator, the statement walk and the
// function families pass around.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/ast.h"
#include "engine/error.h"
#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra {

struct FunctionSpec;
using SpecPtr = std::shared_ptr<const FunctionSpec>;

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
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

private:
    std::vector<std::pair<std::string, T>> entries_;
};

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
    static const std::shared_ptr<const NameMap<SpecPtr>>& no_declarations();

    const NameMap<SpecPtr>* base_;
    std::shared_ptr<const NameMap<SpecPtr>> own_;
};

using VariableMap = NameMap<Value>;
using TypeMap = NameMap<Type>;

// What an evaluation sees: its variables and its functions.
struct Environment {
    VariableMap variables;
    FunctionMap functions;
};

// Evaluates one node in an environment with an optional row scope (the evaluator's entry).
using EvalFn = Result<Value> (*)(const Node& node, const Environment& env, const RowScope* row);

}  // namespace sumra
