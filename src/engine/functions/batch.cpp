#include "engine/functions/batch.h"

#include <cstdint>
#include <utility>

#include "engine/functions/plans.h"
#include "engine/functions/registry.h"
#include "engine/operators/kernels.h"
#include "engine/operators/operators.h"

namespace sumra {

namespace {

enum class IntOp : std::uint8_t { None, Add, Sub, Mul, FloorDiv, Mod, Eq, Ne, Lt, Le, Gt, Ge };

IntOp int_op(std::string_view op) {
    if (op == "+") return IntOp::Add;
    if (op == "-") return IntOp::Sub;
    if (op == "*") return IntOp::Mul;
    if (op == "//") return IntOp::FloorDiv;
    if (op == "%") return IntOp::Mod;
    if (op == "=") return IntOp::Eq;
    if (op == "<>") return IntOp::Ne;
    if (op == "<") return IntOp::Lt;
    if (op == "<=") return IntOp::Le;
    if (op == ">") return IntOp::Gt;
    if (op == ">=") return IntOp::Ge;
    return IntOp::None;
}

// The int operator the number kernels run for `op` between two ints, as the registry decides
// it (decided once, when a formula is compiled); None for any other meaning.
IntOp int_kernel(std::string_view op) {
    const IntOp found = int_op(op);
    if (found == IntOp::None) return IntOp::None;
    const auto rule = resolve_binary(op, types::int_(), types::int_());
    const bool comparison = found >= IntOp::Eq;
    if (!rule || rule->type != (comparison ? types::boolean() : types::int_())) return IntOp::None;
    return found;
}

}  // namespace

// One operation of a compiled formula.
struct BatchNode {
    enum class Kind : std::uint8_t { Constant, Reference, Unary, Binary, Cast, Call, If, And, Or };
    Kind kind;
    const Node* node = nullptr;          // the syntax node the operation comes from
    Value constant;                      // Constant
    std::size_t reference = 0;           // Reference: the scope name's index
    const FunctionSpec* spec = nullptr;  // Call
    IntOp int_op = IntOp::None;          // Binary: the int kernel between two ints, if any
    // Binary: the comparison of amounts the checked operator plan runs, if it is a comparator.
    AmountComparison amounts = nullptr;
    std::vector<std::unique_ptr<BatchNode>> children;
};

namespace {

using NodeBox = std::unique_ptr<BatchNode>;

NodeBox make(BatchNode::Kind kind, const Node& node) {
    auto out = std::make_unique<BatchNode>();
    out->kind = kind;
    out->node = &node;
    return out;
}

NodeBox compile_node(const Node& node, std::span<const std::string> names, const Environment& env,
                     EvalFn eval);

bool compile_children(BatchNode& into, const NodeList& args, std::span<const std::string> names,
                      const Environment& env, EvalFn eval) {
    for (const NodePtr& a : args) {
        NodeBox child = compile_node(*a, names, env, eval);
        if (!child) return false;
        into.children.push_back(std::move(child));
    }
    return true;
}

NodeBox compile_call(const Node& node, std::span<const std::string> names, const Environment& env,
                     EvalFn eval) {
    const Call& call = node.as<Call>();
    const FunctionSpec* spec = env.functions.find(call.name);
    if (spec == nullptr) return nullptr;  // a function value in a variable: row by row
    if (call.plan && call.plan->rewritten) return nullptr;
    BatchNode::Kind kind = BatchNode::Kind::Call;
    if (spec->implementation.kind == Impl::Kind::Lazy) {
        // Only the short-circuiting built-ins, whose rules are simple enough to apply to a set
        // of rows at a time.
        switch (spec->batch_form) {
            case BatchForm::Choose:
                if (call.args.size() != 3) return nullptr;
                kind = BatchNode::Kind::If;
                break;
            case BatchForm::All: kind = BatchNode::Kind::And; break;
            case BatchForm::Any: kind = BatchNode::Kind::Or; break;
            case BatchForm::None: return nullptr;
        }
    } else if (spec->row_scope_from) {
        return nullptr;
    }
    NodeBox out = make(kind, node);
    out->spec = spec;
    if (!compile_children(*out, call.args, names, env, eval)) return nullptr;
    return out;
}

NodeBox compile_node(const Node& node, std::span<const std::string> names, const Environment& env,
                     EvalFn eval) {
    switch (node.kind()) {
        case NodeKind::Literal: {
            NodeBox out = make(BatchNode::Kind::Constant, node);
            out->constant = node.as<Literal>().value;
            return out;
        }
        case NodeKind::Variable: {
            // The same value for every row: read (or made) once.
            Result<Value> v = eval(node, env, nullptr);
            if (!v) return nullptr;
            NodeBox out = make(BatchNode::Kind::Constant, node);
            out->constant = std::move(*v);
            return out;
        }
        case NodeKind::ColumnRef: {
            const std::string& name = node.as<ColumnRef>().name;
            const std::string key = needs_lowering(name) ? lower_name(name) : name;
            // The last entry of a name is the one a row scope shows.
            for (std::size_t i = names.size(); i-- > 0;) {
                if (names[i] == key) {
                    NodeBox out = make(BatchNode::Kind::Reference, node);
                    out->reference = i;
                    return out;
                }
            }
            return nullptr;
        }
        case NodeKind::Unary: {
            NodeBox operand = compile_node(*node.as<Unary>().operand, names, env, eval);
            if (!operand) return nullptr;
            NodeBox out = make(BatchNode::Kind::Unary, node);
            out->children.push_back(std::move(operand));
            return out;
        }
        case NodeKind::Binary: {
            const Binary& b = node.as<Binary>();
            NodeBox left = compile_node(*b.left, names, env, eval);
            NodeBox right = left ? compile_node(*b.right, names, env, eval) : nullptr;
            if (!right) return nullptr;
            NodeBox out = make(BatchNode::Kind::Binary, node);
            out->int_op = int_kernel(b.op);
            if (b.plan && b.plan->kind == OperatorPlan::Kind::Kernel && b.plan->binary) {
                out->amounts = amount_comparison(*b.plan->binary);
            }
            out->children.push_back(std::move(left));
            out->children.push_back(std::move(right));
            return out;
        }
        case NodeKind::Cast: {
            const Cast& cast = node.as<Cast>();
            // A variant the check resolved is the same value for every row; a cast the check
            // did not see goes row by row.
            if (!cast.plan) return nullptr;
            if (cast.plan->kind == CastPlan::Kind::Variant) {
                Result<Value> v = eval(node, env, nullptr);
                if (!v) return nullptr;
                NodeBox out = make(BatchNode::Kind::Constant, node);
                out->constant = std::move(*v);
                return out;
            }
            NodeBox value = compile_node(*cast.value, names, env, eval);
            if (!value) return nullptr;
            NodeBox out = make(BatchNode::Kind::Cast, node);
            out->children.push_back(std::move(value));
            return out;
        }
        case NodeKind::Call: return compile_call(node, names, env, eval);
        case NodeKind::MethodCall:
        case NodeKind::StructLiteral:
        case NodeKind::Match:
        case NodeKind::Lambda: return nullptr;
    }
    return nullptr;
}

bool is_true(const Value& v) { return v.is(ValueKind::Boolean) && v.as_bool(); }

// The values of one operation for the selected rows: one for all rows, one per row, or one int
// per row (kept unboxed so that integer arithmetic and comparisons run as plain loops).
struct Lane {
    bool constant = false;
    bool unboxed = false;
    Value single;
    std::vector<Value> values;
    std::vector<std::int64_t> ints;
    // A row reference reads the column in place: row k's value is view[view_rows[k]].
    const Value* view = nullptr;
    const std::uint32_t* view_rows = nullptr;

