/*
 * Reads values from text for the text casts. Dates and times go through Scanner, a cursor over
 * ASCII fields: scan_date and scan_time read fields with digit-count limits and fixed separators,
 * and each public reader then requires the scanner to be at the end, so trailing text fails.
 * Numbers go through split_number, which checks the sign-digits-point shape, and canonical_number,
 * which rebuilds a normalized text for the Decimal parsers; a text with an exponent takes
 * parse_scientific_text instead. Integers are accumulated unsigned with an overflow check before
 * each step.
 */
#include "engine/operators/cast_parsing.h"

#include <string>

#include "engine/text/ascii.h"
#include "engine/text/unicode.h"
#include "engine/time/calendar.h"

namespace sumra {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A left-to-right reader over ASCII fields.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    // True only once every byte has been consumed; the public readers use it to reject anything
    // after the value.
    bool at_end() const { return pos_ == text_.size(); }

    // Consumes a byte only when it matches, so a failed accept leaves the position where it was.
    bool accept(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Between `min_digits` and `max_digits` ASCII digits, as many as there are up to the maximum.
    std::optional<std::int64_t> digits(std::size_t min_digits, std::size_t max_digits) {
        // Reads greedily up to max_digits, and with the limits used here (at most four digits) the
        // value cannot overflow; digits(1, 2) on "123" reads 12 and leaves "3" for the following
        // separator check to reject.
        std::int64_t value = 0;
        std::size_t count = 0;
        while (count < max_digits && pos_ < text_.size() && is_ascii_digit(text_[pos_])) {
            value = value * 10 + (text_[pos_] - '0');
            ++pos_;
            ++count;
        }
        if (count < min_digits) return std::nullopt;
        return value;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// A four-digit year, then month and day of one or two digits, separated by "-": "2024-3-5" is read
// as well as "2024-03-05". Month and day reach date_from_civil without any range check here.
std::optional<Date> scan_date(Scanner& s) {
    const auto year = s.digits(4, 4);
    if (!year || !s.accept('-')) return std::nullopt;
    const auto month = s.digits(1, 2);
    if (!month || !s.accept('-')) return std::nullopt;
    const auto day = s.digits(1, 2);
    if (!day) return std::nullopt;
    return date_from_civil(*year, *month, *day);
}

// Hours and minutes, then seconds when `seconds` is true.
std::optional<TimeOfDay> scan_time(Scanner& s, bool seconds) {
    // With `seconds` false, a text that still has ":ss" after the minutes leaves the scanner short
    // of the end, which the callers reject.
    const auto hours = s.digits(1, 2);
    if (!hours || !s.accept(':')) return std::nullopt;
    const auto minutes = s.digits(1, 2);
    if (!minutes) return std::nullopt;
    std::int64_t secs = 0;
    if (seconds) {
        if (!s.accept(':')) return std::nullopt;
        const auto read = s.digits(1, 2);
        if (!read) return std::nullopt;
        secs = *read;
    }
    return time_from_hms(*hours, *minutes, secs);
}

// The parts of a number text: sign, integer digits, fraction digits (without the point).
struct NumberParts {
    bool negative = false;
    std::string_view integer;
    std::string_view fraction;
};

// An optional sign, then digits with at most one ".", at least one digit in all; nothing else.
std::optional<NumberParts> split_number(std::string_view text) {
    // For example "-007.50" gives negative, integer "007" and fraction "50"; "5." has an empty
    // fraction and ".5" an empty integer; "." and "" fail the final check, as does "1.2.3", whose
    // second point stops the scan short of the end.
    NumberParts parts;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        parts.negative = text[i] == '-';
        ++i;
    }
    const std::size_t integer_start = i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
    parts.integer = text.substr(integer_start, i - integer_start);
    if (i < text.size() && text[i] == '.') {
        ++i;
        const std::size_t fraction_start = i;
        while (i < text.size() && is_ascii_digit(text[i])) ++i;
        parts.fraction = text.substr(fraction_start, i - fraction_start);
    }
    if (i != text.size() || (parts.integer.empty() && parts.fraction.empty())) return std::nullopt;
    return parts;
}

// "-12.50" style: a "-" only when negative, leading zeros of the integer part dropped (keeping
// one digit), the fraction as given or with its trailing zeros dropped.
std::string canonical_number(const NumberParts& parts, bool drop_fraction_zeros) {
    // Leading zeros go but one digit stays: "007" becomes "7" and "000" becomes "0". An empty
    // integer part is written as "0", so ".5" becomes "0.5"; the sign is kept even for zero, so
    // "-0" stays "-0".
    std::string_view integer = parts.integer;
    while (integer.size() > 1 && integer[0] == '0') integer.remove_prefix(1);
    std::string_view fraction = parts.fraction;
    // With dropping on, "1.500" becomes "1.5" and "2.000" becomes "2", the point going with the
    // last zero.
    if (drop_fraction_zeros) {
        while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    }
    std::string out;
    out.reserve(integer.size() + fraction.size() + 3);
    if (parts.negative) out += '-';
    if (integer.empty()) {
        out += '0';
    } else {
        out.append(integer);
    }
    if (!fraction.empty()) {
        out += '.';
        out.append(fraction);
    }
    return out;
}

std::optional<Decimal> parse_scientific_text(std::string_view text) {
    // Reached only when an "e" or "E" is present: the part before the first one must have the
    // plain number shape, and the part after it an optional sign and at least one digit; a second
    // "e" lands in the exponent and fails the digit check.
    const std::size_t e = text.find_first_of("eE");
    const auto mantissa = split_number(text.substr(0, e));
    if (!mantissa) return std::nullopt;
    std::string_view exponent = text.substr(e + 1);
    bool exponent_negative = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
        exponent_negative = exponent[0] == '-';
        exponent.remove_prefix(1);
    }
    if (exponent.empty()) return std::nullopt;
    for (char c : exponent) {
        if (!is_ascii_digit(c)) return std::nullopt;
    }
    while (exponent.size() > 1 && exponent[0] == '0') exponent.remove_prefix(1);
    std::string canonical = canonical_number(*mantissa, false);
    canonical += exponent_negative ? "e-" : "e";
    canonical.append(exponent);
    return Decimal::parse_scientific(canonical);
}

}  // namespace

