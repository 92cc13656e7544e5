/*
 * Implements the syntax tree's shared behaviour: node heights computed once at construction, deep
 * cloning of nodes and statements, the free variable names of an expression, and an S-expression
 * debug text. Nodes are allocated from fixed-size blocks carved out of slabs and kept on
 * per-thread free lists, except under AddressSanitizer, where plain global new and delete are
 * used. Height and cloning dispatch with std::visit over an Overloaded set of lambdas, while
 * variable collection and SexprWriter switch on NodeKind, so a new node kind must be handled in
 * all four places.
 */
#include "engine/ast.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "engine/calendar.h"
#include "engine/quote.h"

namespace sumra {

namespace {

// Merges lambdas into one visitor for std::visit; the deduction guide below lets it be built from
// a brace list of lambdas.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// start lets the caller seed the maximum, as a method call's receiver height does; an empty list
// gives start.
std::uint32_t max_height(const NodeList& nodes, std::uint32_t start = 0) {
    std::uint32_t h = start;
    for (const NodePtr& n : nodes) h = std::max(h, n->height());
    return h;
}

}  // namespace

// Leaves have height 1 and each level adds one, so a Binary of two literals is 2. Children are
// built first, so their cached heights are ready here.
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

// ---- The node pool ----
//
// Freed blocks go onto a free list of the freeing thread; a thread that runs out takes the shared
// list, or carves a new slab. Slabs are never returned, so memory stays at the most nodes ever
// alive at once; a thread that ends hands its free list to the shared one. Under AddressSanitizer
// the pool steps aside so that every node is checked as its own allocation.

#if defined(__SANITIZE_ADDRESS__)
#define SUMRA_NODE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SUMRA_NODE_POOL 0
#endif
#endif
#ifndef SUMRA_NODE_POOL
#define SUMRA_NODE_POOL 1
#endif

#if SUMRA_NODE_POOL
namespace {

// Lies over the first bytes of a free Node block; the static_assert below makes sure a Node can
// hold it and that blocks laid end to end in a slab stay aligned.
struct FreeBlock {
    FreeBlock* next;
};

// Each slab holds 512 Node-sized blocks.
constexpr std::size_t BLOCKS_PER_SLAB = 512;
static_assert(sizeof(Node) >= sizeof(FreeBlock) && sizeof(Node) % alignof(FreeBlock) == 0);

struct SharedPool {
    std::mutex mutex;
    FreeBlock* free = nullptr;
    // Kept only so that slab memory stays reachable; it is never freed.
    std::vector<void*> slabs;  // kept reachable; never released
};

SharedPool& shared_pool() {
    static SharedPool* pool = new SharedPool;  // outlives every thread and static destructor
    return *pool;
}

// The free list of this thread. Plain data, so it stays usable while the thread's other
// thread-locals are being destroyed; after `spilled`, frees go to the shared list.
thread_local FreeBlock* local_free = nullptr;
// Set by ThreadExit; from then on this thread allocates from and frees to the shared list, under
// its lock.
thread_local bool spilled = false;
// Lets the fast paths skip register_thread_exit once it has run.
thread_local bool exit_registered = false;

// Appends the chain starting at `head` to the shared list.
void give_to_shared(FreeBlock* head) {
    if (!head) return;
    FreeBlock* tail = head;
    while (tail->next) tail = tail->next;
    SharedPool& pool = shared_pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    tail->next = pool.free;
    pool.free = head;
}

struct ThreadExit {
    // spilled is set first, so a Node freed or allocated later in this thread's teardown goes to
    // the shared list rather than to a local list that nobody will hand over.
    ~ThreadExit() {
        spilled = true;
        give_to_shared(std::exchange(local_free, nullptr));
    }
};

// Makes sure this thread hands its free list over when it ends; called before the list first
// receives blocks, whether from a refill or from a free.
void register_thread_exit() {
    // A function-local thread_local is built on the first call, so its destructor runs when this
    // thread ends.
    thread_local ThreadExit thread_exit;
    (void)thread_exit;
    exit_registered = true;
}

// Refills this thread's list: the shared list if it has blocks, else a new slab.
void refill() {
    if (!exit_registered) register_thread_exit();
    SharedPool& pool = shared_pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    // Takes the whole shared list at once, so one lock serves many later allocations.
    if (pool.free) {
        local_free = std::exchange(pool.free, nullptr);
        return;
    }
    // Global operator new gives memory aligned for any fundamental type, and every block starts at
    // a multiple of sizeof(Node).
    char* slab = static_cast<char*>(::operator new(sizeof(Node) * BLOCKS_PER_SLAB));
    pool.slabs.push_back(slab);
    // Pushing from the last index down leaves block 0 at the front, so a new slab is handed out in
    // address order.
    for (std::size_t i = BLOCKS_PER_SLAB; i-- > 0;) {
        auto* block = reinterpret_cast<FreeBlock*>(slab + i * sizeof(Node));
        block->next = local_free;
        local_free = block;
    }
}

}  // namespace

// The size argument is ignored; every block is sizeof(Node).
void* Node::operator new(std::size_t) {
    if (spilled) {
        // The thread is ending: take one block from the shared pool.
        SharedPool& pool = shared_pool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (FreeBlock* block = pool.free) {
            pool.free = block->next;
            return block;
        }
        return ::operator new(sizeof(Node));  // a stray block: joins the pool when freed
    }
    // The fast path pops the front of this thread's list without any lock.
    if (!local_free) refill();
    FreeBlock* block = local_free;
    local_free = block->next;
    return block;
}

void Node::operator delete(void* p, std::size_t) {
    auto* block = static_cast<FreeBlock*>(p);
    if (spilled) {
        block->next = nullptr;
        give_to_shared(block);
        return;
    }
    // Registration happens before the first free as well, so blocks freed by a thread that never
    // allocated are still handed over when it ends.
    if (!exit_registered) register_thread_exit();
    block->next = local_free;
    local_free = block;
}
#else
// Without the pool each Node is its own global allocation, so the sanitizer can check every node.
void* Node::operator new(std::size_t size) { return ::operator new(size); }
void Node::operator delete(void* p, std::size_t) { ::operator delete(p); }
#endif

// compute_height reads payload_, so payload_ must be declared before height_ in Node for this
// initialiser order to hold.
Node::Node(Payload payload, std::uint32_t position)
    : payload_(std::move(payload)), position_(position), height_(compute_height()) {}

Call Call::clone() const { return Call{name, clone_all(args)}; }

MatchArm MatchArm::clone() const { return MatchArm{pattern->clone(), body->clone()}; }

// Leaf payloads are copied; composite payloads clone their children. The position is kept and the
// height is recomputed by the constructor.
NodePtr Node::clone() const {
    Payload copy = std::visit(
        Overloaded{
            [](const Literal& l) -> Payload { return l; },
            [](const Variable& v) -> Payload { return v; },
            [](const ColumnRef& c) -> Payload { return c; },
            [](const Unary& u) -> Payload {
                return Unary{u.op, u.operand->clone()};
            },
            [](const Binary& b) -> Payload {
                return Binary{b.op, b.left->clone(), b.right->clone()};
            },
            [](const Call& c) -> Payload { return c.clone(); },
            [](const Cast& c) -> Payload {
                return Cast{c.target, c.target_text, c.value->clone()};
            },
            [](const MethodCall& m) -> Payload {
                return MethodCall{m.method, clone_all(m.args), m.receiver->clone()};
            },
            [](const StructLiteral& s) -> Payload {
                StructLiteral out{s.name, {}};
                out.fields.reserve(s.fields.size());
                for (const FieldInit& f : s.fields)
                    out.fields.push_back({f.name, f.value->clone()});
                return out;
            },
            [](const Match& m) -> Payload {
                // A missing catch-all stays null in the copy.
                Match out{{}, m.subject->clone(), m.catch_all ? m.catch_all->clone() : nullptr};
                out.arms.reserve(m.arms.size());
                for (const MatchArm& arm : m.arms) out.arms.push_back(arm.clone());
                return out;
            },
            [](const Lambda& l) -> Payload {
                return Lambda{l.params, l.body->clone()};
            },
        },
        payload_);
    return std::make_unique<Node>(std::move(copy), position_);
}

// ---- Free variables ----

namespace {

// Appends every Variable name in tree order, duplicates included; column references are not
// collected, but match patterns are, like any other child.
void collect_variables(const Node& node, std::vector<std::string>& out) {
    switch (node.kind()) {
        case NodeKind::Literal:
        case NodeKind::ColumnRef: return;
        case NodeKind::Variable: out.push_back(node.as<Variable>().name); return;
        case NodeKind::Unary: collect_variables(*node.as<Unary>().operand, out); return;
        case NodeKind::Binary:
            collect_variables(*node.as<Binary>().left, out);
            collect_variables(*node.as<Binary>().right, out);
            return;
        case NodeKind::Call:
            for (const NodePtr& arg : node.as<Call>().args) collect_variables(*arg, out);
            return;
        case NodeKind::Cast: collect_variables(*node.as<Cast>().value, out); return;
        case NodeKind::MethodCall: {
            const MethodCall& m = node.as<MethodCall>();
            collect_variables(*m.receiver, out);
            for (const NodePtr& arg : m.args) collect_variables(*arg, out);
            return;
        }
        case NodeKind::StructLiteral:
            for (const FieldInit& f : node.as<StructLiteral>().fields) {
                collect_variables(*f.value, out);
            }
            return;
        case NodeKind::Match: {
            const Match& m = node.as<Match>();
            collect_variables(*m.subject, out);
            for (const MatchArm& arm : m.arms) {
                collect_variables(*arm.pattern, out);
                collect_variables(*arm.body, out);
            }
            if (m.catch_all) collect_variables(*m.catch_all, out);
            return;
        }
        case NodeKind::Lambda: {
            // The body's names minus the closure's own parameters (sorted, so that a closure
            // with many parameters and names is filtered in n log n).
            const Lambda& l = node.as<Lambda>();
            std::vector<std::string> inner;
            collect_variables(*l.body, inner);
            std::vector<std::string_view> params;
            params.reserve(l.params.size());
            for (const LambdaParam& p : l.params) params.push_back(p.name);
            std::sort(params.begin(), params.end());
            for (std::string& name : inner) {
                // A body name equal to any parameter is dropped; the free names of nested closures
                // have already had their own parameters removed.
                if (!std::binary_search(params.begin(), params.end(), std::string_view(name))) {
                    out.push_back(std::move(name));
                }
            }
            return;
        }
    }
}

}  // namespace

// Sorted and without duplicates; for example, x + y * x gives {x, y}.
std::vector<std::string> variables_in(const Node& node) {
    std::vector<std::string> names;
    collect_variables(node, names);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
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

// An expression statement takes its node's position, and every other statement record must provide
// a position member.
std::uint32_t Statement::position() const {
    return std::visit(Overloaded{
                          [](const NodePtr& n) { return n->position(); },
                          [](const auto& record) { return record.position; },
                      },
                      payload_);
}

// Statements without child nodes (imports, structs, enums) are copied as plain values.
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

// ---- Debug rendering ----

namespace {

// n % 100 always gives two digits, so the 4-byte buffer holds them and the terminator.
std::string two_digits(std::uint32_t n) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02u", n % 100);
    return buf;
}

std::string date_text(Date d) {
    const CivilDate c = civil_from_date(d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(c.year), c.month, c.day);
    return buf;
}

// Splits seconds of the day; for example, 3725 gives "01:02:05".
std::string time_text(TimeOfDay t) {
    return two_digits(t.seconds / 3600) + ":" + two_digits(t.seconds / 60 % 60) + ":" +
           two_digits(t.seconds % 60);
}

// A prefix names each literal kind in the debug text; int, boolean, text and char are written
// bare.
std::string literal_text(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Int: return std::to_string(v.as_int());
        case ValueKind::Decimal: return "decimal:" + v.as_decimal().to_string();
        case ValueKind::Boolean: return v.as_bool() ? "true" : "false";
        case ValueKind::Text: return quote_text(v.as_text());
        case ValueKind::Char: return quote_char(v.as_char());
        case ValueKind::Date: return "date:" + date_text(v.as_date());
        case ValueKind::DateTime:
            return "datetime:" + date_text(v.as_datetime().date) + "T" +
                   time_text(v.as_datetime().time);
        case ValueKind::Time: return "time:" + time_text(v.as_time());
        case ValueKind::Duration: {
            const Duration& d = v.as_duration();
            return "duration:" + std::to_string(d.months) + "mo," + std::to_string(d.days) + "d," +
                   std::to_string(d.seconds) + "s";
        }
        case ValueKind::Quantity: {
            const Quantity& q = v.as_quantity();
            return std::string(unit_name(q.unit)) + ":" + q.amount.to_string();
        }
        case ValueKind::Complex: {
            const Complex& c = v.as_complex();
            // The "+" is written only when the imaginary part is not negative.
            return "complex:" + c.re.to_string() + (c.im.is_negative() ? "" : "+") +
                   c.im.to_string() + "i";
        }
        case ValueKind::Container: return "container:" + v.as_container().text();
        default: return "<" + type_of(v).display() + ">";
    }
}

// Builds the text in out_. Leaves are written bare, and every other node or statement opens with
// "(" and gets its ")" when node or statement finishes.
class SexprWriter {
public:
    explicit SexprWriter(bool with_positions) : positions_(with_positions) {}

