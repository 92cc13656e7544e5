/*
 * Keeps the syntax tree's own bookkeeping: node heights, deep copies, operator spelling lookup,
 * free-name collection, and statement positions and copies. Each node works out its height once,
 * when it is constructed, from its children's stored heights. Cloning copies every subtree and
 * keeps each node's position and plan. Free-name collection walks the tree in order and drops any
 * name bound as a parameter by an enclosing closure.
 */
#include "engine/syntax/ast.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace sumra {

namespace {

// Merges the lambdas into one visitor for std::visit, each payload alternative going to the lambda
// whose parameter matches it; the deduction guide below lets it be built straight from the
// lambdas.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Largest height in `nodes`, never below `start`. An empty list gives `start`, so a call with no
// arguments gets height 0 + 1 = 1.
std::uint32_t max_height(const NodeList& nodes, std::uint32_t start = 0) {
    std::uint32_t h = start;
    for (const NodePtr& n : nodes) h = std::max(h, n->height());
    return h;
}

}  // namespace

// One more than the tallest child, so a literal, variable or column reference has height 1, and `a
// + b` over two variables has height 2. The children already exist inside the payload, so their
// stored heights are only read here.
std::uint32_t Node::compute_height() const {
    const std::uint32_t below = std::visit(
        Overloaded{
            [](const Literal&) -> std::uint32_t { return 0; },
            [](const Variable&) -> std::uint32_t { return 0; },
            [](const ColumnRef&) -> std::uint32_t { return 0; },
            [](const Unary& u) { return u.operand->height(); },
            [](const Binary& b) { return std::max(b.left->height(), b.right->height()); },
            [](const Call& c) { return max_height(c.args); },
            [](const Cast& c) { return c.value->height(); },
            [](const MethodCall& m) { return max_height(m.args, m.receiver->height()); },
            [](const StructLiteral& s) {
                std::uint32_t h = 0;
                for (const FieldInit& f : s.fields) h = std::max(h, f.value->height());
                return h;
            },
            [](const Match& m) {
                std::uint32_t h = m.subject->height();
                for (const MatchArm& arm : m.arms) {
                    h = std::max({h, arm.pattern->height(), arm.body->height()});
                }
                if (m.catch_all) h = std::max(h, m.catch_all->height());
                return h;
            },
            [](const Lambda& l) { return l.body->height(); },
        },
        payload_);
    return below + 1;
}

namespace {

NodeList clone_all(const NodeList& nodes) {
    NodeList out;
    out.reserve(nodes.size());
    for (const NodePtr& n : nodes) out.push_back(n->clone());
    return out;
}

}  // namespace

// compute_height reads payload_, so this relies on payload_ being declared before height_, because
// members are initialised in declaration order.
Node::Node(Payload payload, std::uint32_t position)
    : payload_(std::move(payload)), position_(position), height_(compute_height()) {}

Call Call::clone() const { return Call{name, clone_all(args), plan}; }

MatchArm MatchArm::clone() const { return MatchArm{pattern->clone(), body->clone()}; }

namespace {

// Returns the table's own entry equal to `op`, so the view points into the table rather than into
// the caller's string. Gives an empty view when `op` is not listed.
template <std::size_t N>
std::string_view spelling_in(const std::string_view (&table)[N], std::string_view op) {
    for (const std::string_view spelling : table) {
        if (spelling == op) return spelling;
    }
    return {};
}

}  // namespace

std::string_view unary_operator(std::string_view op) { return spelling_in(UNARY_OPERATORS, op); }
std::string_view binary_operator(std::string_view op) { return spelling_in(BINARY_OPERATORS, op); }

// Children are cloned recursively, while leaves, plans, lambda parameters and the checked type are
// copied as values. The position is kept, and the new node works out its height again in its
// constructor.
NodePtr Node::clone() const {
    Payload copy = std::visit(
        Overloaded{
            [](const Literal& l) -> Payload { return l; },
            [](const Variable& v) -> Payload { return v; },
            [](const ColumnRef& c) -> Payload { return c; },
            [](const Unary& u) -> Payload {
                return Unary{u.op, u.operand->clone(), u.plan};
            },
            [](const Binary& b) -> Payload {
                return Binary{b.op, b.left->clone(), b.right->clone(), b.plan};
            },
            [](const Call& c) -> Payload { return c.clone(); },
            [](const Cast& c) -> Payload {
                return Cast{c.target, c.target_text, c.value->clone(), c.plan};
            },
            [](const MethodCall& m) -> Payload {
                return MethodCall{m.method, clone_all(m.args), m.receiver->clone(), m.plan};
            },
            [](const StructLiteral& s) -> Payload {
                StructLiteral out{s.name, {}, s.plan};
                out.fields.reserve(s.fields.size());
                for (const FieldInit& f : s.fields)
                    out.fields.push_back({f.name, f.value->clone()});
                return out;
            },
            [](const Match& m) -> Payload {
                // Arms are added after construction so that each one goes through MatchArm::clone;
                // a missing catch-all stays null.
                Match out{{}, m.subject->clone(), m.catch_all ? m.catch_all->clone() : nullptr};
                out.arms.reserve(m.arms.size());
                for (const MatchArm& arm : m.arms) out.arms.push_back(arm.clone());
                return out;
            },
            [](const Lambda& l) -> Payload {
                return Lambda{l.params, l.body->clone(), l.checked_type};
            },
        },
        payload_);
    return std::make_unique<Node>(std::move(copy), position_);
}

