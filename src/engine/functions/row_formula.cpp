#include "engine/functions/row_formula.h"

#include <algorithm>

#include "engine/limits.h"
#include "engine/unicode.h"

namespace sumra {

const std::vector<Value>* elements_of(const Value& value) {
    if (value.is(ValueKind::Array)) return &value.as_array().values;
    if (value.is(ValueKind::Column)) return &value.as_column().values;
    return nullptr;
}

bool is_sequence_type(const Type& type) {
    return (type.name() == "array" || type.name() == "column") && type.element() != nullptr;
}

std::size_t row_count(const Table& table) { return table.data.empty() ? 0 : table.data[0].size(); }

Type first_value_type(const std::vector<Value>& values) {
    return values.empty() ? types::blank() : type_of(values[0]);
}

RowColumns element_rows(const std::vector<Value>& elements) {
    return RowColumns{{"_"}, {elements.data()}, elements.size()};
}

RowColumns table_rows(const Table& table) {
    RowColumns rows;
    rows.rows = row_count(table);
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        rows.names.push_back(unicode::to_lower(table.columns[c].name));
        rows.columns.push_back(table.data[c].data());
    }
    return rows;
}

RowBinder::RowBinder(const RowColumns& rows) : rows_(rows) {
    slots_.reserve(rows.names.size());
    for (const std::string& name : rows.names) {
        std::size_t slot = 0;
        while (slot < scope_.size() && scope_.entries()[slot].first != name) ++slot;
        if (slot == scope_.size()) scope_.set(name, Value(Blank{}));
        slots_.push_back(slot);
    }
}

void RowBinder::bind(std::size_t row) {
    for (std::size_t c = 0; c < slots_.size(); ++c)
        scope_.value_at(slots_[c]) = rows_.columns[c][row];
}

namespace {

// Runs the formula over the rows chunk by chunk and hands each chunk's values to `take`.
template <class Take>
Status for_each_chunk(const Node& formula, const RowColumns& rows, const Environment& env,
                      EvalFn eval, Take&& take) {
    const std::unique_ptr<BatchFormula> batch =
        rows.rows >= 2 ? BatchFormula::compile(formula, rows.names, env) : nullptr;
    std::optional<RowBinder> binder;
    std::vector<const Value*> chunk(rows.columns.size());
    std::vector<Value> values;
    for (std::size_t start = 0; start < rows.rows; start += BATCH_ROWS) {
        const std::size_t count = std::min(BATCH_ROWS, rows.rows - start);
        TRY(work_step(count));
        values.clear();
        bool done = false;
        if (batch) {
            for (std::size_t c = 0; c < chunk.size(); ++c) chunk[c] = rows.columns[c] + start;
            done = batch->run(chunk, count, values);
        }
        if (!done) {
            if (!binder) binder.emplace(rows);
            for (std::size_t r = start; r < start + count; ++r) {
                binder->bind(r);
                TRY_ASSIGN(Value v, eval(formula, env, binder->get()));
                values.push_back(std::move(v));
            }
        }
        take(values);
    }
    return {};
}

}  // namespace

Result<std::vector<Value>> evaluate_rows(const Node& formula, const RowColumns& rows,
                                         const Environment& env, EvalFn eval) {
    TRY(reserve_values(rows.rows));
    std::vector<Value> out;
    out.reserve(rows.rows);
    TRY(for_each_chunk(formula, rows, env, eval, [&](std::vector<Value>& values) {
        for (Value& v : values) out.push_back(std::move(v));
    }));
    return out;
}

Result<std::vector<char>> evaluate_conditions(const Node& condition, const RowColumns& rows,
                                              const Environment& env, EvalFn eval) {
    std::vector<char> out;
    out.reserve(rows.rows);
    TRY(for_each_chunk(condition, rows, env, eval, [&](const std::vector<Value>& values) {
        for (const Value& v : values) out.push_back(v.is(ValueKind::Boolean) && v.as_bool());
    }));
    return out;
}

ElementScope::ElementScope(bool with_accumulator) {
    scope_.set("_", Value(Blank{}));
    if (with_accumulator) scope_.set("acc", Value(Blank{}));
}

}  // namespace sumra
