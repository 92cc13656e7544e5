/*
 * Writes a parsed expression or statement as one S-expression string. Each `to_sexpr` call builds
 * its own SexprWriter, hands it the root and takes the text it built up. The writer walks the tree
 * recursively into a single buffer. A compound node opens with "(" and its head through `open`,
 * adds each child after a space through `child`, and gets its one ")" at the end of `node` or
 * `statement`. Leaves add their text and return without a bracket. `literal_text` renders literal
 * values, and "@offset" marks are added only when the writer was built with positions.
 */
#include "engine/syntax/sexpr.h"

#include "engine/operators/formatting.h"
#include "engine/text/quote.h"

namespace sumra {

namespace {

// Ints, booleans, texts and chars print bare or quoted. Every other listed kind gets a prefix
// before its payload, so a decimal 1.50 reads "decimal:1.50" and can't be taken for an int. Kinds
// not listed fall back to the type's display name in angle brackets.
std::string literal_text(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Int: return std::to_string(v.as_int());
        case ValueKind::Decimal: return "decimal:" + v.as_decimal().to_string();
        case ValueKind::Boolean: return v.as_bool() ? "true" : "false";
        case ValueKind::Text: return quote_text(v.as_text());
        case ValueKind::Char: return quote_char(v.as_char());
        case ValueKind::Date: return "date:" + format_date(v.as_date());
        case ValueKind::DateTime:
            // The date and the clock are joined by "T", as in "datetime:<date>T<clock>".
            return "datetime:" + format_date(v.as_datetime().date) + "T" +
                   format_clock(v.as_datetime().time);
        case ValueKind::Time: return "time:" + format_clock(v.as_time());
        case ValueKind::Duration: {
            const Duration& d = v.as_duration();
            // All three fields print even when zero: 14 months, 0 days and 5400 seconds give
            // "duration:14mo,0d,5400s".
            return "duration:" + std::to_string(d.months) + "mo," + std::to_string(d.days) + "d," +
                   std::to_string(d.seconds) + "s";
        }
        case ValueKind::Quantity: {
            const Quantity& q = v.as_quantity();
            // The unit's own name takes the place of a kind prefix, followed by ":" and the
            // amount.
            return std::string(unit_name(q.unit)) + ":" + q.amount.to_string();
        }
        case ValueKind::Complex: {
            const Complex& c = v.as_complex();
            // The "+" is added only when the imaginary part isn't negative, because a negative
            // part's text already carries its sign.
            return "complex:" + c.re.to_string() + (c.im.is_negative() ? "" : "+") +
                   c.im.to_string() + "i";
        }
        case ValueKind::Container: return "container:" + v.as_container().text();
        default: return "<" + type_of(v).display() + ">";
    }
}

class SexprWriter {
public:
    explicit SexprWriter(bool with_positions) : positions_(with_positions) {}

    // Moves the buffer out, so the writer is spent afterwards; each `to_sexpr` call makes a fresh
    // one.
    std::string take() { return std::move(out_); }

    // Leaf cases return early without a closing bracket. Every other case opens a bracket and uses
    // `break`, so the single ")" after the switch closes it. A new compound case must `break`, not
    // `return`, or its bracket stays open.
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
                // A column reference prints in square brackets, for example "[price]".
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
                // The target name follows the value. The target's source spelling is added after
                // "/" only when it differs, so `p::X` with target x prints "(:: p x/X)".
                open("::", n.position());
                child(*c.value);
                out_ += ' ' + c.target;
                if (c.target_text != c.target) out_ += '/' + c.target_text;
                break;
            }
            case NodeKind::MethodCall: {
                const MethodCall& m = n.as<MethodCall>();
                // The method name is part of the head ("::total"); the receiver comes first, then
                // the arguments.
                open("::" + m.method, n.position());
                child(*m.receiver);
                for (const NodePtr& arg : m.args) child(*arg);
                break;
            }
            case NodeKind::StructLiteral: {
                const StructLiteral& s = n.as<StructLiteral>();
                // Each field prints as a bracketed "(name value)" pair after the struct name.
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
                    // The pattern is written with `node`, not `child`, so no space follows the
                    // "(": the arm 1 => 2 prints "(1 => 2)".
                    node(*arm.pattern);
                    out_ += " =>";
                    child(*arm.body);
                    out_ += ')';
                }
                // The catch-all is written only when present, always after every other arm, as "(_
                // => body)".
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
                    // Each parameter's position mark follows its own name and type, not the head.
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
            // An expression node closes its own bracket, so this returns before the ")" below.
            case StatementKind::Expression: node(s.expression()); return;
            case StatementKind::Let: {
                const Let& l = s.as<Let>();
                open("let", l.position);
                // Either form leaves exactly one space before the name: "(let mut x 1)" or "(let x
                // 1)".
                out_ += l.is_mutable ? " mut " : " ";
                out_ += l.name;
                child(*l.value);
                break;
            }
            // `fn` writes its own closing bracket, so this returns before the ")" below as well.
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
                // Each field prints as name:type with no space around the colon.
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
                    // Each method becomes a nested, self-closed "(fn …)" inside the impl's
                    // bracket.
                    fn(m);
                }
                break;
            }
        }
        out_ += ')';
    }

private:
    // With positions, a literal 1 at offset 0 prints "1@0"; without them nothing is added.
    void at(std::uint32_t position) {
        if (positions_) out_ += '@' + std::to_string(position);
    }
    void open(std::string_view head, std::uint32_t position) {
        out_ += '(';
        out_ += head;
        at(position);
    }
    // Every child is separated from what comes before it by exactly one space.
    void child(const Node& n) {
        out_ += ' ';
        node(n);
    }
    // Parameters print as space-separated name:type pairs inside brackets, then "-> type" and the
    // body; this function adds its own ")".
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
