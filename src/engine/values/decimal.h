// Exact base-10 numbers: a sign, a 96-bit unsigned coefficient and a scale from 0 to 28.
// The value is ±coefficient / 10^scale. 1.5 and 1.50 are equal in value but differ in scale, and
// the scale is carried through arithmetic (it shows when converting to Python).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/error.h"

namespace sumra {

using u128 = unsigned __int128;

enum class RoundingMode : std::uint8_t {
    HalfEven,          // ties to the even neighbour (the default)
    HalfAwayFromZero,  // ties away from zero: 2.5 -> 3, -2.5 -> -3
    HalfTowardZero,    // ties toward zero: 2.5 -> 2, -2.5 -> -2
    TowardZero,        // truncate
    AwayFromZero,      // any discarded digit rounds the magnitude up
    Floor,             // toward minus infinity
    Ceiling,           // toward plus infinity
};

class Decimal {
public:
    static constexpr std::uint32_t MAX_SCALE = 28;
    // 2^96 - 1, the largest coefficient; at scale 0 this magnitude is the engine's infinity.
    static constexpr u128 MAX_COEFFICIENT = (u128(1) << 96) - 1;

    // Zero at scale 0.
    constexpr Decimal() : lo_(0), hi_(0), scale_(0), negative_(false) {}
    Decimal(std::int64_t v)  // scale 0
        : lo_(v < 0 ? 0 - std::uint64_t(v) : std::uint64_t(v)),
          hi_(0),
          scale_(0),
          negative_(v < 0) {}

    // From a coefficient (at most MAX_COEFFICIENT) and a scale (at most MAX_SCALE); returns
    // nothing when either is out of range. A zero coefficient is never negative.
    static std::optional<Decimal> from_parts(u128 coefficient, std::uint32_t scale, bool negative);
    // The same without the range check, for callers that already know the parts are in range.
    static Decimal from_parts_unchecked(u128 coefficient, std::uint32_t scale, bool negative);

    // The infinity sentinel: 79228162514264337593543950335 at scale 0.
    static Decimal infinity();

    // Text conversions.
    // Rounding conversion for number literals: an optional sign, digits with at most one ".",
    // no exponent. Digits beyond what fits (28 places, 96 bits) are dropped, the first dropped
    // digit rounding the magnitude up when it is 5 or more. Fails only when the integer part
    // does not fit, or the text is not of that shape.
    static std::optional<Decimal> parse_rounding(std::string_view text);
    // Scientific notation: a mantissa as for parse_rounding, then "e" or "E", an optional sign
    // and exponent digits. The result is rounded (half away from zero at the first dropped digit)
    // to fit; fails when the value's integer part does not fit or the exponent is unusable.
    static std::optional<Decimal> parse_scientific(std::string_view text);
    // Exact parse: an optional sign, digits with at most one "."; fails rather than rounds when
    // the digits do not fit. The error's message is the reason text, one of
    // "Invalid decimal: empty", "Invalid decimal: no digits found",
    // "Invalid decimal: two decimal points", "Invalid decimal: unknown character",
    // "Invalid decimal: overflow from too many digits",
    // "Number has a high precision that can not be represented.".
    static Result<Decimal> parse_exact(std::string_view text);

    // From a binary double, shortest round trip: the decimal whose digits are the fewest that
    // read back as the same double (0.1 gives exactly 0.1). Digits past 28 places are rounded
    // half to even. Fails for NaN, the infinities and magnitudes beyond the 96-bit range.
    static std::optional<Decimal> from_double(double v);

    // Parts.
    u128 coefficient() const { return (u128(hi_) << 64) | lo_; }
    std::uint32_t scale() const { return scale_; }
    bool is_negative() const { return negative_; }
    bool is_zero() const { return lo_ == 0 && hi_ == 0; }
    // Whether the magnitude is the infinity sentinel (coefficient 2^96 - 1 at scale 0).
    bool is_infinite() const;
    // Whether the value has no fractional part.
    bool is_integer() const;

