// The canonical plain texts of values: numbers with thousands separators and no trailing zeros,
// currency and tonnage with their fixed places, percentages, complex numbers and durations.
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

}  // namespace sumra
