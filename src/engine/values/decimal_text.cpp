/*
 * Converts between decimals and the texts of other number systems. plain_form rewrites exponent
 * notation as plain digits with the point moved, and parse_exact_exponent hands that text to
 * Decimal::parse_exact, which does the final checks. plain_double_text splits a double's shortest
 * scientific form into sign, digits and exponent, then places the point without an exponent.
 */
#include "engine/values/decimal_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace sumra {

namespace {

// The same reason texts that parse_exact gives, so either path fails with one wording.
constexpr const char TOO_MANY_DIGITS[] = "Invalid decimal: overflow from too many digits";
constexpr const char TOO_PRECISE[] = "Number has a high precision that can not be represented.";

// The plain form ("100", "0.0000001") of an exponent form ("1E+2", "1E-7", "1.50E-9", "0E-28"),
// for the exact parse to take; text without an exponent is returned as it is.
Result<std::string> plain_form(std::string_view text) {
    const std::size_t e = text.find_first_of("eE");
    if (e == std::string_view::npos) return std::string(text);
    std::string_view mantissa = text.substr(0, e);
    std::string_view exponent_text = text.substr(e + 1);
    std::string sign;
    if (!mantissa.empty() && (mantissa[0] == '-' || mantissa[0] == '+')) {
        if (mantissa[0] == '-') sign = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    std::int64_t places = 0;  // digits after the mantissa's point
    bool point = false;
    // A second "." is not accepted as a point and falls through to the unknown-character failure.
    for (const char c : mantissa) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits += c;
            if (point) ++places;
        } else {
            return ExpressionError("Invalid decimal: unknown character");
        }
    }
    if (digits.empty()) return ExpressionError("Invalid decimal: no digits found");
    if (!exponent_text.empty() && exponent_text[0] == '+') exponent_text.remove_prefix(1);
    std::int64_t exponent = 0;
    // An exponent too large for int64 is kept as "huge" rather than refused; only its sign matters
    // below.
    const auto [end, ec] = std::from_chars(exponent_text.data(),
                                           exponent_text.data() + exponent_text.size(), exponent);
    if (exponent_text.empty() || end != exponent_text.data() + exponent_text.size() ||
        (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        return ExpressionError("Invalid decimal: unknown character");
    }
    const bool huge = ec == std::errc::result_out_of_range;
    const bool upward = exponent_text[0] != '-';
    // Strips leading zeros but keeps at least one digit: "0050" becomes "50", "000" becomes "0".
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    // The value is digits * 10^shift.
    const std::int64_t shift = huge ? 0 : exponent - places;
    if (digits == "0") {
        // Zero keeps its scale as far as one can go.
        const std::int64_t scale =
            huge ? (upward ? 0 : 28) : std::clamp<std::int64_t>(-shift, 0, 28);
        return sign + (scale == 0 ? "0" : "0." + std::string(static_cast<std::size_t>(scale), '0'));
    }
    if (huge ? upward : shift >= 0) {
        // Up to 29 integer digits pass here; parse_exact then rejects any that exceed 96 bits.
        if (huge || static_cast<std::int64_t>(digits.size()) + shift > 29) {
            return ExpressionError(TOO_MANY_DIGITS);
        }
        return sign + digits + std::string(static_cast<std::size_t>(shift), '0');
    }
    if (huge) return ExpressionError(TOO_PRECISE);
    std::int64_t scale = -shift;
    // Drops trailing zeros that only push the scale past 28. "1.50E-27" has digits "150" at scale
    // 29 and becomes "15" at scale 28.
    while (scale > 28 && digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        --scale;
    }
    if (scale > 28) return ExpressionError(TOO_PRECISE);
    const auto fraction = static_cast<std::size_t>(scale);
    // Pads zeros so that one integer digit is left: for "1E-7", "1" becomes "00000001" and then
    // "0.0000001".
    if (digits.size() <= fraction) digits.insert(0, fraction - digits.size() + 1, '0');
    digits.insert(digits.size() - fraction, 1, '.');
    return sign + digits;
}

}  // namespace

Result<Decimal> parse_exact_exponent(std::string_view text) {
    TRY_ASSIGN(std::string plain, plain_form(text));
    return Decimal::parse_exact(plain);
}

std::string plain_double_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same double.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (ec != std::errc()) return "NaN";
    // "-d.ddde+XX": split into sign, significant digits and the exponent of the first digit.
    const std::string_view text(buf, static_cast<std::size_t>(end - buf));
    const std::size_t e = text.find('e');
    std::string digits;
    bool negative = false;
    for (char c : text.substr(0, e)) {
        if (c == '-') negative = true;
        if (c >= '0' && c <= '9') digits += c;
    }
    // The exponent of the first digit: 1.25e1 has digits "125" and exponent 1.
    const int exponent = std::stoi(std::string(text.substr(e + 1)));
    std::string out = negative ? "-" : "";
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        // The point falls among the digits: "125" with exponent 1 gives "12.5".
        out += digits.substr(0, static_cast<std::size_t>(exponent) + 1);
        out += '.';
        out += digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    return out;
}

}  // namespace sumra
