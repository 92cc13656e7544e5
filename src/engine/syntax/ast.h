// The syntax tree: a script is a list of Statements, every expression a Node.
//
// The tree has eleven node kinds. Much surface syntax is desugared by the parser into calls, so
// later stages see only these kinds: `if c then a else b` is the call `if(c, a, b)`, `a .. b` and
// `a ..= b` are `range(a, b)` and `range_inclusive(a, b)`, `x |> f(y)` is `f(x, y)`, an
// interpolated string is a `concat(...)` call, and parentheses leave no trace.
//
// Nodes own their children exclusively (a strict tree). Copies are explicit (`clone()`), because a
// copy of a tree is deep. Every node carries the byte offset of its token in the UTF-8 source, and
// its height (a leaf has height 1), which the parser uses to refuse trees too deep for the
// recursive walks of later stages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra {

class Node;
using NodePtr = std::unique_ptr<Node>;
using NodeList = std::vector<NodePtr>;

// What the type checker decided a node means (the resolution step's records). A parsed tree
// carries none: the checker binds its own copy of a tree (a program's, a session input's, a
// declared body's), leaving its decision on each node, and once bound the copy is only read.
// The evaluator runs the decisions; a node without one, or whose decision does not fit the value
// at hand (a run-time type narrower than the static one, a function table changed since), is
// resolved again from the value's type for that evaluation, and nothing is written back.
// Copies of a tree keep the decisions.
struct CallPlan;
struct CastPlan;
struct FunctionSpec;
struct OperatorPlan;
struct MethodPlan;
struct StructPlan;

// In the order of the alternatives of Node::Payload.
enum class NodeKind : std::uint8_t {
    Literal,
    Variable,
    ColumnRef,
    Unary,
    Binary,
    Call,
    Cast,
    MethodCall,
    StructLiteral,
    Match,
    Lambda,
};

// A literal token converted to its value: numbers, quantities, dates, durations, texts, chars...
struct Literal {
    Value value;
};

// A name not followed by "(", as written (variables are case-sensitive).
struct Variable {
    std::string name;
    // The function-table entry the check found the name naming (a function value, or a struct or
    // enum used as a type); empty when it names a variable.
    std::shared_ptr<const FunctionSpec> entry{};
};

// `[name]`, also `[_]` and `[acc]`; the name as written.
struct ColumnRef {
    std::string name;
    // The name the row scope holds the column under (lower-cased), as the check found it.
    std::string key{};
};

// The operators a tree may hold: prefix "+" and "-" and postfix "!" (factorial); and "+", "-",
// "*", "/", "//", "%", "@", "**" (written `^`), "<=", ">=", "<>", "<", ">", "=" (written `=` or
// `==`). A node's `op` is one of these spellings, viewed in text that lasts as long as the program
// (these tables, or a literal of the same spelling), so an operator node holds no text of its own.
inline constexpr std::string_view UNARY_OPERATORS[] = {"+", "-", "!"};
inline constexpr std::string_view BINARY_OPERATORS[] = {"+",  "-",  "*",  "/",  "//", "%", "@",
                                                        "**", "<=", ">=", "<>", "<",  ">", "="};
// The table's own spelling of `op`, or an empty view when `op` is no such operator.
std::string_view unary_operator(std::string_view op);
std::string_view binary_operator(std::string_view op);

// Prefix "+" or "-", or postfix "!" (factorial): one of UNARY_OPERATORS.
struct Unary {
    std::string_view op;
    NodePtr operand;
    std::shared_ptr<const OperatorPlan> plan{};
};

// One of BINARY_OPERATORS.
struct Binary {
    std::string_view op;
    NodePtr left;
    NodePtr right;
    std::shared_ptr<const OperatorPlan> plan{};
};

// A function call; the name is always lower case. Also the desugared forms: `if`, `range`,
// `range_inclusive`, pipelines and `concat` for interpolated strings.
struct Call {
    std::string name;
    NodeList args;
    std::shared_ptr<const CallPlan> plan{};

    Call clone() const;
};

// `value::target`: target lower-cased, target_text as written.
struct Cast {
    std::string target;
    std::string target_text;
    NodePtr value;
    std::shared_ptr<const CastPlan> plan{};
};

// `receiver::method(args)`, the method name lower-cased.
struct MethodCall {
    std::string method;
    NodeList args;
    NodePtr receiver;
    std::shared_ptr<const MethodPlan> plan{};
};

