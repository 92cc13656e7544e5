#include "engine/workbench/cells.h"

#include <optional>
#include <utility>

#include "engine/run/script.h"
#include "engine/syntax/parser.h"

namespace sumra {

// Turns a cell's text, or a value of another type, into a value of one column's type. The
// constructor looks up the text cast rule once. Text goes through that rule if there is one; if
// not, a plain literal is read directly; anything else is run as a script, and each outcome,
// failure included, is cached by text. A value goes through the rule from its own type. Every path
// that does not rely on a rule's guaranteed result ends with an exact type check.
CellConverter::CellConverter(Type type)
    : type_(std::move(type)),
      display_(type_.display()),
      rule_(CAST_RULES->find("text", display_)),
      rule_gives_type_(rule_ != nullptr && rule_->result == type_) {}

Result<Value> CellConverter::convert(std::string_view cell) {
    if (rule_ != nullptr) return by_rule(cell);
    if (std::optional<Value> literal = plain_quantity_literal(cell)) {
        return of_column_type(std::move(*literal));
    }
    // Failures are cached too, so a bad text is run once however many cells hold it.
    if (auto found = scripts_.find(cell); found != scripts_.end()) return found->second;
    Result<Value> converted = by_script(cell);
    scripts_.emplace(std::string(cell), converted);
    return converted;
}

Result<Value> CellConverter::convert(Value value) const {
    // The comparison is by display name, so a value whose type already displays as the column's is
    // returned untouched.
    const std::string_view from = type_name_of(value);
    if (from == display_) return value;
    const CastRule* rule = CAST_RULES->find(from, display_);
    // With no rule from this type, the value is accepted only if it already has the column type.
    if (rule == nullptr) return of_column_type(std::move(value));
    Result<Value> converted = rule->convert(value);
    if (!converted) return ExpressionError(std::move(converted).error().message);
    return of_column_type(std::move(converted).value());
}

Result<Value> CellConverter::by_rule(std::string_view cell) const {
    Result<Value> converted = rule_->convert(Value::text(cell));
    if (!converted) return ExpressionError(std::move(converted).error().message);
    if (rule_gives_type_) return converted;
    const Type actual = type_of(*converted);
    // The output is checked against the rule's own declared result, not the column's type.
    if (actual != rule_->result) {
        return ExpressionError("Cast to " + display_ + " produced " + actual.display() +
                               ", expected " + rule_->result.display() + ".");
    }
    return converted;
}

Result<Value> CellConverter::by_script(std::string_view cell) const {
    // The script runs with no variables or functions, so a cell can refer only to built-ins.
    Result<Evaluated> run = run_script_with(cell, VariableMap(), FunctionMap());
    if (!run) {
        return ExpressionError("Cannot cast text to " + display_ + ": " + run.error().message);
    }
    return of_column_type(std::move(run->value));
}

Result<Value> CellConverter::of_column_type(Value value) const {
    const Type actual = type_of(value);
    if (actual != type_) {
        return ExpressionError("Expected " + display_ + ", got " + actual.display() + ".");
    }
    return value;
}

}  // namespace sumra
