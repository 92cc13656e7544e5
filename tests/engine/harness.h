// The engine tests' shared harness: short builders for values, types and tables, a plain,
// unambiguous text of a result, and one-line runs of scripts and built-ins, so that tables of cases
// can state the expected kind, value and failure message (with its position) on one line.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/functions/registry.h"
#include "engine/limits.h"
#include "engine/operators/formatting.h"
#include "engine/run/program.h"
#include "engine/run/script.h"
#include "engine/time/calendar.h"
#include "engine/values/decimal.h"
#include "engine/values/value.h"

namespace sumra::test {

// Sets the limits for one test and restores the previous ones after it.
class WithLimits {
public:
    explicit WithLimits(const CallLimits& limits) : saved_(configured_call_limits()) {
        set_call_limits(limits);
    }
    ~WithLimits() { set_call_limits(saved_); }

private:
    CallLimits saved_;
};

inline Decimal dec(const char* text) { return *Decimal::parse_rounding(text); }
inline Value num(const char* text) { return Value(dec(text)); }
inline Value quantity(const char* amount, Unit unit) {
    return Value(*Quantity::make(dec(amount), unit));
}
inline Value money(const char* amount) { return quantity(amount, Unit::Currency); }
inline Value tons(const char* amount) { return quantity(amount, Unit::Tonnage); }
// The fraction: pct("0.08") is 8%.
inline Value pct(const char* fraction) { return quantity(fraction, Unit::Percent); }
inline Value cplx(const char* re, const char* im) { return Value::complex(dec(re), dec(im)); }
inline Value dur(std::int32_t months, std::int32_t days, std::int64_t seconds) {
    return Value(Duration{months, days, seconds});
}
inline Date date(int y, int m, int d) { return *date_from_civil(y, m, d); }
inline TimeOfDay hms(int h, int m, int s = 0, int nanos = 0) {
    return *time_from_hms(h, m, s, nanos);
}
inline DateTime at(Date d, TimeOfDay t) { return DateTime{d, t}; }
inline DateTime datetime(int y, int mo, int d, int h, int mi, int s, int nanos = 0) {
    return at(date(y, mo, d), hms(h, mi, s, nanos));
}

inline Value i(std::int64_t v) { return Value(v); }
inline Value str(std::string s) { return Value::text(std::move(s)); }
inline Value chr(char32_t c) { return Value(Char{c}); }

inline constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
inline const Value INF = Value(Decimal::infinity());

// "array{T}", "column{name: T}", and any name with labelled parameters ("table{a: int}", a
// struct type).
inline Type array_of(Type element) { return Type::with_element("array", std::move(element)); }
inline Type labelled(std::string name, std::vector<std::pair<std::string, Type>> params) {
    TypeParams out;
    for (auto& [label, type] : params) out.push_back(TypeParam{label, std::move(type)});
    return Type::make(std::move(name), std::move(out));
}
inline Type column_type(std::string name, Type element) {
    return labelled("column", {{std::move(name), std::move(element)}});
}

inline Value int_array(std::initializer_list<std::int64_t> xs) {
    std::vector<Value> values;
    for (std::int64_t x : xs) values.emplace_back(x);
    return make_value(*Array::make(std::move(values), types::int_()));
}
inline Value int_matrix(std::initializer_list<std::initializer_list<std::int64_t>> rows) {
    std::vector<std::vector<Value>> out;
    for (const auto& row : rows) {
        out.emplace_back();
        for (std::int64_t x : row) out.back().emplace_back(x);
    }
    return make_value(*Matrix::make(types::int_(), std::move(out)));
}

inline Value column(std::string name, std::vector<Value> values, Type element) {
    return make_value(*Column::make(std::move(name), std::move(values), std::move(element)));
}
// A column typed after its first value.
inline Value column(std::string name, std::vector<Value> values) {
    Type element = type_of(values.at(0));
    return column(std::move(name), std::move(values), std::move(element));
}
inline Table table(std::vector<TableColumn> columns, std::vector<std::vector<Value>> data) {
    return *Table::make(std::move(columns), std::move(data));
}

inline std::string repeat(std::string_view piece, int count) {
    std::string out;
    for (int k = 0; k < count; ++k) out += piece;
    return out;
}

inline std::string date_text(Date d) {
    CivilDate c = civil_from_date(d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", c.year, c.month, c.day);
    return buf;
}

inline std::string time_text(TimeOfDay t) {
    char buf[40];
    if (t.nanos) {
        std::snprintf(buf, sizeof buf, "%02u:%02u:%02u+%uns", t.seconds / 3600, t.seconds / 60 % 60,
                      t.seconds % 60, t.nanos);
    } else {
        std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", t.seconds / 3600, t.seconds / 60 % 60,
                      t.seconds % 60);
    }
    return buf;
}

inline std::string list_text(const std::vector<Value>& values);

// "int 5", "decimal 3.5" (trailing zeros dropped), "currency 1.24", "complex 2+0i",
// "duration 1mo 10d 0s", "date 2024-02-29", "array{int} [2, 3]", ...
inline std::string plain(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Int: return std::to_string(v.as_int());
        case ValueKind::Decimal: return v.as_decimal().normalize().to_string();
        case ValueKind::Boolean: return v.as_bool() ? "true" : "false";
        case ValueKind::Text: return std::string(v.as_text());
        case ValueKind::Quantity: return v.as_quantity().amount.normalize().to_string();
        case ValueKind::Complex: {
            const Complex& c = v.as_complex();
            std::string im = c.im.normalize().to_string();
            return c.re.normalize().to_string() + (im[0] == '-' ? "" : "+") + im + "i";
        }
        case ValueKind::Duration: {
            const Duration& d = v.as_duration();
            return std::to_string(d.months) + "mo " + std::to_string(d.days) + "d " +
                   std::to_string(d.seconds) + "s";
        }
        case ValueKind::Date: return date_text(v.as_date());
        case ValueKind::Time: return time_text(v.as_time());
        case ValueKind::DateTime:
            return date_text(v.as_datetime().date) + " " + time_text(v.as_datetime().time);
        case ValueKind::Array: return list_text(v.as_array().values);
        case ValueKind::Column: return list_text(v.as_column().values);
        case ValueKind::Matrix: {
            std::string out = "[";
            for (std::size_t i = 0; i < v.as_matrix().rows.size(); ++i) {
                if (i) out += ", ";
                out += list_text(v.as_matrix().rows[i]);
            }
            return out + "]";
        }
        default: return "?";
    }
}