// ---- Free variables ----

namespace {

// The names in `inner` that are not parameters of `lambda`, appended to `out`.
void add_unless_parameter(const Lambda& lambda, const std::vector<std::string_view>& inner,
                          std::vector<std::string_view>& out) {
    // Sorted, so that a closure with many parameters and names is filtered in n log n.
    std::vector<std::string_view> params;
    // Repeated names in `inner` are kept, so every use outside the parameters still reaches `out`.
    params.reserve(lambda.params.size());
    for (const LambdaParam& p : lambda.params) params.push_back(p.name);
    std::sort(params.begin(), params.end());
    for (const std::string_view name : inner) {
        if (!std::binary_search(params.begin(), params.end(), name)) out.push_back(name);
    }
}

}  // namespace

namespace {

// The names `name_of` finds on the nodes of the tree (null for a node without one), every use in
// order, except inside a closure the names of the closure's own parameters.
template <class NameOf>
void names_outside_parameters(const Node& node, NameOf name_of,
                              std::vector<std::string_view>& out) {
    // The body is collected into a list of its own so the closure's parameters can be removed
    // before anything reaches `out`. Nested closures filter their own parameters the same way, so
    // `|x| x + y` yields only y. The closure node itself contributes no name.
    if (node.kind() == NodeKind::Lambda) {
        std::vector<std::string_view> inner;
        names_outside_parameters(*node.as<Lambda>().body, name_of, inner);
        add_unless_parameter(node.as<Lambda>(), inner, out);
        return;
    }
    // A node's own name comes before any of its children's names.
    if (const std::string* name = name_of(node)) out.push_back(*name);
    for_each_child(node, [&](const Node& child) { names_outside_parameters(child, name_of, out); });
}

}  // namespace

void variable_names(const Node& node, std::vector<std::string_view>& out) {
    names_outside_parameters(
        node, [](const Node& n) { return n.is<Variable>() ? &n.as<Variable>().name : nullptr; },
        out);
}

void call_names(const Node& node, std::vector<std::string_view>& out) {
    names_outside_parameters(
        node, [](const Node& n) { return n.is<Call>() ? &n.as<Call>().name : nullptr; }, out);
}

// Keeps each name at its first use and drops later repeats. The set holds views into the tree, so
// the tree must outlive this call.
std::vector<std::string> variables_in_order(const Node& node) {
    std::vector<std::string_view> names;
    variable_names(node, names);
    std::vector<std::string> out;
    std::set<std::string_view> seen;
    for (const std::string_view name : names) {
        if (seen.insert(name).second) out.emplace_back(name);
    }
    return out;
}

// The same names, sorted and with duplicates removed: `b + a + b` gives a, b. The views are copied
// into strings before the function returns.
std::vector<std::string> variables_in(const Node& node) {
    std::vector<std::string_view> names;
    variable_names(node, names);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return std::vector<std::string>(names.begin(), names.end());
}

// ---- Statements ----

Let Let::clone() const { return Let{name, value->clone(), position, is_mutable}; }

FnDef FnDef::clone() const { return FnDef{name, params, return_type, body->clone(), position}; }

ImplBlock ImplBlock::clone() const {
    ImplBlock out{target, {}, position};
    out.methods.reserve(methods.size());
    for (const FnDef& m : methods) out.methods.push_back(m.clone());
    return out;
}

// An expression statement takes its position from its node; every other statement record has a
// `position` field, which the generic lambda reads.
std::uint32_t Statement::position() const {
    return std::visit(Overloaded{
                          [](const NodePtr& n) { return n->position(); },
                          [](const auto& record) { return record.position; },
                      },
                      payload_);
}

// `let`, `fn` and `impl` records own node trees and are cloned deeply; any other record is copied
// as it stands.
Statement Statement::clone() const {
    return Statement(std::visit(Overloaded{
                                    [](const NodePtr& n) -> Payload { return n->clone(); },
                                    [](const Let& l) -> Payload { return l.clone(); },
                                    [](const FnDef& f) -> Payload { return f.clone(); },
                                    [](const ImplBlock& i) -> Payload { return i.clone(); },
                                    [](const auto& plain) -> Payload { return plain; },
                                },
                                payload_));
}

}  // namespace sumra