std::optional<Decimal> parse_decimal_text(std::string_view text) {
    // Any "e" or "E" sends the whole text to the scientific reader, so such a text never reaches
    // parse_exact.
    if (text.find_first_of("eE") != std::string_view::npos) return parse_scientific_text(text);
    const auto parts = split_number(text);
    if (!parts) return std::nullopt;
    // Keep the written scale when it fits; trailing fraction zeros change no value, so drop
    // them before giving up on a text such as "1.000000000000000000000000000000".
    if (auto exact = Decimal::parse_exact(canonical_number(*parts, false))) return *exact;
    if (auto exact = Decimal::parse_exact(canonical_number(*parts, true))) return *exact;
    return std::nullopt;
}

std::optional<std::int64_t> parse_int_text(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // A lone sign or an empty text has no digits and fails here.
    if (i == text.size()) return std::nullopt;
    // Accumulate the magnitude unsigned: the smallest int64 has no positive counterpart.
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (!is_ascii_digit(text[i])) return std::nullopt;
        const std::uint64_t digit = std::uint64_t(text[i] - '0');
        // Checks before multiplying: magnitude * 10 + digit exceeds the limit exactly when
        // magnitude > (limit - digit) / 10 in integer division. With the negative limit of 2^63,
        // "-9223372036854775808" passes, while the positive "9223372036854775808" fails at its
        // last digit.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // The negation is done in unsigned arithmetic, which wraps modulo 2^64, so a magnitude of 2^63
    // becomes the bit pattern of the smallest int64 with no signed overflow.
    if (negative) return static_cast<std::int64_t>(std::uint64_t(0) - magnitude);
    return static_cast<std::int64_t>(magnitude);
}

std::optional<bool> parse_boolean_text(std::string_view text) {
    // The comparison folds ASCII case only; "TRUE" and "tRuE" both match.
    if (ascii_equal_ignoring_case(text, "true")) return true;
    if (ascii_equal_ignoring_case(text, "false")) return false;
    return std::nullopt;
}

std::optional<Date> parse_date_text(std::string_view text) {
    Scanner s(text);
    auto date = scan_date(s);
    if (!date || !s.at_end()) return std::nullopt;
    return date;
}

std::optional<DateTime> parse_datetime_text(std::string_view text) {
    // Tries "T" first and then a blank, each with a fresh scanner from the start; seconds are
    // required in either form, so "2024-03-15T10:30" fails both.
    for (char separator : {'T', ' '}) {
        Scanner s(text);
        auto date = scan_date(s);
        if (!date || !s.accept(separator)) continue;
        auto time = scan_time(s, true);
        if (time && s.at_end()) return DateTime{*date, *time};
    }
    return std::nullopt;
}

std::optional<TimeOfDay> parse_time_text(std::string_view text) {
    // Tries with seconds first, then without, each from the start: "10:30:15" passes the first
    // try, "10:30" fails it at the missing ":" and passes the second, and "10:30:" passes neither.
    for (bool seconds : {true, false}) {
        Scanner s(text);
        auto time = scan_time(s, seconds);
        if (time && s.at_end()) return time;
    }
    return std::nullopt;
}

}  // namespace sumra