    const Value& at(std::size_t k) const {
        if (constant) return single;
        return view ? view[view_rows[k]] : values[k];
    }

    // Every row's value as an int, when that is what the lane holds.
    bool is_int() const { return unboxed || (constant && single.is(ValueKind::Int)); }
    std::int64_t int_at(std::size_t k) const { return constant ? single.as_int() : ints[k]; }

    // Boxes unboxed ints, so that `at` can be used.
    void box() {
        if (!unboxed) return;
        values.reserve(ints.size());
        for (const std::int64_t i : ints) values.emplace_back(i);
        ints.clear();
        unboxed = false;
    }
};

bool int_compare(IntOp op, std::int64_t a, std::int64_t b) {
    switch (op) {
        case IntOp::Eq: return a == b;
        case IntOp::Ne: return a != b;
        case IntOp::Lt: return a < b;
        case IntOp::Le: return a <= b;
        case IntOp::Gt: return a > b;
        case IntOp::Ge: return a >= b;
        default: return false;
    }
}

class Runner {
public:
    Runner(std::span<const Value* const> columns, const Environment& env, const Walks& walks)
        : columns_(columns), env_(env), walks_(walks) {}
    // Over one scope name whose rows are the ints of `ints`.
    Runner(const std::int64_t* ints, const Environment& env, const Walks& walks)
        : env_(env), walks_(walks), ints_(ints) {}

