// libFuzzer target over the small text languages inside the engine: the number masks, date and
// time patterns and duration templates of format(), and the casts from text to every type that
// has one. The first byte picks the language, the rest is the pattern or the text. Every input
// must end in a text, a value or an error: no crash, no hang, no unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/functions/format.h"
#include "engine/limits.h"
#include "engine/operators/cast_parsing.h"
#include "engine/operators/casts.h"
#include "engine/values/value.h"

namespace {

constexpr std::string_view CAST_TARGETS[] = {
    "int",      "decimal", "boolean", "date",    "datetime", "time",     "duration",
    "currency", "tonnage", "percent", "complex", "char",     "container"};

// Numbers and dates at the edges of their ranges, each under every pattern.
void format_all(std::string_view pattern, std::uint8_t mode) {
    using namespace sumra;
    switch (mode % 3) {
        case 0:
            for (const char* x : {"0", "-0.001", "1234.5", "79228162514264337593543950335",
                                  "-0.0000000000000000000000000001"}) {
                (void)format_number_text(*Decimal::parse_rounding(x), pattern);
            }
            break;
        case 1:
            (void)format_date_text(Date{0}, std::nullopt, pattern);
            (void)format_date_text(Date{-719162}, TimeOfDay{86399, 999'999'999}, pattern);
            (void)format_date_text(std::nullopt, TimeOfDay{3600, 5}, pattern);
            (void)format_date_text(Date{2932896}, TimeOfDay{0, 0}, pattern);
            break;
        default:
            (void)format_duration_text(Duration{0, 0, 0}, pattern);
            (void)format_duration_text(Duration{-14, 3, -3661}, pattern);
            (void)format_duration_text(Duration{INT32_MAX, INT32_MIN, INT64_MAX}, pattern);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sumra;
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const CallScope call;
    if (data[0] < 3) {
        format_all(text, data[0]);
        return 0;
    }
    // Every text cast, then the parsers beneath them.
    const Value input = Value::text(text);
    for (std::string_view target : CAST_TARGETS) {
        if (const CastRule* rule = resolve_cast(types::text(), target)) {
            auto converted = rule->convert(input);
            if (converted.ok() && type_of(*converted) != rule->result) __builtin_trap();
        }
    }
    (void)parse_decimal_text(text);
    (void)parse_int_text(text);
    (void)parse_boolean_text(text);
    (void)parse_date_text(text);
    (void)parse_datetime_text(text);
    (void)parse_time_text(text);
    return 0;
}
