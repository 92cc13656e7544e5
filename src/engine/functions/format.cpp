// format(value, pattern): numbers and quantities under a number mask, dates and times under a
// strftime-style pattern, durations under a template of named fields. All three languages are
// read by hand in one pass; names are English whatever the process locale.
#include "engine/functions/format.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/functions/candidates.h"
#include "engine/functions/registry.h"
#include "engine/limits.h"
#include "engine/operators/formatting.h"
#include "engine/text/quote.h"
#include "engine/text/unicode.h"
#include "engine/time/calendar.h"
#include "engine/time/date_parts.h"

namespace sumra {

namespace {

// Raised by the date and duration writers while they build and by format_value_impl at the end,
// whenever the text grows past the text limit.
ExpressionError too_long() { return ExpressionError(text_too_long_message("text")); }

// ---- Number masks ----

ExpressionError invalid_number_format(std::string_view pattern) {
    return ExpressionError("Invalid number format " + quote_text(pattern) + ".");
}

// A comma belongs only to the integer part and turns on grouping; the fraction part accepts only
// '#' and '0'.
bool is_integer_mask_char(char c) { return c == '#' || c == ',' || c == '0'; }
bool is_fraction_mask_char(char c) { return c == '#' || c == '0'; }

}  // namespace

// For "$#,##0.00 USD": start is 1, so the prefix is "$"; the integer mask "#,##0" runs to the dot
// at 6; the fraction "00" runs from 7 to 9; the suffix is " USD". That gives grouping on, one
// minimum integer digit, and two minimum and two maximum fraction digits.
Result<NumberFormat> parse_number_format(std::string_view pattern) {
    // The mask starts at the first character that can begin one, so the prefix is as short as
    // it can be; each part of the mask then takes all it can.
    const std::size_t start = pattern.find_first_of("#,0");
    if (start == std::string_view::npos) return invalid_number_format(pattern);
    std::size_t end = start;
    while (end < pattern.size() && is_integer_mask_char(pattern[end])) ++end;
    const std::string_view integer = pattern.substr(start, end - start);
    std::string_view fraction;
    // A dot counts only when a fraction mask character follows it; in "0." the dot stays in the
    // suffix.
    if (end + 1 < pattern.size() && pattern[end] == '.' &&
        is_fraction_mask_char(pattern[end + 1])) {
        std::size_t stop = end + 1;
        while (stop < pattern.size() && is_fraction_mask_char(pattern[stop])) ++stop;
        fraction = pattern.substr(end + 1, stop - end - 1);
        end = stop;
    }
    NumberFormat format;
    // Only a '%' directly after the mask scales by 100 and is written by format_number; a '%'
    // further on is plain suffix text.
    if (end < pattern.size() && pattern[end] == '%') {
        format.percent = true;
        ++end;
    }
    // The integer part is never empty, because it starts at a mask character, but one made only of
    // commas, such as ",,", has no digit positions.
    if (integer.find_first_not_of(',') == std::string_view::npos) {
        return invalid_number_format(pattern);
    }
    const auto zeros = static_cast<std::size_t>(std::count(integer.begin(), integer.end(), '0'));
    // Only the '0's of the integer part are counted, because each writes a digit; every character
    // of the fraction part may write one.
    if (zeros > MAX_FORMAT_WIDTH || fraction.size() > MAX_FORMAT_WIDTH) {
        return ExpressionError("text() supports at most 65,535 digits in a number format.");
    }
    format.prefix = pattern.substr(0, start);
    format.suffix = pattern.substr(end);
    format.grouping = integer.find(',') != std::string_view::npos;
    format.min_integer_digits = static_cast<std::uint32_t>(zeros);
    format.min_fraction_digits =
        static_cast<std::uint32_t>(std::count(fraction.begin(), fraction.end(), '0'));
    format.max_fraction_digits = static_cast<std::uint32_t>(fraction.size());
    return format;
}

// With the "$#,##0.00 USD" format and 1234.5, the integer digits "1234" are grouped to "1,234" and
// the fraction "5" is padded to "50". The two trailing '0' positions keep it, and the result is
// "$1,234.50 USD".
Result<std::string> format_number(const Decimal& value, const NumberFormat& format) {
    Decimal x = value;
    if (format.percent) {
        TRY_ASSIGN(x, x.mul(Decimal(100)));
    }
    const bool negative = x.is_negative();
    // The magnitude is rounded so that the sign can be written on its own. The rounding scale is
    // capped at Decimal::MAX_SCALE, and any further fraction positions are filled with zeros by
    // the resize below.
    const Decimal rounded = x.abs().round_dp(
        std::min(format.max_fraction_digits, Decimal::MAX_SCALE), RoundingMode::HalfAwayFromZero);
    const std::string digits = rounded.to_string();
    const std::size_t dot = digits.find('.');
    std::string integer = digits.substr(0, dot);
    std::string fraction = dot == std::string::npos ? std::string() : digits.substr(dot + 1);
    // resize pads the fraction with zeros, or cuts it down, to exactly one digit per fraction mask
    // character.
    fraction.resize(format.max_fraction_digits, '0');
    if (integer.size() < format.min_integer_digits) {
        integer.insert(0, format.min_integer_digits - integer.size(), '0');
    }
    if (format.grouping) integer = add_thousands_separators(integer);
    // Trailing zeros are dropped only from the '#' positions: under "0.0#", 2.50 gives "2.5" and 2
    // gives "2.0".
    while (fraction.size() > format.min_fraction_digits && fraction.back() == '0') {
        fraction.pop_back();
    }

    std::string out;
    // The 3 leaves room for the minus sign, the point and the percent sign.
    out.reserve(format.prefix.size() + integer.size() + fraction.size() + format.suffix.size() + 3);
    out += format.prefix;
    // The sign comes after the prefix, so -5 under "$0" is "$-5".
    if (negative) out += '-';
    out += integer;
    if (!fraction.empty()) {
        out += '.';
        out += fraction;
    }
    if (format.percent) out += '%';
    out += format.suffix;
    return out;
}

Result<std::string> format_number_text(const Decimal& x, std::string_view pattern) {
    TRY_ASSIGN(const NumberFormat format, parse_number_format(pattern));
    return format_number(x, format);
}

// ---- Date and time patterns ----

namespace {

// The value being written and the calendar facts the directives read from its date.
struct Moment {
    std::optional<Date> date;
    std::optional<TimeOfDay> time;
    CivilDate civil;
    // Sunday is 7 here, so a Sunday-based count is weekday % 7.
    std::uint32_t weekday = 1;      // ISO: 1 = Monday ... 7 = Sunday
    std::uint32_t day_of_year = 1;  // 1 to 366
};

Moment moment_of(std::optional<Date> date, std::optional<TimeOfDay> time) {
    // Without a date, civil keeps its default and weekday and day of year stay 1; directives that
    // read them are rejected before they run.
    Moment m{date, time, {}, 1, 1};
    if (date) {
        m.civil = civil_from_date(*date);
        m.weekday = iso_weekday(*date);
        // The day of the year counts days since the 1st of January of the date's own year, plus
        // one.
        m.day_of_year =
            static_cast<std::uint32_t>(date->days - date_from_civil(m.civil.year, 1, 1)->days + 1);
    }
    return m;
}

// The year of the ISO week: the year of the Thursday in the date's week.
std::int32_t iso_year(const Moment& m) {
    // Stepping to the Thursday of the same ISO week: Monday 2024-12-30 (weekday 1) moves 3 days to
    // Thursday 2025-01-02, so its ISO year is 2025.
    return civil_from_date(Date{m.date->days + 4 - static_cast<std::int32_t>(m.weekday)}).year;
}

// Padding flags after "%": "-" none, "_" blanks, "0" zeros; "^" writes the result in capitals.
bool is_flag(char c) { return c == '-' || c == '_' || c == '0' || c == '^'; }

// The flag overrides the pad the directive asks for: day 5 under %e gives " 5", under %-e gives
// "5" and under %0e gives "05".
void append_number(std::string& out, std::int64_t value, std::size_t width, char pad, char flag) {
    if (flag == '-') width = 0;
    if (flag == '_') pad = ' ';
    if (flag == '0') pad = '0';
    const std::string digits = std::to_string(value);
    if (digits.size() < width) out.append(width - digits.size(), pad);
    out += digits;
}

// The name is cut to `length` bytes (npos keeps it whole), and '^' capitalises only the ASCII
// letters just appended.
void append_name(std::string& out, std::string_view name, std::size_t length, char flag) {
    const std::size_t start = out.size();
    out.append(name.substr(0, length));
    if (flag == '^') {
        for (std::size_t i = start; i < out.size(); ++i) {
            if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
        }
    }
}

// These lists decide whether a directive needs a date or a time; 'c' is in neither list and is
// tested on its own because it needs both.
constexpr std::string_view DATE_DIRECTIVES = "aAbBCdDeFgGhjmuUVwWxyY";
constexpr std::string_view TIME_DIRECTIVES = "HIMprRSTX";

// A directive of 0 stands for a missing or non-ASCII character, so it is never among them and ends
// as an unknown directive.
bool is_among(std::string_view directives, char directive) {
    return directive != 0 && directives.find(directive) != std::string_view::npos;
}

// Declared ahead because write_directive writes composite directives by calling format_into on
// their expansions.
Status format_into(std::string& out, const Moment& m, std::string_view pattern);

// The composite directives, written through their expansions.
std::string_view expansion(char directive) {
    // The expansions use only simple directives, so the recursion through format_into goes one
    // level deep.
    switch (directive) {
        case 'c': return "%a %b %e %H:%M:%S %Y";
        case 'D':
        case 'x': return "%m/%d/%y";
        case 'F': return "%Y-%m-%d";
        case 'R': return "%H:%M";
        case 'r': return "%I:%M:%S %p";
        case 'T':
        case 'X': return "%H:%M:%S";
        default: return {};
    }
}

Status write_directive(std::string& out, const Moment& m, char directive, char flag,
                       std::string_view spelled) {
    // The zone directives are rejected first, with their own message, so they are never reported
    // as unknown.
    if (directive == 'z' || directive == 'Z') {
        return ExpressionError("text() can't use " + quote_text(spelled) +
                               ": dates and times carry no time zone.");
    }
    const bool needs_date = directive == 'c' || is_among(DATE_DIRECTIVES, directive);
    const bool needs_time = directive == 'c' || is_among(TIME_DIRECTIVES, directive);
    // %n, %t and %% need neither a date nor a time, so they work on any value.
    if (!needs_date && !needs_time && !is_among("nt%", directive)) {
        return ExpressionError("text()'s format has an unknown directive " + quote_text(spelled) +
                               ".");
    }
    if (needs_date && !m.date) {
        return ExpressionError("text() can't use " + quote_text(spelled) +
                               " on a time, which has no date.");
    }
    if (needs_time && !m.time) {
        return ExpressionError("text() can't use " + quote_text(spelled) +
                               " on a date, which has no time of day.");
    }
    // The inner pattern carries no flags, so on a composite only '^' has an effect: the whole
    // expansion is capitalised afterwards, and "%^c" writes "MON" and "JAN".
    if (const std::string_view parts = expansion(directive); !parts.empty()) {
        const std::size_t start = out.size();
        TRY(format_into(out, m, parts));
        if (flag == '^') {
            std::string tail = out.substr(start);
            out.resize(start);
            append_name(out, tail, tail.size(), flag);
        }
        return {};
    }
    const CivilDate& c = m.civil;
    // Without a time, seconds stays 0, and only directives that need no time get this far.
    const std::uint32_t seconds = m.time ? m.time->seconds : 0;
    const std::int64_t hour = seconds / 3600;
    switch (directive) {
        case 'a': append_name(out, weekday_name(m.weekday), 3, flag); break;
        case 'A': append_name(out, weekday_name(m.weekday), std::string_view::npos, flag); break;
        case 'b':
        case 'h': append_name(out, month_name(c.month), 3, flag); break;
        case 'B': append_name(out, month_name(c.month), std::string_view::npos, flag); break;
        case 'C': append_number(out, c.year / 100, 2, '0', flag); break;
        case 'd': append_number(out, c.day, 2, '0', flag); break;
        case 'e': append_number(out, c.day, 2, ' ', flag); break;
        case 'g': append_number(out, iso_year(m) % 100, 2, '0', flag); break;
        case 'G': append_number(out, iso_year(m), 4, '0', flag); break;
        case 'j': append_number(out, m.day_of_year, 3, '0', flag); break;
        case 'm': append_number(out, c.month, 2, '0', flag); break;
        case 'u': append_number(out, m.weekday, 1, '0', flag); break;
        // ISO Sunday is 7, and 7 % 7 makes it day 0 of a Sunday-based week.
        case 'w': append_number(out, m.weekday % 7, 1, '0', flag); break;
        case 'U':
            // Weeks start on Sunday, and days before the first Sunday are week 0: when the 1st of
            // January is a Sunday it is in week (0+7-0)/7 = 1, and when it is a Monday, week
            // (0+7-1)/7 = 0.
            append_number(out, (m.day_of_year - 1 + 7 - m.weekday % 7) / 7, 2, '0', flag);
            break;
        case 'W':
            // The same count with Monday as the first day: weekday - 1 is the number of days since
            // Monday.
            append_number(out, (m.day_of_year - 1 + 7 - (m.weekday - 1)) / 7, 2, '0', flag);
            break;
        case 'V': append_number(out, iso_week(*m.date), 2, '0', flag); break;
        case 'y': append_number(out, c.year % 100, 2, '0', flag); break;
        case 'Y': append_number(out, c.year, 4, '0', flag); break;
        case 'H': append_number(out, hour, 2, '0', flag); break;
        // Hours 0 and 12 both show as 12 on the twelve-hour clock.
        case 'I': append_number(out, hour % 12 == 0 ? 12 : hour % 12, 2, '0', flag); break;
        case 'M': append_number(out, seconds / 60 % 60, 2, '0', flag); break;
        // A leap second is held as a fraction of a second or more: it shows as second 60.
        case 'S':
            append_number(out, seconds % 60 + (m.time->nanos >= 1'000'000'000u ? 1 : 0), 2, '0',
                          flag);
            break;
        case 'p': append_name(out, hour < 12 ? "AM" : "PM", 2, flag); break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        // Only '%' reaches this case, since the checks above reject every other unlisted
        // directive.
        default: out += '%'; break;
    }
    return {};
}

// Copies the text between directives unchanged and writes each directive in turn. "%_d" on day 5
// writes " 5". A '%' at the very end has no directive, so it is reported as an unknown directive
// "%".
Status format_into(std::string& out, const Moment& m, std::string_view pattern) {
    std::size_t i = 0;
    while (i < pattern.size()) {
        const std::size_t percent = pattern.find('%', i);
        if (percent == std::string_view::npos) {
            out.append(pattern.substr(i));
            break;
        }
        out.append(pattern.substr(i, percent - i));
        std::size_t k = percent + 1;
        char flag = 0;
        // A flag is taken only when a character follows it, so a trailing "%-" reads '-' as the
        // directive and reports it as unknown.
        if (k < pattern.size() && is_flag(pattern[k]) && k + 1 < pattern.size()) {
            flag = pattern[k++];
        }
        // The directive is one character; a non-ASCII one is named whole in the message.
        const std::size_t length = k < pattern.size() ? unicode::decode_utf8(pattern, k).length : 0;
        const char directive =
            length == 1 && static_cast<unsigned char>(pattern[k]) < 0x80 ? pattern[k] : 0;
        TRY(write_directive(out, m, directive, flag,
                            pattern.substr(percent, k + length - percent)));
        // The length is checked after each directive, so a pattern full of long names stops as
        // soon as the text is too long.
        if (!text_fits(out.size())) return too_long();
        i = k + length;
    }
    return {};
}

}  // namespace

Result<std::string> format_date_text(std::optional<Date> date, std::optional<TimeOfDay> time,
                                     std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 16);
    TRY(format_into(out, moment_of(date, time), pattern));
    return out;
}

// ---- Duration templates ----

namespace {

// A "{name}" or "{name:0Nd}" field: the name is one or more word characters, N one or more
// decimal digits.
struct DurationField {
    std::string_view name;
    std::string_view width;  // N, empty for "{name}"
    std::size_t end = 0;     // just past the closing brace
};

// Steps over whole UTF-8 characters and returns the position of the first one `keep` rejects, or
// the end of the text.
std::size_t skip_while(std::string_view text, std::size_t i, bool (*keep)(char32_t)) {
    while (i < text.size()) {
        const auto [c, length] = unicode::decode_utf8(text, i);
        if (!keep(c)) break;
        i += length;
    }
    return i;
}

bool is_digit(char32_t c) { return unicode::is_decimal_digit(c); }
bool is_word(char32_t c) { return unicode::is_word_character(c); }

// The field starting at the "{" at `open`, or nothing when the text there is not one (it is then
// copied like any other text).
std::optional<DurationField> match_field(std::string_view pattern, std::size_t open) {
    // For "{minutes:02d}" the name is "minutes", the width is "2" and end is just past '}'. An
    // empty name, or a name that runs to the end of the text, makes no field.
    const std::size_t name_end = skip_while(pattern, open + 1, is_word);
    if (name_end == open + 1 || name_end >= pattern.size()) return std::nullopt;
    DurationField field{pattern.substr(open + 1, name_end - open - 1), {}, 0};
    if (pattern[name_end] == '}') {
        field.end = name_end + 1;
        return field;
    }
    // The '0' is a fixed part of the syntax, not a digit of the width; "{m:2d}" is not a field and
    // is copied as text.
    if (pattern.substr(name_end, 2) != ":0") return std::nullopt;
    const std::size_t width_start = name_end + 2;
    const std::size_t width_end = skip_while(pattern, width_start, is_digit);
    if (width_end == width_start || pattern.substr(width_end, 2) != "d}") return std::nullopt;
    field.width = pattern.substr(width_start, width_end - width_start);
    field.end = width_end + 2;
    return field;
}

}  // namespace

// For 3725 seconds and "{hours}:{minutes:02d}": 3725 / 3600 gives hours 1; 3725 % 3600 is 125, and
// 125 / 60 gives minutes 2, padded to "02". The result is "1:02".
Result<std::string> format_duration_text(const Duration& d, std::string_view pattern) {
    const auto invalid = [&] {
        return ExpressionError("Invalid duration format " + quote_text(pattern) + ".");
    };
    // The sign of the seconds is not shown; the magnitude of the smallest int64 needs 64 bits.
    const std::uint64_t seconds =
        d.seconds < 0 ? std::uint64_t(0) - std::uint64_t(d.seconds) : std::uint64_t(d.seconds);
    std::string out;
    out.reserve(pattern.size());
    std::size_t i = 0;
    while (i < pattern.size()) {
        const std::size_t open = pattern.find('{', i);
        if (open == std::string_view::npos) break;
        out.append(pattern.substr(i, open - i));
        const std::optional<DurationField> field = match_field(pattern, open);
        // Only the '{' is copied before the scan resumes, so in "{{hours}" the first brace is kept
        // and "{hours}" is still written.
        if (!field) {
            out += '{';
            i = open + 1;
            continue;
        }
        std::string digits;
        // Months and days are written with their own sign; only the seconds-based fields lose it.
        if (field->name == "months") {
            digits = std::to_string(d.months);
        } else if (field->name == "days") {
            digits = std::to_string(d.days);
        } else if (field->name == "hours") {
            digits = std::to_string(seconds / 3600);
        } else if (field->name == "minutes") {
            digits = std::to_string(seconds % 3600 / 60);
        } else if (field->name == "seconds") {
            digits = std::to_string(seconds % 60);
        } else {
            return invalid();
        }
        std::size_t width = 0;
        for (const char ch : field->width) {
            // The field matcher accepts decimal digits of any script, but only ASCII digits form a
            // width.
            if (ch < '0' || ch > '9') return invalid();  // a decimal digit of another script
            width = width * 10 + static_cast<std::size_t>(ch - '0');
            // Checking inside the loop stops the width before a long run of digits can overflow
            // it.
            if (width > MAX_FORMAT_WIDTH) {
                return ExpressionError(
                    "text() supports field widths up to 65,535 in a duration format.");
            }
        }
        // Checked before the padding is appended, so a width up to 65,535 never builds text past
        // the limit.
        if (!text_fits(out.size() + std::max(width, digits.size()))) return too_long();
        // Zeros go in front of whatever the number is, its minus sign included: -5 in 3 is "0-5".
        if (digits.size() < width) out.append(width - digits.size(), '0');
        out += digits;
        i = field->end;
    }
    // The text after the last field, or the whole pattern when it has no '{'.
    out.append(pattern.substr(std::min(i, pattern.size())));
    return out;
}

// ---- format ----

namespace {

constexpr const char* FORMAT_NOT_TEXT = "text()'s format must be text.";

std::string cannot_format(const std::string& type) { return "text() cannot format " + type + "."; }

// The checker's rule: the pattern must be text, and the value must be one of the listed types. The
// result is always text.
Result<Type> format_result(std::span<const Type> args, const Node& call) {
    if (as_str(args[1]) != "text") return fail(call, FORMAT_NOT_TEXT);
    const std::string& type = as_str(args[0]);
    if (!is_one_of(type, {"int", "decimal", "currency", "tonnage", "percent", "date", "datetime",
                          "time", "duration"})) {
        return fail(call, cannot_format(type));
    }
    return types::text();
}

// Quantities format only their amount, so the mask supplies any symbol; integers are widened to
// Decimal.
Result<std::string> format_any(const Value& v, std::string_view pattern) {
    switch (v.kind()) {
        case ValueKind::Int: return format_number_text(Decimal(v.as_int()), pattern);
        case ValueKind::Decimal: return format_number_text(v.as_decimal(), pattern);
        // The amount alone: the mask supplies any symbol, and a percent's amount is the fraction.
        case ValueKind::Quantity: return format_number_text(v.as_quantity().amount, pattern);
        case ValueKind::Date: return format_date_text(v.as_date(), std::nullopt, pattern);
        case ValueKind::DateTime:
            return format_date_text(v.as_datetime().date, v.as_datetime().time, pattern);
        case ValueKind::Time: return format_date_text(std::nullopt, v.as_time(), pattern);
        case ValueKind::Duration: return format_duration_text(v.as_duration(), pattern);
        default: return ExpressionError(cannot_format(type_of(v).display()));
    }
}

// The pattern's kind is checked again at run time. The final length check also covers numbers,
// whose formatting has no length check of its own.
Result<Value> format_value_impl(std::span<const Value> args) {
    if (!args[1].is(ValueKind::Text)) return ExpressionError(FORMAT_NOT_TEXT);
    TRY_ASSIGN(std::string out, format_any(args[0], args[1].as_text()));
    if (!text_fits(out.size())) return too_long();
    return Value::text(std::move(out));
}

}  // namespace

void register_format(NameMap<SpecPtr>& table) {
    // The rule, told apart from format_result(Value), the canonical text, by its signature.
    Result<Type> (*const rule)(std::span<const Type>, const Node&) = format_result;
    add_spec(table, new_eager("format", 2, 2, rule, format_value_impl),
             {"format(value: number | quantity | date | time | datetime | duration, pattern: text)",
              "The value as text by a number mask (\"#,##0.00\"), a date pattern (\"%d.%m.%Y\") or "
              "a duration template (\"{hours}:{minutes:02d}\").",
              {{"format($1234.5, \"#,##0.00\")", "1,234.50  (text)"},
               {"format(2026-01-31, \"%d.%m.%Y\")", "31.01.2026  (text)"}}});
}

}  // namespace sumra