    // Evaluates `n` for the chunk rows in `rows`; false when the chunk has to go row by row.
    bool eval(const BatchNode& n, std::span<const std::uint32_t> rows, Lane& out) {
        switch (n.kind) {
            case BatchNode::Kind::Constant:
                out.constant = true;
                out.single = n.constant;
                return true;
            case BatchNode::Kind::Reference: {
                if (ints_ != nullptr) {
                    out.unboxed = true;
                    out.ints.reserve(rows.size());
                    for (const std::uint32_t r : rows) out.ints.push_back(ints_[r]);
                    return true;
                }
                const Value* column = columns_[n.reference];
                bool all_ints = true;
                for (const std::uint32_t r : rows)
                    all_ints = all_ints && column[r].is(ValueKind::Int);
                if (all_ints) {
                    out.unboxed = true;
                    out.ints.reserve(rows.size());
                    for (const std::uint32_t r : rows) out.ints.push_back(column[r].as_int());
                    return true;
                }
                out.view = column;
                out.view_rows = rows.data();
                return true;
            }
            case BatchNode::Kind::Unary: {
                Lane operand;
                if (!eval(*n.children[0], rows, operand)) return false;
                operand.box();
                const Unary& u = n.node->as<Unary>();
                return each(rows.size(), operand.constant, out,
                            [&](std::size_t k) { return walks_.apply_unary(u, operand.at(k)); });
            }
            case BatchNode::Kind::Binary: {
                Lane left, right;
                if (!eval(*n.children[0], rows, left) || !eval(*n.children[1], rows, right)) {
                    return false;
                }
                const Binary& b = n.node->as<Binary>();
                if (!(left.constant && right.constant) && left.is_int() && right.is_int()) {
                    switch (int_rows(n.int_op, rows.size(), left, right, out)) {
                        case IntRows::Done: return true;
                        // A row fails (an overflow, a division by zero): the row-by-row
                        // evaluation reports it as it would for any other operator.
                        case IntRows::Failed: return false;
                        case IntRows::Other: break;
                    }
                }
                left.box();
                right.box();
                if (n.amounts != nullptr && !(left.constant && right.constant)) {
                    return compare_amounts(n, b, rows.size(), left, right, out);
                }
                return each(rows.size(), left.constant && right.constant, out, [&](std::size_t k) {
                    return walks_.apply_binary(b, left.at(k), right.at(k));
                });
            }
            case BatchNode::Kind::Cast: {
                Lane value;
                if (!eval(*n.children[0], rows, value)) return false;
                value.box();
                return each(rows.size(), value.constant, out, [&](std::size_t k) {
                    return walks_.cast(*n.node, value.at(k), env_.functions);
                });
            }
            case BatchNode::Kind::Call: return call(n, rows, out);
            case BatchNode::Kind::If: return choose(n, rows, out);
            case BatchNode::Kind::And: return decide(n, rows, out, false);
            case BatchNode::Kind::Or: return decide(n, rows, out, true);
        }
        return false;
    }

private:
    enum class IntRows { Done, Failed, Other };

    // Int operands with an int operator the registry gives the number kernels for: the loop
    // runs on the ints themselves. Other when the operator is another one; Failed when a row
    // fails, the left operand's ints then being partly overwritten.
    IntRows int_rows(IntOp op, std::size_t count, Lane& left, const Lane& right, Lane& out) {
        // The loops below are only used where the registry gives the number kernels' int
        // arithmetic or the int comparisons (found when the formula was compiled).
        if (op == IntOp::None) return IntRows::Other;
        const bool comparison = op >= IntOp::Eq;
        if (comparison) {
            out.values.reserve(count);
            for (std::size_t k = 0; k < count; ++k) {
                out.values.emplace_back(int_compare(op, left.int_at(k), right.int_at(k)));
            }
            return IntRows::Done;
        }
        // The result is written over the left operand's ints (the lanes are this evaluation's
        // own), so a chain of operators makes no new lane per operator; a constant left operand
        // is spread over a lane first.
        std::vector<std::int64_t> result =
            left.unboxed ? std::move(left.ints)
                         : std::vector<std::int64_t>(count, left.single.as_int());
        // One loop per operator and operand shape, so that the loop body is the kernel alone.
        auto run = [&](auto kernel) {
            if (right.constant) {
                const std::int64_t b = right.single.as_int();
                for (std::size_t k = 0; k < count; ++k) {
                    if (!kernel(result[k], b, result[k])) return false;
                }
                return true;
            }
            for (std::size_t k = 0; k < count; ++k) {
                if (!kernel(result[k], right.ints[k], result[k])) return false;
            }
            return true;
        };
        bool done = false;
        if (right.constant && (op == IntOp::Mod || op == IntOp::FloorDiv)) {
            // One divisor for every row: divided through its reciprocal.
            const IntDivisor divisor(right.single.as_int());
            if (op == IntOp::Mod) {
                done = run([&](std::int64_t a, std::int64_t, std::int64_t& r) {
                    return divisor.modulo(a, r);
                });
            } else {
                done = run([&](std::int64_t a, std::int64_t, std::int64_t& r) {
                    return divisor.floor_divide(a, r);
                });
            }
        } else {
            switch (op) {
                case IntOp::Add: done = run(int_add); break;
                case IntOp::Sub: done = run(int_subtract); break;
                case IntOp::Mul: done = run(int_multiply); break;
                case IntOp::FloorDiv: done = run(int_floor_divide); break;
                case IntOp::Mod: done = run(int_modulo); break;
                default: break;
            }
        }
        if (!done) return IntRows::Failed;
        out.unboxed = true;
        out.ints = std::move(result);
        return IntRows::Done;
    }

