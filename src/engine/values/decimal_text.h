// Decimals to and from the texts of other number systems: exponent notation read exactly, and a
// binary double written out in plain notation.
#pragma once

#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/values/decimal.h"

namespace sumra {

// The decimal a text in plain or exponent notation stands for ("100", "1E+2", "1E-7",
// "1.50E-9", "0E-28"), exactly: the same digits with the point moved, so 1.50E-9 keeps its
// scale. Zeros that only stand for a scale beyond 28 places are dropped (the value does not
// change) and a zero keeps as much of its scale as fits. A value that still needs more places,
// or more than 29 integer digits, fails with the reason `Decimal::parse_exact` gives, as does
// text of any other shape.
Result<Decimal> parse_exact_exponent(std::string_view text);

// A double in plain decimal notation with the fewest digits that read back as the same double:
// 1e300 is "1" and three hundred zeros, 1e-7 is "0.0000001", never an exponent form. NaN is
// "NaN", the infinities "inf" and "-inf".
std::string plain_double_text(double v);

}  // namespace sumra