    std::string take() { return std::move(out_); }

    // Leaf cases return before the shared closing ")"; every other case breaks to reach it.
    void node(const Node& n) {
        switch (n.kind()) {
            case NodeKind::Literal:
                out_ += literal_text(n.as<Literal>().value);
                at(n.position());
                return;
            case NodeKind::Variable:
                out_ += n.as<Variable>().name;
                at(n.position());
                return;
            case NodeKind::ColumnRef:
                out_ += '[' + n.as<ColumnRef>().name + ']';
                at(n.position());
                return;
            case NodeKind::Unary: {
                const Unary& u = n.as<Unary>();
                open(u.op, n.position());
                child(*u.operand);
                break;
            }
            case NodeKind::Binary: {
                const Binary& b = n.as<Binary>();
                open(b.op, n.position());
                child(*b.left);
                child(*b.right);
                break;
            }
            case NodeKind::Call: {
                const Call& c = n.as<Call>();
                open(c.name, n.position());
                for (const NodePtr& arg : c.args) child(*arg);
                break;
            }
            case NodeKind::Cast: {
                const Cast& c = n.as<Cast>();
                open("::", n.position());
                child(*c.value);
                out_ += ' ' + c.target;
                // The target's source text is added only when it differs from the target name.
                if (c.target_text != c.target) out_ += '/' + c.target_text;
                break;
            }
            case NodeKind::MethodCall: {
                const MethodCall& m = n.as<MethodCall>();
                open("::" + m.method, n.position());
                child(*m.receiver);
                for (const NodePtr& arg : m.args) child(*arg);
                break;
            }
            case NodeKind::StructLiteral: {
                const StructLiteral& s = n.as<StructLiteral>();
                open("new", n.position());
                out_ += ' ' + s.name;
                for (const FieldInit& f : s.fields) {
                    out_ += " (" + f.name;
                    child(*f.value);
                    out_ += ')';
                }
                break;
            }
            case NodeKind::Match: {
                const Match& m = n.as<Match>();
                open("match", n.position());
                child(*m.subject);
                for (const MatchArm& arm : m.arms) {
                    out_ += " (";
                    // node is used instead of child because " (" already supplies the leading
                    // space.
                    node(*arm.pattern);
                    out_ += " =>";
                    child(*arm.body);
                    out_ += ')';
                }
                if (m.catch_all) {
                    out_ += " (_ =>";
                    child(*m.catch_all);
                    out_ += ')';
                }
                break;
            }
            case NodeKind::Lambda: {
                const Lambda& l = n.as<Lambda>();
                open("lambda", n.position());
                out_ += " (";
                for (std::size_t i = 0; i < l.params.size(); ++i) {
                    if (i > 0) out_ += ' ';
                    out_ += l.params[i].name;
                    if (l.params[i].type) out_ += ':' + l.params[i].type->display();
                    // Each lambda parameter carries its own position.
                    at(l.params[i].position);
                }
                out_ += ')';
                child(*l.body);
                break;
            }
        }
        out_ += ')';
    }