    // A comparator between amounts, compared in a loop: a row whose operands are the checked
    // plan's types compares their amounts as the comparator does; any other row goes through
    // the operator as a whole, as it would row by row.
    bool compare_amounts(const BatchNode& n, const Binary& b, std::size_t count, const Lane& left,
                         const Lane& right, Lane& out) {
        const OperatorPlan& plan = *b.plan;
        out.values.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            const Value& l = left.at(k);
            const Value& r = right.at(k);
            const Decimal* a = scalar_type_tag(l) == plan.left ? compared_amount(l) : nullptr;
            const Decimal* c = scalar_type_tag(r) == plan.right ? compared_amount(r) : nullptr;
            if (a != nullptr && c != nullptr) {
                out.values.emplace_back(n.amounts(*a, *c));
                continue;
            }
            Result<Value> v = walks_.apply_binary(b, l, r);
            if (!v) return false;
            out.values.push_back(std::move(*v));
        }
        return true;
    }

    // Applies `f` to every row (once when every input is one value for all rows).
    template <class F>
    bool each(std::size_t count, bool constant, Lane& out, F&& f) {
        if (constant) {
            Result<Value> v = f(0);
            if (!v) return false;
            out.constant = true;
            out.single = std::move(*v);
            return true;
        }
        out.values.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            Result<Value> v = f(k);
            if (!v) return false;
            out.values.push_back(std::move(*v));
        }
        return true;
    }

    bool call(const BatchNode& n, std::span<const std::uint32_t> rows, Lane& out) {
        std::vector<Lane> args(n.children.size());
        bool constant = true;
        for (std::size_t i = 0; i < n.children.size(); ++i) {
            if (!eval(*n.children[i], rows, args[i])) return false;
            args[i].box();
            constant = constant && args[i].constant;
        }
        // Functions without arguments (today(), now()) are called once per row, as the walk does.
        if (n.children.empty()) constant = false;
        if (args.size() == 1) {
            // The one argument is passed where it lies, without a copy.
            return each(rows.size(), constant, out, [&](std::size_t k) {
                return n.spec->implementation.eager(std::span<const Value>(&args[0].at(k), 1));
            });
        }
        // Constant arguments are put in place once; the others are moved out of their lanes
        // (this evaluation's own, each row read once), or copied from a column they view.
        std::vector<Value> values(args.size());
        std::vector<std::size_t> varying;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i].constant) {
                values[i] = args[i].single;
            } else {
                varying.push_back(i);
            }
        }
        return each(rows.size(), constant, out, [&](std::size_t k) {
            for (const std::size_t i : varying) {
                Lane& lane = args[i];
                if (lane.view != nullptr) {
                    values[i] = lane.at(k);
                } else {
                    values[i] = std::move(lane.values[k]);
                }
            }
            return n.spec->implementation.eager(values);
        });
    }

    // if(c, a, b): a for the rows whose condition is true, b for the others.
    bool choose(const BatchNode& n, std::span<const std::uint32_t> rows, Lane& out) {
        Lane condition;
        if (!eval(*n.children[0], rows, condition)) return false;
        condition.box();
        std::vector<std::uint32_t> yes, no;
        std::vector<bool> taken(rows.size());
        for (std::size_t k = 0; k < rows.size(); ++k) {
            taken[k] = is_true(condition.at(k));
            (taken[k] ? yes : no).push_back(rows[k]);
        }
        Lane a, b;
        if (!yes.empty() && !eval(*n.children[1], yes, a)) return false;
        if (!no.empty() && !eval(*n.children[2], no, b)) return false;
        out.values.reserve(rows.size());
        a.box();
        b.box();
        std::size_t ia = 0, ib = 0;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            out.values.push_back(taken[k] ? a.at(ia++) : b.at(ib++));
        }
        return true;
    }

    // and(…) / or(…): each argument for the rows still undecided; a row is decided by the first
    // argument that is not true (and) or that is true (or).
    bool decide(const BatchNode& n, std::span<const std::uint32_t> rows, Lane& out,
                bool decides_on_true) {
        std::vector<std::uint32_t> open(rows.begin(), rows.end());
        std::vector<char> answer(rows.size(), decides_on_true ? 0 : 1);
        // Position of each open row within `rows`.
        std::vector<std::uint32_t> slot(rows.size());
        for (std::uint32_t k = 0; k < slot.size(); ++k) slot[k] = k;
        for (const auto& child : n.children) {
            if (open.empty()) break;
            Lane v;
            if (!eval(*child, open, v)) return false;
            v.box();
            std::vector<std::uint32_t> still, still_slot;
            for (std::size_t k = 0; k < open.size(); ++k) {
                if (is_true(v.at(k)) == decides_on_true) {
                    answer[slot[k]] = decides_on_true ? 1 : 0;
                } else {
                    still.push_back(open[k]);
                    still_slot.push_back(slot[k]);
                }
            }
            open = std::move(still);
            slot = std::move(still_slot);
        }
        out.values.reserve(rows.size());
        for (const char a : answer) out.values.emplace_back(a != 0);
        return true;
    }

    std::span<const Value* const> columns_;
    const Environment& env_;
    const Walks& walks_;
    const std::int64_t* ints_ = nullptr;
};

}  // namespace

