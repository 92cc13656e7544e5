/*
 * Turns decimals, quantities, complex numbers and durations into display text. Most formatters
 * take the value's own to_string text, drop trailing fraction zeros with trim_fraction_zeros, and
 * group the integer digits with add_thousands_separators. Currency and tonnage skip the trim, so
 * their fixed places stay. Durations are split into calendar and clock parts, each part carrying
 * the sign of its whole.
 */
#include "engine/formatting.h"

#include <cstdint>

namespace sumra {

std::string add_thousands_separators(std::string_view number) {
    std::string_view integer = number;
    std::string_view fraction;
    bool has_fraction = false;
    // Only the first point splits the text; everything after it is passed through unchanged.
    if (auto dot = number.find('.'); dot != std::string_view::npos) {
        integer = number.substr(0, dot);
        fraction = number.substr(dot + 1);
        has_fraction = true;
    }
    std::string out;
    // Room for at most one comma per three characters, plus one spare.
    out.reserve(number.size() + number.size() / 3 + 1);
    if (!integer.empty() && integer[0] == '-') {
        out += '-';
        integer.remove_prefix(1);
    }
    for (std::size_t i = 0; i < integer.size(); ++i) {
        const std::size_t remaining = integer.size() - i;
        // A comma goes before a digit when the digits left, this one included, are a multiple of
        // three: for "1234567" that happens at i = 1 (6 left) and i = 4 (3 left), giving
        // "1,234,567".
        if (i > 0 && remaining % 3 == 0) out += ',';
        out += integer[i];
    }
    if (has_fraction) {
        out += '.';
        out.append(fraction);
    }
    return out;
}

namespace {

// Drops trailing fraction zeros and a bare trailing point; "0" when nothing else remains.
std::string trim_fraction_zeros(std::string text) {
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
        // A negative zero such as "-0.00" trims to "-0" and is printed as "0".
        if (text == "-0" || text.empty() || text == "-") text.assign(1, '0');
    }
    return text;
}

}  // namespace

std::string format_decimal(const Decimal& d) {
    if (d.is_infinite()) return d.is_negative() ? "-∞" : "∞";
    return add_thousands_separators(trim_fraction_zeros(d.to_string()));
}

std::string format_quantity(const Quantity& q) {
    switch (q.unit) {
        case Unit::Currency: {
            // The sign goes before the dollar and only the magnitude is formatted, giving "-$3.00"
            // rather than "$-3.00".
            std::string out = q.amount.is_negative() ? "-$" : "$";
            out += add_thousands_separators(q.amount.abs().to_string(2));
            return out;
        }
        case Unit::Tonnage: return add_thousands_separators(q.amount.to_string(3)) + " t";
        case Unit::Percent: {
            auto hundredfold = q.amount.mul(Decimal(100));
            if (hundredfold) return format_decimal(*hundredfold) + "%";
            // Only amounts beyond a hundredth of the range get here (so the integer part has
            // no leading zeros): shift the point two places in the text instead.
            std::string text = q.amount.to_string(q.amount.scale() + 2);
            const std::size_t dot = text.find('.');
            // Moves the point two digits right, so "12.3400" becomes "1234.00".
            text = text.substr(0, dot) + text.substr(dot + 1, 2) + "." + text.substr(dot + 3);
            return add_thousands_separators(trim_fraction_zeros(std::move(text))) + "%";
        }
    }
    return {};
}

std::string format_complex(const Decimal& re, const Decimal& im) {
    if (im.is_zero()) return format_decimal(re);
    std::string out;
    if (!re.is_zero()) {
        out = format_decimal(re);
        // The joining sign comes from the imaginary part, and its magnitude follows: re 3, im -4.5
        // gives "3-4.5i".
        out += im.is_negative() ? '-' : '+';
    } else if (im.is_negative()) {
        out += '-';
    }
    out += format_decimal(im.abs());
    out += 'i';
    return out;
}

namespace {

// The magnitude split, each part given the sign of the whole.
void append_part(std::string& out, std::int64_t value, std::string_view unit) {
    // Zero parts are left out, so a duration that is zero in every part falls through to "0s".
    if (value == 0) return;
    if (!out.empty()) out += ' ';
    out += std::to_string(value);
    out.append(unit);
}

}  // namespace

std::string format_duration(const Duration& d) {
    const std::int64_t months = d.months;
    const std::int64_t month_sign = months < 0 ? -1 : 1;
    const std::uint64_t month_mag = months < 0 ? std::uint64_t(-months) : std::uint64_t(months);

    const std::int64_t second_sign = d.seconds < 0 ? -1 : 1;
    // The magnitude of the smallest int64 does not fit an int64, so work unsigned.
    const std::uint64_t second_mag =
        d.seconds < 0 ? std::uint64_t(0) - std::uint64_t(d.seconds) : std::uint64_t(d.seconds);

    auto signed_part = [](std::uint64_t magnitude, std::int64_t sign) {
        // For seconds = -90 the magnitude 90 splits into 1 minute and 30 seconds, both negated,
        // giving "-1min -30s".
        return sign < 0 ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    };

    std::string out;
    append_part(out, signed_part(month_mag / 12, month_sign), "y");
    append_part(out, signed_part(month_mag % 12, month_sign), "mo");
    // Days are neither split nor converted; they keep their own sign.
    append_part(out, d.days, "d");
    append_part(out, signed_part(second_mag / 3600, second_sign), "h");
    append_part(out, signed_part((second_mag % 3600) / 60, second_sign), "min");
    append_part(out, signed_part(second_mag % 60, second_sign), "s");
    if (out.empty()) return "0s";
    return out;
}

}  // namespace sumra