    void statement(const Statement& s) {
        switch (s.kind()) {
            case StatementKind::Expression: node(s.expression()); return;
            case StatementKind::Let: {
                const Let& l = s.as<Let>();
                open("let", l.position);
                out_ += l.is_mutable ? " mut " : " ";
                out_ += l.name;
                child(*l.value);
                break;
            }
            // fn writes its own ")", so this returns instead of breaking.
            case StatementKind::Fn: fn(s.as<FnDef>()); return;
            case StatementKind::Import: {
                const Import& i = s.as<Import>();
                open("import", i.position);
                out_ += ' ' + quote_text(i.name);
                break;
            }
            case StatementKind::Struct: {
                const StructDef& d = s.as<StructDef>();
                open("struct", d.position);
                out_ += ' ' + d.name;
                for (const StructField& f : d.fields) out_ += ' ' + f.name + ':' + f.type.display();
                break;
            }
            case StatementKind::Enum: {
                const EnumDef& d = s.as<EnumDef>();
                open("enum", d.position);
                out_ += ' ' + d.name;
                for (const std::string& v : d.variants) out_ += ' ' + v;
                break;
            }
            case StatementKind::ImplBlock: {
                const ImplBlock& b = s.as<ImplBlock>();
                open("impl", b.position);
                out_ += ' ' + b.target;
                for (const FnDef& m : b.methods) {
                    out_ += ' ';
                    fn(m);
                }
                break;
            }
        }
        out_ += ')';
    }

private:
    // When positions are on, adds "@" and the position after a head, a leaf or a parameter.
    void at(std::uint32_t position) {
        if (positions_) out_ += '@' + std::to_string(position);
    }
    void open(std::string_view head, std::uint32_t position) {
        out_ += '(';
        out_ += head;
        at(position);
    }
    void child(const Node& n) {
        out_ += ' ';
        node(n);
    }
    void fn(const FnDef& f) {
        open("fn", f.position);
        out_ += ' ' + f.name + " (";
        for (std::size_t i = 0; i < f.params.size(); ++i) {
            if (i > 0) out_ += ' ';
            out_ += f.params[i].name + ':' + f.params[i].type.display();
            at(f.params[i].position);
        }
        out_ += ") -> " + f.return_type.display();
        child(*f.body);
        out_ += ')';
    }

    std::string out_;
    bool positions_;
};

}  // namespace

// For example, a Binary "+" of variable a and literal 1 gives "(+ a 1)", and with positions each
// head and leaf gets its own "@N" tag.
std::string to_sexpr(const Node& node, bool with_positions) {
    SexprWriter w(with_positions);
    w.node(node);
    return w.take();
}

std::string to_sexpr(const Statement& statement, bool with_positions) {
    SexprWriter w(with_positions);
    w.statement(statement);
    return w.take();
}

}  // namespace sumra