namespace {

std::size_t count_operations(const BatchNode& node) {
    std::size_t count = 1;
    for (const NodeBox& child : node.children) count += count_operations(*child);
    return count;
}

}  // namespace

BatchFormula::BatchFormula(std::unique_ptr<BatchNode> root, const Environment& env, EvalFn eval)
    : root_(std::move(root)), env_(env), walks_(&eval.walks()), cost_(count_operations(*root_)) {}

BatchFormula::~BatchFormula() = default;

std::unique_ptr<BatchFormula> BatchFormula::compile(const Node& formula,
                                                    std::span<const std::string> names,
                                                    const Environment& env, EvalFn eval) {
    NodeBox root = compile_node(formula, names, env, eval);
    if (!root) return nullptr;
    return std::unique_ptr<BatchFormula>(new BatchFormula(std::move(root), env, eval));
}

namespace {

// The rows 0 to count - 1 of a chunk: a shared list for a chunk of up to BATCH_ROWS rows, a list
// of `own` otherwise.
std::span<const std::uint32_t> chunk_rows(std::size_t count, std::vector<std::uint32_t>& own) {
    static const std::vector<std::uint32_t> shared = [] {
        std::vector<std::uint32_t> rows(BATCH_ROWS);
        for (std::uint32_t r = 0; r < BATCH_ROWS; ++r) rows[r] = r;
        return rows;
    }();
    if (count <= BATCH_ROWS) return {shared.data(), count};
    own.resize(count);
    for (std::uint32_t r = 0; r < count; ++r) own[r] = r;
    return own;
}

}  // namespace

bool BatchFormula::run(std::span<const Value* const> columns, std::size_t count,
                       std::vector<Value>& out) const {
    if (count == 0) return true;
    std::vector<std::uint32_t> own;
    const std::span<const std::uint32_t> rows = chunk_rows(count, own);
    Runner runner(columns, env_, *walks_);
    Lane result;
    if (!runner.eval(*root_, rows, result)) return false;
    result.box();
    if (!result.constant && !result.view) {
        // The lane is this run's own: an empty output takes it whole.
        if (out.empty()) {
            out.swap(result.values);
            return true;
        }
        for (Value& v : result.values) out.push_back(std::move(v));
        return true;
    }
    for (std::size_t k = 0; k < count; ++k) out.push_back(result.at(k));
    return true;
}

bool BatchFormula::run_ints(std::span<const std::int64_t> column,
                            std::vector<std::int64_t>& out) const {
    const std::size_t count = column.size();
    std::vector<std::uint32_t> own;
    const std::span<const std::uint32_t> rows = chunk_rows(count, own);
    Runner runner(column.data(), env_, *walks_);
    Lane result;
    if (!runner.eval(*root_, rows, result)) return false;
    if (result.unboxed) {
        out = std::move(result.ints);
        return true;
    }
    if (result.constant && result.single.is(ValueKind::Int)) {
        out.assign(count, result.single.as_int());
        return true;
    }
    return false;
}

}  // namespace sumra
