// Decimals to and from Python objects.
#pragma once

#include <pybind11/pybind11.h>

#include "engine/values/decimal.h"

namespace sumra::py {

// A decimal.Decimal (exactly, in exponent form too: "1E-7", "1E+2"), an int whose magnitude fits
// 96 bits (exactly), anything with a float conversion (shortest round trip), or a str (exact
// parse); a value that does not fit exactly, and anything else, raises SumraError.
Decimal py_any_to_decimal(pybind11::handle obj);

// A decimal.Decimal built from the decimal's text output, so the scale survives (1.50 stays
// Decimal("1.50")).
pybind11::object decimal_to_py(const Decimal& d);

}  // namespace sumra::py