// One `field: value` of a struct literal; the field name lower-cased.
struct FieldInit {
    std::string name;
    NodePtr value;
};

// `Name { field: value, ... }`, fields in source order.
struct StructLiteral {
    std::string name;
    std::vector<FieldInit> fields;
    std::shared_ptr<const StructPlan> plan{};
};

// `pattern => body`. The catch-all `_ => e` is not an arm but Match::catch_all.
struct MatchArm {
    NodePtr pattern;
    NodePtr body;

    MatchArm clone() const;
};

struct Match {
    std::vector<MatchArm> arms;
    NodePtr subject;
    NodePtr catch_all;  // null when there is no `_` arm
};

struct LambdaParam {
    std::string name;
    std::optional<Type> type;
    std::uint32_t position = 0;
};

// `|a: T, b| body`
struct Lambda {
    std::vector<LambdaParam> params;
    NodePtr body;
    // The closure's function type as the checker found it, so making the closure at run time
    // does not check its body again.
    std::optional<Type> checked_type{};
};

class Node final {
public:
    using Payload = std::variant<Literal, Variable, ColumnRef, Unary, Binary, Call, Cast,
                                 MethodCall, StructLiteral, Match, Lambda>;

    // The height is computed from the immediate children, which must all be present (only
    // Match::catch_all may be null).
    Node(Payload payload, std::uint32_t position);
    // The same, building the payload of kind T in place from `payload` (a T, moved or copied).
    template <class T, class U>
    Node(std::in_place_type_t<T>, U&& payload, std::uint32_t position)
        : payload_(std::in_place_type<T>, std::forward<U>(payload)),
          position_(position),
          height_(is_leaf<T> ? 1 : compute_height()) {}

    NodeKind kind() const { return static_cast<NodeKind>(payload_.index()); }
    // Byte offset into the source of the token the node was made from.
    std::uint32_t position() const { return position_; }
    // 1 for a leaf, else 1 + the largest height of the children, as built.
    std::uint32_t height() const { return height_; }

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(payload_);
    }
    // Typed access; the caller has checked the kind.
    template <class T>
    const T& as() const {
        return *std::get_if<T>(&payload_);
    }
    template <class T>
    T& as() {
        return *std::get_if<T>(&payload_);
    }
    const Payload& payload() const { return payload_; }
    Payload& payload() { return payload_; }

    // A deep copy.
    NodePtr clone() const;

    // Nodes come from a pool of fixed-size blocks: a parse makes thousands of them, and the
    // general-purpose heap would otherwise hand their pages back to the system when a tree is
    // destroyed and fault them in again for the next one.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size);

private:
    template <class T>
    static constexpr bool is_leaf =
        std::is_same_v<T, Literal> || std::is_same_v<T, Variable> || std::is_same_v<T, ColumnRef>;
    std::uint32_t compute_height() const;

    Payload payload_;
    std::uint32_t position_;
    std::uint32_t height_;
};

// Makes this thread's part of the node pool (its free list and the hook that hands the list
// over when the thread ends), which otherwise appears on the first parse. A host calls it where
// allocating thread-local storage can still fail cleanly, such as when a module loads.
void prepare_node_pool_thread();

// Calls `visit` on each child slot of the node (the NodePtr that holds a direct child), in source
// order: the one list of a node's children for every walk that treats them alike. `N` is Node
// or const Node; a walk over a mutable node may replace a child through its slot. A missing
// catch-all arm is not a slot.
template <class N, class Visit>
requires std::is_same_v<std::remove_const_t<N>, Node>
void for_each_child_slot(N& node, Visit&& visit) {
    switch (node.kind()) {
        case NodeKind::Literal:
        case NodeKind::Variable:
        case NodeKind::ColumnRef: return;
        case NodeKind::Unary: visit(node.template as<Unary>().operand); return;
        case NodeKind::Binary: {
            auto& b = node.template as<Binary>();
            visit(b.left);
            visit(b.right);
            return;
        }
        case NodeKind::Call:
            for (auto& arg : node.template as<Call>().args) visit(arg);
            return;
        case NodeKind::Cast: visit(node.template as<Cast>().value); return;
        case NodeKind::MethodCall: {
            auto& m = node.template as<MethodCall>();
            visit(m.receiver);
            for (auto& arg : m.args) visit(arg);
            return;
        }
        case NodeKind::StructLiteral:
            for (auto& field : node.template as<StructLiteral>().fields) visit(field.value);
            return;
        case NodeKind::Match: {
            auto& match = node.template as<Match>();
            visit(match.subject);
            for (auto& arm : match.arms) {
                visit(arm.pattern);
                visit(arm.body);
            }
            if (match.catch_all) visit(match.catch_all);
            return;
        }
        case NodeKind::Lambda: visit(node.template as<Lambda>().body); return;
    }
}

