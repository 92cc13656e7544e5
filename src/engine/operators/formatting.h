// The canonical plain texts of values: numbers with thousands separators and no trailing zeros,
// currency and tonnage with their fixed places, percentages, complex numbers, durations, dates
// and times, and the collections built from them. No colour and no quotes around text: this is
// the text of a value wherever one is needed without a format pattern (the cast to text, the
// console renderer, look-up keys, Python's str()).
#pragma once

#include <string>
#include <string_view>

#include "engine/values/decimal.h"
#include "engine/values/value.h"

namespace sumra {

// "1234567" -> "1,234,567"; "-1234.5678" -> "-1,234.5678". The fraction is left alone.
std::string add_thousands_separators(std::string_view number);

// No trailing zeros, thousands separators, "∞" / "-∞" for the infinity sentinel:
// 1.50 -> "1.5", 1234.000 -> "1,234", -0.10 -> "-0.1".
std::string format_decimal(const Decimal& d);

// "$1,234.50", "-$3.00", "3.500 t", "8%", "12.5%".
std::string format_quantity(const Quantity& q);

// "3+4i", "3-4.5i", "2i", "-1i", and the real part alone when the imaginary part is zero.
std::string format_complex(const Decimal& re, const Decimal& im);

// "1y 2mo 3d 1h 30min", "-1min -30s", "0s".
std::string format_duration(const Duration& d);

// "2026-01-31": the year zero-padded to four digits.
std::string format_date(Date date);
// "2026-01-31 08:30:00": seconds always shown, the fraction never.
std::string format_datetime(const DateTime& datetime);
// "08:30" when the whole seconds make full minutes, else "08:30:15"; the fraction never shown.
std::string format_time(TimeOfDay time);
// "08:30:00": hours, minutes and seconds always, the fraction never.
std::string format_clock(TimeOfDay time);

// The canonical text of any value: "TRUE", "$1,234.50", "3.500 t", "8%", "1y 2mo 3d",
// "2026-01-31", "[1, 2]", "qty: [1, 2]", "Color::Red", "<closure (int) -> int>". Nested values
// use the same texts. Tables print as aligned lines ("item | qty", a rule, one line per row) or
// "(empty table)"; matrices as right-aligned rows in brackets followed by the element type.
//
// Table and matrix columns are as wide as their widest text in bytes, while padding counts
// characters, so a column holding non-ASCII text comes out wider than its widest entry but
// keeps equal character counts on every line. Padding and rule lines stop at 65,535 characters;
// a longer entry sticks out past the rest of its column.
std::string format_result(const Value& value);

// The start of format_result(value): formatting stops soon after the text passes `limit`
// bytes, so a long value costs no more than the part wanted (the rest may be cut anywhere).
std::string format_result_prefix(const Value& value, std::size_t limit);

}  // namespace sumra