inline std::string list_text(const std::vector<Value>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += plain(values[i]);
    }
    return out + "]";
}

inline std::string show(const Value& v) { return type_of(v).display() + " " + plain(v); }

inline std::string show(const Result<Value>& r) {
    if (!r) return "error: " + r.error().message;
    return show(*r);
}

// "error: message @position", or "error: message" for an error without a position.
inline std::string error_text(const ExpressionError& e) {
    std::string out = "error: " + e.message;
    if (e.position) out += " @" + std::to_string(*e.position);
    return out;
}

// "canonical text : type", or the error text.
inline std::string result_text(const Result<Evaluated>& r) {
    if (!r) return error_text(r.error());
    return format_result(r->value) + " : " + r->type.display();
}

// A whole script through the driver.
inline std::string run(std::string_view source, const VariableMap& variables,
                       const FunctionMap& functions) {
    return result_text(run_script_with(source, variables, functions));
}

// The text a compiled program gives for `source`, run twice (the second run reuses the first's
// check), or a note naming the run that differs from `expected`.
inline std::string program_text(std::string_view source, const VariableMap& variables,
                                bool evaluate, const std::string& expected) {
    Result<std::shared_ptr<const Program>> program = Program::compile(source);
    if (!program) return error_text(program.error());
    for (const char* which : {"first", "second"}) {
        Result<Evaluated> r = (*program)->run(variables, evaluate);
        std::string text;
        if (!r) {
            text = error_text(r.error());
        } else {
            text = evaluate ? result_text(r) : r->type.display();
        }
        if (text != expected) return std::string("compiled program, ") + which + " run: " + text;
    }
    return expected;
}

// The script run over the built-ins: the text of its result, which a compiled program of the
// same source must give too, on its first run and on a run that reuses the first's check.
inline std::string run(std::string_view source, const VariableMap& variables = {}) {
    const std::string text = result_text(run_script_with(source, variables, FunctionMap()));
    return program_text(source, variables, true, text);
}

// The check-only walk: the type's display text, or the error text (a compiled program agrees).
inline std::string check(std::string_view source, const VariableMap& variables = {}) {
    Result<Type> r = check_script_with(source, variables, FunctionMap());
    const std::string text = r ? r->display() : error_text(r.error());
    return program_text(source, variables, false, text);
}

inline std::string check(std::string_view source, const VariableMap& variables,
                         const FunctionMap& functions) {
    Result<Type> r = check_script_with(source, variables, functions);
    if (!r) return error_text(r.error());
    return r->display();
}

// The built-in `name` from the shared table; a name that is not there fails the test.
inline const FunctionSpec& builtin(std::string_view name) {
    const auto it = FUNCTIONS().find(name);
    if (it == FUNCTIONS().end()) throw std::invalid_argument("no built-in " + std::string(name));
    return *it->second;
}

// A built-in's eager implementation called directly with values, as the evaluator would after
// the checker accepted the call; the run-time checks are what this reaches.
inline Result<Value> call(std::string_view name, std::vector<Value> args) {
    return builtin(name).implementation.eager(args);
}

// One row of a table of script cases.
struct ScriptCase {
    const char* source;
    const char* expected;
};

// The stack the deepest trees must fit in: 1 MiB. Unoptimised AddressSanitizer builds use about
// eight times the stack of a release build per call, so there the test allows them 16 MiB.
#if defined(__SANITIZE_ADDRESS__)
#define SUMRA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SUMRA_TEST_ASAN 1
#endif
#endif
#ifdef SUMRA_TEST_ASAN
inline constexpr std::size_t SMALL_STACK = 16 << 20;
#else
inline constexpr std::size_t SMALL_STACK = 1 << 20;
#endif

// Runs `body` on a thread with a SMALL_STACK stack.
template <class F>
inline void on_small_stack(F body) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) throw std::runtime_error("pthread_attr_init failed");
    if (pthread_attr_setstacksize(&attr, SMALL_STACK) != 0) {
        throw std::runtime_error("pthread_attr_setstacksize failed");
    }
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<F*>(arg))();
        return nullptr;
    };
    if (pthread_create(&thread, &attr, run, &body) != 0) {
        throw std::runtime_error("pthread_create failed");
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace sumra::test
