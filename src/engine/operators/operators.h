// The operator registry: every binary and unary operator of the language gets its meaning from
// a rule keyed by the operator text and the display texts of the operand types.
//
// How the type checker and the evaluator use it:
//
//     if (auto r = resolve_binary("+", type_of(a), type_of(b))) {
//         Type result = r->type;                    // what the checker keeps
//         Result<Value> v = r->kernel(a, b);        // what the evaluator computes
//     } else {
//         // no rule: the caller reports its own message
//     }
//
// Resolution never fails with an error: a missing rule is std::nullopt. Kernels report domain
// errors ("Cannot divide by zero.", ...) as ExpressionErrors without a position.
//
// When no rule exists for an arithmetic operator and an operand is an array, matrix or column,
// resolution lifts the operator element-wise (recursively for nested element types); "@" goes to
// the matrix-product resolver. Comparisons and "!" are never lifted.
//
// The tables are filled once, on the first resolution (a function-local static, so concurrent
// first uses still fill them exactly once), and are read-only afterwards; lookups therefore take
// no lock. A lookup allocates nothing: the operator and the cached display texts of the operand
// types are matched against the few names that occur in keys, which index a dense table of
// ready resolutions built from the maps right after they are filled.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/operators/kernels.h"
#include "engine/values/type.h"

namespace sumra {

// How a binary rule names its result type: always the same type, or computed from the operand
// type names (only numeric_result is in use).
class ResultCategory {
public:
    using Computed = std::string_view (*)(std::string_view left, std::string_view right);

    static ResultCategory fixed(std::string_view type_name);
    static ResultCategory computed(Computed fn);

    Type result_for(std::string_view left, std::string_view right) const;
    bool is_fixed() const { return computed_ == nullptr; }

private:
    Type fixed_;
    Computed computed_ = nullptr;
};

// "int" when both names are "int", else "decimal".
std::string_view numeric_result(std::string_view left, std::string_view right);

struct BinaryRule {
    ResultCategory result;
    BinaryKernel kernel;
};

struct UnaryRule {
    Type result;  // a type without parameters
    UnaryKernel kernel;
};

// Keys own their texts; lookups use the view forms, so probing allocates nothing.
struct BinaryKeyView {
    std::string_view op, left, right;
    friend bool operator==(const BinaryKeyView&, const BinaryKeyView&) = default;
};
struct BinaryKey {
    std::string op, left, right;
    BinaryKeyView view() const { return {op, left, right}; }
};
struct UnaryKeyView {
    std::string_view op, operand;
    friend bool operator==(const UnaryKeyView&, const UnaryKeyView&) = default;
};
struct UnaryKey {
    std::string op, operand;
    UnaryKeyView view() const { return {op, operand}; }
};

struct RuleKeyHash {
    using is_transparent = void;
    std::size_t operator()(const BinaryKeyView& k) const;
    std::size_t operator()(const BinaryKey& k) const { return (*this)(k.view()); }
    std::size_t operator()(const UnaryKeyView& k) const;
    std::size_t operator()(const UnaryKey& k) const { return (*this)(k.view()); }
};

struct RuleKeyEqual {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return view_of(a) == view_of(b);
    }

private:
    template <class K>
    static auto view_of(const K& k) {
        if constexpr (requires { k.view(); }) {
            return k.view();
        } else {
            return k;
        }
    }
};

using BinaryRuleMap = std::unordered_map<BinaryKey, BinaryRule, RuleKeyHash, RuleKeyEqual>;
using UnaryRuleMap = std::unordered_map<UnaryKey, UnaryRule, RuleKeyHash, RuleKeyEqual>;

// The type names one side of a rule stands for: "number" is "int" and "decimal"; any other
// name is itself.
std::vector<std::string_view> spread(std::string_view side);

// Inserts (op, l, r) for every l in spread(left) and r in spread(right). A commutative rule also
// gets the mirrored key (op, r, l), whose kernel exchanges its operands so the kernel always sees
// them in the registered order. An existing key is replaced.
void register_binary(BinaryRuleMap& rules, std::string_view op, std::string_view left,
                     std::string_view right, const ResultCategory& result, BinaryKernel kernel,
                     bool commutative = false);
void register_unary(UnaryRuleMap& rules, std::string_view op, std::string_view operand,
                    std::string_view result, UnaryKernel kernel);

// The rule tables, as rows one can read against the language's operator table.
//
// A binary row names its result either as a fixed type name or as Category::Numeric
// (numeric_result: "int" when both sides are int, else "decimal"). "number" on a side stands for
// int and decimal, so a number × number row makes four keys. BothOrders also adds the mirrored
// key, whose kernel sees the operands in the row's order.
enum class Category { Numeric };
struct RowResult {
    constexpr RowResult(const char* type_name) : name(type_name) {}
    constexpr RowResult(Category) {}
    std::string_view name;  // empty for Category::Numeric
};
enum Orders : bool { OneOrder = false, BothOrders = true };
struct BinaryRow {
    std::string_view op, left, right;
    RowResult result;
    BinaryKernel::Fn kernel;
    Orders orders = OneOrder;
};

// A type compared with itself: with all six comparison operators, or with "=" and "<>" only.
// The result is boolean and the kernel make_comparator(op).
enum Compared : bool { EqualityOnly = false, Ordered = true };
struct ComparisonRow {
    std::string_view type;
    Compared compared;
};

// A unary rule; its result type is the operand's.
struct UnaryRow {
    std::string_view op, operand;
    UnaryKernel::Fn kernel;
};

std::span<const BinaryRow> binary_rows();
std::span<const ComparisonRow> comparison_rows();
std::span<const UnaryRow> unary_rows();
// "=", "<>", "<", "<=", ">", ">=", or the first two.
std::span<const std::string_view> comparison_operators(Compared compared);

// Fills both maps from the rows: the binary rows, then the comparisons, then the unary rows (183
// binary keys, 15 unary). Used once for the process-wide tables; callable on fresh maps for
// inspection.
void initialize_registry(BinaryRuleMap& binary, UnaryRuleMap& unary);

// The process-wide tables, filled on first use and read-only afterwards.
const BinaryRuleMap& BINARY_RULES();
const UnaryRuleMap& UNARY_RULES();

// The rule for `left op right`, lifted element-wise where needed; nothing when there is none.
std::optional<BinaryResolution> resolve_binary(std::string_view op, const Type& left,
                                               const Type& right);
// The rule for the prefix "-" / "+" or the postfix "!", lifted over collections for "-" and "+".
std::optional<UnaryResolution> resolve_unary(std::string_view op, const Type& operand);

// The matrix product "@": defined when both operands are matrices of ints or decimals; the entries
// are of the type "*" gives for the two element types.
std::optional<BinaryResolution> resolve_matmul(const Type& left, const Type& right);

}  // namespace sumra