    Decimal abs() const;
    Decimal operator-() const;

    // Comparison by numeric value, whatever the scales.
    friend bool operator==(const Decimal& a, const Decimal& b) { return a.compare(b) == 0; }
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
        return a.compare(b) <=> 0;
    }
    int compare(const Decimal& other) const;  // -1, 0 or 1

    // Arithmetic. A result beyond the 96-bit range at every scale is an error whose message is
    // "Addition overflowed", "Subtraction overflowed", "Multiplication overflowed",
    // "Division overflowed" or "Pow overflowed".
    Result<Decimal> add(const Decimal& b) const;
    Result<Decimal> sub(const Decimal& b) const;
    Result<Decimal> mul(const Decimal& b) const;
    // The exact quotient when it fits (at the smallest scale of at least
    // max(0, scale - b.scale) that holds it), otherwise rounded half to even to the most places
    // (at most 28) that fit. A zero divisor fails with "Cannot divide by zero.".
    Result<Decimal> div(const Decimal& b) const;
    // Truncated remainder: the sign is the dividend's (7.5 % 2 is 1.5, -7 % 3 is -1). A zero
    // divisor fails with "Cannot divide by zero.".
    Result<Decimal> rem(const Decimal& b) const;

    // Rounding to `places` decimal places (no change when the scale is already at most that).
    Decimal round_dp(std::uint32_t places, RoundingMode mode = RoundingMode::HalfEven) const;
    Decimal floor() const;  // toward minus infinity, scale 0
    Decimal ceil() const;   // toward plus infinity, scale 0
    Decimal trunc() const;  // toward zero, scale 0
    Decimal fract() const;  // the value minus its truncation, keeping the scale and the sign

    // Square root; nothing for a negative value. Correct to the last of 28 significant places
    // that fit.
    std::optional<Decimal> sqrt() const;
    // e^x and the natural logarithm, to about 28 significant digits. exp fails with
    // "Pow overflowed" when the result leaves the range; ln of zero or a negative value fails
    // with "The logarithm is only defined for positive numbers.".
    Result<Decimal> exp() const;
    Result<Decimal> ln() const;
    // this ^ exponent. Exponent 0 gives 1; base 1 gives 1; exponent 1 gives the base. A whole
    // exponent (2.0 counts as whole) multiplies repeatedly with the multiplication rule; a
    // negative whole exponent gives the reciprocal (0 to a negative power fails with "Cannot
    // divide by zero."). A fractional exponent with a positive base gives exp(exponent * ln(base));
    // 0 to a positive fractional power is 0; a negative base with a fractional exponent fails with
    // "A negative number has no real power with a fractional exponent.". Overflow fails with
    // "Pow overflowed".
    Result<Decimal> pow(const Decimal& exponent) const;

    // The same value with trailing zeros removed from the coefficient (1.500 -> 1.5, 100 -> 100).
    Decimal normalize() const;
    // With the scale raised to `scale` (at most 28) when that fits; unchanged otherwise.
    Decimal rescale_up(std::uint32_t scale) const;

    // The value as an int64 when it is whole and fits.
    std::optional<std::int64_t> to_int64() const;
    double to_double() const;

    // "-" when negative, the integer digits (at least one), then "." and exactly `scale` digits
    // when the scale is above zero. 1.50 -> "1.50".
    std::string to_string() const;
    // Exactly `precision` fractional digits: surplus digits are cut without rounding, missing
    // ones filled with zeros. 1.239 with precision 2 -> "1.23".
    std::string to_string(std::uint32_t precision) const;

    // A hash of the value (equal values hash alike, whatever their scales).
    std::size_t hash() const;

private:
    std::uint64_t lo_;
    std::uint32_t hi_;
    std::uint8_t scale_;
    bool negative_;
};

static_assert(sizeof(Decimal) == 16);

}  // namespace sumra
