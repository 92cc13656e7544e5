// The cells of a typed table column: how a cell's text or a value of another type becomes a value
// of the column's type. The table editor reads its typed cells this way, and so does a table
// built from a host's data.
#pragma once

#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/functions/environment.h"
#include "engine/operators/casts.h"
#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra {

// Converts cells to one column's type. A text goes through the text cast of the type where one
// exists; otherwise the text is run as a script of its own, so "$10 * 3" fills a currency cell.
// Scripts are the slow path: a plain currency, tonnage or percent literal is read directly (to
// the same value), and every other text is run once per converter, however many cells hold it. A
// value of the column's type is taken as it is; a value of another type goes through the cast
// table's rule from its type (an int or a decimal into a currency column), where there is one.
class CellConverter {
public:
    explicit CellConverter(Type type);

    // The cell's value, or the problem's message without the column name.
    Result<Value> convert(std::string_view cell);
    Result<Value> convert(Value value) const;

    const Type& type() const { return type_; }

private:
    Result<Value> by_rule(std::string_view cell) const;
    Result<Value> by_script(std::string_view cell) const;
    Result<Value> of_column_type(Value value) const;

    Type type_;
    std::string display_;
    const CastRule* rule_;
    bool rule_gives_type_;  // the text cast's result is always of the column's type
    NameMap<Result<Value>> scripts_;
};

}  // namespace sumra