// Calls `visit` on each direct child node, in source order.
template <class Visit>
void for_each_child(const Node& node, Visit&& visit) {
    for_each_child_slot(node, [&](const NodePtr& child) { visit(*child); });
}

template <class T>
NodePtr make_node(T&& payload, std::uint32_t position) {
    using Kind = std::remove_cvref_t<T>;
    return std::make_unique<Node>(std::in_place_type<Kind>, std::forward<T>(payload), position);
}

// Names of the free variables of an expression: every Variable, except inside a closure the
// closure's own parameters. Function names of calls and column references are not variables.
// Sorted ascending, without repeats.
std::vector<std::string> variables_in(const Node& node);
// The same names as views into the tree, every use in order (repeats included), appended to
// `out`: valid while the tree lives.
void variable_names(const Node& node, std::vector<std::string_view>& out);
// The same names in order of first use (depth-first, left to right), without repeats.
std::vector<std::string> variables_in_order(const Node& node);
// The names the expression calls, every use in order, appended to `out` (views into the tree),
// except inside a closure a call of one of the closure's own parameters.
void call_names(const Node& node, std::vector<std::string_view>& out);

// ---- Statements ----

struct Let {
    std::string name;
    NodePtr value;
    std::uint32_t position = 0;  // of the `let` keyword
    bool is_mutable = false;     // `let mut`

    Let clone() const;
};

struct FnParameter {
    std::string name;
    Type type;
    std::uint32_t position = 0;
};

// `fn name(p: T, ...) -> R = body`; also the methods of an impl block.
struct FnDef {
    std::string name;  // lower case
    std::vector<FnParameter> params;
    Type return_type;
    NodePtr body;
    std::uint32_t position = 0;  // of the `fn` keyword

    FnDef clone() const;
};

// `import "name"`: the module name decoded from its string literal.
struct Import {
    std::string name;
    std::uint32_t position = 0;  // of the `import` keyword
};

struct StructField {
    std::string name;  // lower-cased
    Type type;
};

struct StructDef {
    std::string name;  // starts with an ASCII capital
    std::vector<StructField> fields;
    std::uint32_t position = 0;  // of the `struct` keyword
};

struct EnumDef {
    std::string name;                   // starts with an ASCII capital
    std::vector<std::string> variants;  // each starts with an ASCII capital
    std::uint32_t position = 0;         // of the `enum` keyword
};

struct ImplBlock {
    std::string target;  // the struct name
    std::vector<FnDef> methods;
    std::uint32_t position = 0;  // of the `impl` keyword

    ImplBlock clone() const;
};

// In the order of the alternatives of Statement::Payload.
enum class StatementKind : std::uint8_t { Expression, Let, Fn, Import, Struct, Enum, ImplBlock };

class Statement {
public:
    // Expression statements hold their node directly.
    using Payload = std::variant<NodePtr, Let, FnDef, Import, StructDef, EnumDef, ImplBlock>;

    // From a payload or one of its alternatives, built in place.
    template <class T>
    requires(std::is_constructible_v<Payload, T&&> &&
             !std::is_same_v<std::remove_cvref_t<T>, Statement>) explicit Statement(T&& payload)
        : payload_(std::forward<T>(payload)) {}

    StatementKind kind() const { return static_cast<StatementKind>(payload_.index()); }
    // The expression's position, or the position of the declaration's keyword.
    std::uint32_t position() const;

    // The node of an expression statement.
    const Node& expression() const { return **std::get_if<NodePtr>(&payload_); }
    Node& expression() { return **std::get_if<NodePtr>(&payload_); }
    template <class T>
    const T& as() const {
        return *std::get_if<T>(&payload_);
    }
    template <class T>
    T& as() {
        return *std::get_if<T>(&payload_);
    }
    const Payload& payload() const { return payload_; }

    // A deep copy.
    Statement clone() const;

private:
    Payload payload_;
};

}  // namespace sumra
