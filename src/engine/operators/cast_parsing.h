// Reading values from text for the text casts: numbers, booleans, dates, datetimes and times.
// Each reader takes the text as it should be read (callers trim first where they want to) and
// returns nothing for anything that is not of its form; the casts supply the messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/values/decimal.h"
#include "engine/values/value.h"

namespace sumra {

// An optional sign, digits and an optional fraction ("12", "-0.5", ".5", "+3.", but not "." or
// ""), read exactly: nothing when the digits do not fit a decimal. A text holding "e" or "E"
// is read in scientific notation instead ("1.5e3", "2E-2"), rounded to fit when needed.
std::optional<Decimal> parse_decimal_text(std::string_view text);

// An optional sign and ASCII digits that fit a signed 64-bit integer.
std::optional<std::int64_t> parse_int_text(std::string_view text);

// "true" or "false" in any letter case.
std::optional<bool> parse_boolean_text(std::string_view text);

// Year-month-day: "2024-03-15". The year has four digits; month and day one or two.
std::optional<Date> parse_date_text(std::string_view text);

// A date, "T" or a blank, and a time with seconds: "2024-03-15T10:30:00",
// "2024-03-15 10:30:00".
std::optional<DateTime> parse_datetime_text(std::string_view text);

// Hours, minutes and optional seconds: "10:30:15", "10:30". Each field has one or two digits;
// hours run to 23, minutes and seconds to 59. No fraction.
std::optional<TimeOfDay> parse_time_text(std::string_view text);

}  // namespace sumra
