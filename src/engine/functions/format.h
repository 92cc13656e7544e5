// The three small pattern languages of format(value, pattern): spreadsheet-style number masks
// ("#,##0.00", "0.0%", "$#,##0.00 USD"), strftime-style date and time patterns ("%d.%m.%Y") and
// duration templates with named fields ("{hours}:{minutes:02d}"). Every function writes its
// text in one go or fails without output; the messages name the function "text()", as the user
// reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/values/decimal.h"
#include "engine/values/value.h"

namespace sumra {

// Digit counts and field widths above this are refused rather than padded out.
inline constexpr std::uint32_t MAX_FORMAT_WIDTH = 65535;

// A number mask taken apart: the text around it, and what the digits of the mask ask for.
struct NumberFormat {
    std::string prefix;
    std::string suffix;
    bool grouping = false;                  // the integer part holds ","
    std::uint32_t min_integer_digits = 0;   // "0"s in the integer part
    std::uint32_t min_fraction_digits = 0;  // "0"s after "."
    std::uint32_t max_fraction_digits = 0;  // "0"s and "#"s after "."
    bool percent = false;                   // the mask ends with "%"
};

// The mask is the first run of "#", "," and "0", an optional "." with at least one "#" or "0",
// and an optional "%"; what comes before it is the prefix, what follows the suffix (either may
// hold any characters, line breaks included). No mask, or one without digits (",.00"), fails
// with "Invalid number format \"…\".".
Result<NumberFormat> parse_number_format(std::string_view pattern);

// x under a parsed mask: a percent mask multiplies by 100 first; the sign is taken before
// rounding half away from zero to the maximum fraction digits; optional fraction digits that end
// in zeros are dropped. 1234.5 with "#,##0.00" is "1,234.50"; -0.001 with "0.00" is "-0.00".
Result<std::string> format_number(const Decimal& x, const NumberFormat& format);
Result<std::string> format_number_text(const Decimal& x, std::string_view pattern);

// A date, datetime or time under a strftime-style pattern with English names, whatever the
// process locale. A directive the value cannot satisfy ("%H" on a date, "%Y" on a time) and an
// unknown directive fail with a message naming it.
Result<std::string> format_date_text(std::optional<Date> date, std::optional<TimeOfDay> time,
                                     std::string_view pattern);

// A duration under a template of "{name}" and "{name:0Nd}" fields: months, days, hours,
// minutes and seconds (the last three from the magnitude of the seconds).
Result<std::string> format_duration_text(const Duration& d, std::string_view pattern);

}  // namespace sumra
