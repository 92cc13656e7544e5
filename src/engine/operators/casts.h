// The `::` conversions: reading a component of a value (`d::YEAR`, `span::HOUR`) or converting
// it to another type (`5::CURRENCY`, `"2024-03-15"::DATE`, `x::TEXT`).
//
// Every conversion is a rule in one process-wide table, CAST_RULES, keyed by the source type's
// display text ("int", "date", "currency"; every rule's source is a type without parameters)
// and the lower-cased target name ("year", "currency"). The table is filled once, on first use,
// and read-only afterwards, so looking a rule up takes no lock and allocates nothing.
//
// Typical use, in the checker and the evaluator:
//
//     const CastRule* rule = resolve_cast(type_of(value), "year");
//     if (!rule) ... report "Cannot cast {} to {}."
//     Result<Value> converted = rule->convert(value);  // errors carry no position
//
// The forms of `::` that are not table rules (enum variants, struct and table field reads,
// column::ARRAY, an enum value's ::INT) are the checker's and evaluator's to decide first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/error.h"
#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra {

// A conversion: from one value of the rule's source type to a value of its result type, or an
// error without a position ("\"4.2\" is not a valid integer."). Plain functions, shared by
// every user of the table.
using CastConversion = Result<Value> (*)(const Value&);

struct CastRule {
    Type result;  // a type without parameters
    CastConversion convert = nullptr;
};

// The rules by (source name, target name). Targets are stored lower-case and matched without
// regard to ASCII letter case, so "YEAR" as written in source finds the "year" rule without
// first being lower-cased into a new string.
class CastRuleMap {
public:
    // Inserts the rule, replacing an earlier one under the same key.
    void insert(std::string_view source, std::string_view target, CastRule rule);
    // The rule, or null when there is none.
    const CastRule* find(std::string_view source, std::string_view target) const;
    std::size_t size() const { return rules_.size(); }
    // Every target name, lower-case, sorted, each once (for completion and help).
    std::vector<std::string> targets() const;
    // The targets with a rule from the type named `source`, lower-case and sorted.
    std::vector<std::string> targets_from(std::string_view source) const;

    struct Key {
        std::string source;
        std::string target;
    };
    struct KeyView {
        std::string_view source;
        std::string_view target;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(const Key& k) const { return (*this)(KeyView{k.source, k.target}); }
        std::size_t operator()(const KeyView& k) const;
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(const KeyView& a, const KeyView& b) const;
        bool operator()(const Key& a, const Key& b) const {
            return (*this)(KeyView{a.source, a.target}, KeyView{b.source, b.target});
        }
        bool operator()(const Key& a, const KeyView& b) const {
            return (*this)(KeyView{a.source, a.target}, b);
        }
        bool operator()(const KeyView& a, const Key& b) const {
            return (*this)(a, KeyView{b.source, b.target});
        }
    };

private:
    std::unordered_map<Key, CastRule, Hash, Equal> rules_;
};

// Adds a rule whose result is the type named `result` (a name without parameters).
void register_cast(CastRuleMap& map, std::string_view source, std::string_view target,
                   std::string_view result, CastConversion convert);

// The process-wide table of the 63 built-in rules, built on first use: `CAST_RULES->find(...)`.
struct CastRuleTable {
    const CastRuleMap& operator*() const;
    const CastRuleMap* operator->() const { return &**this; }
};
inline constexpr CastRuleTable CAST_RULES{};

// The rule for casting a value of type `source` to `target`, or null. Types with parameters
// ("array{int}", a struct type) have no rules.
const CastRule* resolve_cast(const Type& source, std::string_view target);
const CastRule* resolve_cast(std::string_view source_name, std::string_view target);

}  // namespace sumra
