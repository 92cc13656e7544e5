/*
 * The cast rules: a map keyed by source type name and case-insensitive target name, each entry
 * holding the result type and a conversion function. The RULES table lists each conversion once;
 * CastRuleTable builds the map from it the first time it is dereferenced and keeps it for the life
 * of the program, and resolve_cast looks a cast up by a type name. The conversions each take one
 * Value and return a Result: they read date and time components, turn durations into decimal
 * counts, build and unwrap quantities, convert numbers and characters, and format or parse text,
 * the parsing done by cast_parsing.
 */
#include "engine/operators/casts.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/operators/cast_parsing.h"
#include "engine/operators/formatting.h"
#include "engine/text/ascii.h"
#include "engine/text/bytes.h"
#include "engine/text/quote.h"
#include "engine/text/unicode.h"
#include "engine/time/calendar.h"
#include "engine/time/date_parts.h"

namespace sumra {

// ---------------------------------------------------------------------------------------------
// The rule map

std::size_t CastRuleMap::Hash::operator()(const KeyView& k) const {
    // FNV-1a over the source, a separator and the case-folded target.
    std::uint64_t h = fnv1a(fnv1a(k.source), 0);
    // The target bytes are lowered as they are hashed, so "Year" and "year" hash alike, agreeing
    // with Equal; the source is hashed as given, and the 0 byte between the two keeps ("ab", "c")
    // and ("a", "bc") from feeding the same bytes.
    for (char c : k.target) h = fnv1a(h, static_cast<unsigned char>(ascii_lower(c)));
    return static_cast<std::size_t>(h);
}

bool CastRuleMap::Equal::operator()(const KeyView& a, const KeyView& b) const {
    // Source names compare exactly and targets ignoring ASCII case, so a lookup may carry a target
    // in any case.
    return a.source == b.source && ascii_equal_ignoring_case(a.target, b.target);
}

void CastRuleMap::insert(std::string_view source, std::string_view target, CastRule rule) {
    // Targets are stored lowered, and a second insert for the same pair replaces the earlier rule.
    rules_.insert_or_assign(Key{std::string(source), ascii_lower(target)}, std::move(rule));
}

std::vector<std::string> CastRuleMap::targets() const {
    std::vector<std::string> names;
    // Targets are gathered over every source, then sorted and deduplicated, since a target such as
    // "text" is registered under many sources.
    for (const auto& [key, rule] : rules_) names.push_back(key.target);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Targets from one source, sorted; no deduplication is needed because the map holds at most one
// rule per source and target pair.
std::vector<std::string> CastRuleMap::targets_from(std::string_view source) const {
    std::vector<std::string> names;
    for (const auto& [key, rule] : rules_) {
        if (key.source == source) names.push_back(key.target);
    }
    std::sort(names.begin(), names.end());
    return names;
}

const CastRule* CastRuleMap::find(std::string_view source, std::string_view target) const {
    auto it = rules_.find(KeyView{source, target});
    // Null when no rule matches; otherwise a pointer to the rule stored in the map.
    return it == rules_.end() ? nullptr : &it->second;
}

void register_cast(CastRuleMap& map, std::string_view source, std::string_view target,
                   std::string_view result, CastConversion convert) {
    // The result type is given by name and built with Type::flat.
    map.insert(source, target, CastRule{Type::flat(result), convert});
}

// ---------------------------------------------------------------------------------------------
// The conversions

namespace {

// Each conversion checks the kind of its input; the table only hands it values of its source
// type, so these errors mark a caller that bypassed the table.
ExpressionError expected(const char* what) {
    return ExpressionError(std::string("Expected ") + what);
}

// The calendar date of a date or a datetime.
CivilDate civil_of(const Value& v) {
    return civil_from_date(v.is(ValueKind::Date) ? v.as_date() : v.as_datetime().date);
}

// The time of day of a time or a datetime.
TimeOfDay time_of(const Value& v) {
    return v.is(ValueKind::Time) ? v.as_time() : v.as_datetime().time;
}

// --- date and datetime components

Result<Value> year_of(const Value& v) {
    // Date and datetime both pass, and civil_of takes the datetime's date part; month_name_of,
    // day_name_of, weekday_of and week_of accept a Date alone, matching the rows that register
    // them only for "date".
    if (!v.is(ValueKind::Date) && !v.is(ValueKind::DateTime)) return expected("date");
    return Value(std::int64_t(civil_of(v).year));
}

Result<Value> month_of(const Value& v) {
    if (!v.is(ValueKind::Date) && !v.is(ValueKind::DateTime)) return expected("date");
    return Value(std::int64_t(civil_of(v).month));
}

Result<Value> day_of(const Value& v) {
    if (!v.is(ValueKind::Date) && !v.is(ValueKind::DateTime)) return expected("date");
    return Value(std::int64_t(civil_of(v).day));
}

Result<Value> month_name_of(const Value& v) {
    if (!v.is(ValueKind::Date)) return expected("date");
    return Value::text(std::string(month_name(civil_from_date(v.as_date()).month)));
}

Result<Value> day_name_of(const Value& v) {
    if (!v.is(ValueKind::Date)) return expected("date");
    return Value::text(std::string(weekday_name(iso_weekday(v.as_date()))));
}

Result<Value> weekday_of(const Value& v) {
    if (!v.is(ValueKind::Date)) return expected("date");
    return Value(std::int64_t(iso_weekday(v.as_date())) - 1);
}

Result<Value> week_of(const Value& v) {
    if (!v.is(ValueKind::Date)) return expected("date");
    return Value(std::int64_t(iso_week(v.as_date())));
}

// --- time and datetime components

Result<Value> hour_of(const Value& v) {
    if (!v.is(ValueKind::Time) && !v.is(ValueKind::DateTime)) return expected("date");
    // Seconds since midnight, divided as integers: 37815 seconds gives hour 10 (37815 / 3600),
    // minute 30 (37815 % 3600 = 1815, then / 60) and second 15 (37815 % 60).
    return Value(std::int64_t(time_of(v).seconds / 3600));
}

Result<Value> minute_of(const Value& v) {
    if (!v.is(ValueKind::Time) && !v.is(ValueKind::DateTime)) return expected("date");
    return Value(std::int64_t(time_of(v).seconds % 3600 / 60));
}

// The whole second of the minute; the fraction is dropped.
Result<Value> second_of(const Value& v) {
    if (!v.is(ValueKind::Time) && !v.is(ValueKind::DateTime)) return expected("date");
    return Value(std::int64_t(time_of(v).seconds % 60));
}

Result<Value> date_part(const Value& v) {
    if (!v.is(ValueKind::DateTime)) return expected("date");
    return Value(v.as_datetime().date);
}

Result<Value> time_part(const Value& v) {
    if (!v.is(ValueKind::DateTime)) return expected("date");
    return Value(v.as_datetime().time);
}

Result<Value> date_at_midnight(const Value& v) {
    if (!v.is(ValueKind::Date)) return expected("date");
    return Value(DateTime{v.as_date(), TimeOfDay{}});
}

Result<Value> same_date(const Value& v) {
    if (!v.is(ValueKind::Date)) return expected("date");
    // The identity casts return the value unchanged once its kind is checked, so casting a value
    // to its own type succeeds.
    return v;
}

Result<Value> same_time(const Value& v) {
    if (!v.is(ValueKind::Time)) return expected("date");
    return v;
}

Result<Value> same_datetime(const Value& v) {
    if (!v.is(ValueKind::DateTime)) return expected("date");
    return v;
}

// --- durations: days and seconds as one length of time; months have no fixed length and are
// not counted.

Result<Value> duration_in_seconds_per(const Value& v, std::int64_t unit_seconds) {
    if (!v.is(ValueKind::Duration)) return expected("duration");
    const Duration& d = v.as_duration();
    // Both parts fit a decimal easily; their sum may not fit an int64.
    TRY_ASSIGN(Decimal total, Decimal(std::int64_t(d.days) * 86400).add(Decimal(d.seconds)));
    // One second needs no division; otherwise the total is divided as a decimal, so one day and
    // 5400 seconds is 91800 seconds, or 25.5 hours, and a division error is passed on.
    if (unit_seconds == 1) return Value(total);
    TRY_ASSIGN(Decimal quotient, total.div(Decimal(unit_seconds)));
    return Value(quotient);
}

// The four unit casts differ only in the divisor: seconds per day, per hour, per minute, and one.
Result<Value> duration_days(const Value& v) { return duration_in_seconds_per(v, 86400); }
Result<Value> duration_hours(const Value& v) { return duration_in_seconds_per(v, 3600); }
Result<Value> duration_minutes(const Value& v) { return duration_in_seconds_per(v, 60); }
Result<Value> duration_seconds(const Value& v) { return duration_in_seconds_per(v, 1); }

Result<Value> same_duration(const Value& v) {
    if (!v.is(ValueKind::Duration)) return expected("duration");
    return v;
}

// --- quantities

Result<Value> quantity_amount(const Value& v) {
    if (!v.is(ValueKind::Quantity)) return expected("quantity");
    return Value(v.as_quantity().amount);
}

Result<Value> percent_fraction(const Value& v) {
    // A currency or tonnage quantity fails here even though it is a Quantity; only the Percent
    // unit passes.
    if (!v.is(ValueKind::Quantity) || v.as_quantity().unit != Unit::Percent) {
        return expected("percent");
    }
    // A percent stores its fraction, as points_to_percent builds it, so 12.5% casts to 0.125.
    return Value(v.as_quantity().amount);
}

Result<Value> make_quantity(const Decimal& amount, Unit unit) {
    // Quantity::make may refuse the amount; its error becomes the cast's error.
    auto q = Quantity::make(amount, unit);
    if (!q) return std::move(q).error();
    return Value(*q);
}

Result<Value> int_to_currency(const Value& v) {
    if (!v.is(ValueKind::Int)) return expected("integer");
    return make_quantity(Decimal(v.as_int()), Unit::Currency);
}

Result<Value> decimal_to_currency(const Value& v) {
    if (!v.is(ValueKind::Decimal)) return expected("decimal");
    return make_quantity(v.as_decimal(), Unit::Currency);
}

Result<Value> int_to_tonnage(const Value& v) {
    if (!v.is(ValueKind::Int)) return expected("integer");
    return make_quantity(Decimal(v.as_int()), Unit::Tonnage);
}

Result<Value> decimal_to_tonnage(const Value& v) {
    if (!v.is(ValueKind::Decimal)) return expected("decimal");
    return make_quantity(v.as_decimal(), Unit::Tonnage);
}

// A number of percentage points to the fraction a percent holds: divided by 100 and rounded half
// away from zero to six places. Rounding the points to four places and then moving the point two
// places is the same rounding done exactly, with no intermediate quotient to round twice.
Result<Value> points_to_percent(const Decimal& points) {
    const Decimal rounded = points.round_dp(4, RoundingMode::HalfAwayFromZero);
    // For example 12.34567 points round to 12.3457 (coefficient 123457, scale 4); raising the
    // scale to 6 gives 0.123457 with the same coefficient, and the sign is carried over
    // separately.
    const Decimal fraction = Decimal::from_parts_unchecked(
        rounded.coefficient(), rounded.scale() + 2, rounded.is_negative());
    return make_quantity(fraction, Unit::Percent);
}

Result<Value> int_to_percent(const Value& v) {
    if (!v.is(ValueKind::Int)) return expected("integer");
    // An integer of points takes the same path; 5 becomes the fraction 0.05.
    return points_to_percent(Decimal(v.as_int()));
}

Result<Value> decimal_to_percent(const Value& v) {
    if (!v.is(ValueKind::Decimal)) return expected("decimal");
    return points_to_percent(v.as_decimal());
}

// --- numbers

Result<Value> int_to_decimal(const Value& v) {
    if (!v.is(ValueKind::Int)) return expected("integer");
    return Value(Decimal(v.as_int()));
}

// Truncated toward zero; a decimal whose whole part lies outside the int64 range (such as ∞)
// has no integer.
Result<Value> decimal_to_int(const Value& v) {
    if (!v.is(ValueKind::Decimal)) return expected("decimal");
    // The fraction goes toward zero, so 2.7 gives 2 and -2.7 gives -2.
    const auto whole = v.as_decimal().trunc().to_int64();
    if (!whole) return ExpressionError("The result is too large to represent.");
    return Value(*whole);
}

Result<Value> same_int(const Value& v) {
    if (!v.is(ValueKind::Int)) return expected("integer");
    return v;
}

Result<Value> same_decimal(const Value& v) {
    if (!v.is(ValueKind::Decimal)) return expected("decimal");
    return v;
}

// --- text

Result<Value> to_text(const Value& v) { return Value::text(format_result(v)); }

Result<Value> same_text(const Value& v) {
    if (!v.is(ValueKind::Text)) return expected("text");
    return v;
}

// The failure of a text parse: the untrimmed text, quoted, then the reason.
ExpressionError not_valid(const Value& v, const char* what) {
    return ExpressionError(quote_text(v.as_text()) + " is not a valid " + what);
}

Result<Value> text_to_decimal(const Value& v) {
    if (!v.is(ValueKind::Text)) return expected("text");
    // Surrounding white space is trimmed before reading, so " 12 " reads as 12; the readers
    // themselves accept no blanks around the value.
    const auto d = parse_decimal_text(unicode::trim_white_space(v.as_text()));
    if (!d) return not_valid(v, "decimal number.");
    return Value(*d);
}

Result<Value> text_to_int(const Value& v) {
    if (!v.is(ValueKind::Text)) return expected("text");
    const auto i = parse_int_text(unicode::trim_white_space(v.as_text()));
    if (!i) return not_valid(v, "integer.");
    return Value(*i);
}

Result<Value> text_to_boolean(const Value& v) {
    if (!v.is(ValueKind::Text)) return expected("text");
    const auto b = parse_boolean_text(unicode::trim_white_space(v.as_text()));
    if (!b) return not_valid(v, "boolean (use 'true' or 'false').");
    return Value(*b);
}

Result<Value> text_to_date(const Value& v) {
    if (!v.is(ValueKind::Text)) return expected("text");
    const auto d = parse_date_text(unicode::trim_white_space(v.as_text()));
    if (!d) return not_valid(v, "date.");
    return Value(*d);
}

Result<Value> text_to_datetime(const Value& v) {
    if (!v.is(ValueKind::Text)) return expected("text");
    const auto dt = parse_datetime_text(unicode::trim_white_space(v.as_text()));
    if (!dt) return not_valid(v, "datetime.");
    return Value(*dt);
}

Result<Value> text_to_time(const Value& v) {
    if (!v.is(ValueKind::Text)) return expected("text");
    const auto t = parse_time_text(unicode::trim_white_space(v.as_text()));
    if (!t) return not_valid(v, "time.");
    return Value(*t);
}

// The text is taken as it is, white space included.
Result<Value> text_to_char(const Value& v) {
    if (!v.is(ValueKind::Text)) return expected("text");
    const std::string_view text = v.as_text();
    // Counts decoded characters, not bytes: "é" is one character in two bytes and is accepted,
    // while "ab" and " a" are refused with a count of 2.
    const std::size_t count = unicode::count_characters(text);
    if (count != 1) {
        return ExpressionError(quote_text(text) + " is not a single character (has " +
                               std::to_string(count) + ").");
    }
    return Value(Char{unicode::decode_utf8(text, 0).code_point});
}

// --- characters

Result<Value> char_to_int(const Value& v) {
    if (!v.is(ValueKind::Char)) return expected("text");
    // The code point itself becomes the integer, so "A" gives 65.
    return Value(std::int64_t(v.as_char()));
}

// Any integer that is not a Unicode scalar value is refused as a whole; its low bits are never
// taken on their own.
Result<Value> int_to_char(const Value& v) {
    if (!v.is(ValueKind::Int)) return expected("integer");
    const std::int64_t code = v.as_int();
    // 0x10FFFF is the highest Unicode code point and 0xD800 to 0xDFFF are the surrogates, which
    // are not scalar values; so 55296 is refused while 65 becomes "A".
    if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return ExpressionError(std::to_string(code) + " is not a valid Unicode codepoint.");
    }
    return Value(Char{static_cast<char32_t>(code)});
}

// The rules, in registration order: source, target, result, conversion.
struct RuleRow {
    std::string_view source;
    std::string_view target;
    std::string_view result;
    CastConversion convert;
};

// Each row becomes one map entry, and one conversion may serve several sources, such as year_of
// for date and datetime, because the functions test the value's kind rather than the source name.
// No source and target pair appears twice, so no row replaces another.
constexpr RuleRow RULES[] = {
    // Components of dates, datetimes and times.
    {"date", "year", "int", year_of},
    {"date", "month", "int", month_of},
    {"date", "day", "int", day_of},
    {"date", "monthname", "text", month_name_of},
    {"date", "dayname", "text", day_name_of},
    {"date", "weekday", "int", weekday_of},
    {"date", "week", "int", week_of},
    {"datetime", "year", "int", year_of},
    {"datetime", "month", "int", month_of},
    {"datetime", "day", "int", day_of},
    {"datetime", "hour", "int", hour_of},
    {"datetime", "minute", "int", minute_of},
    {"datetime", "second", "int", second_of},
    {"time", "hour", "int", hour_of},
    {"time", "minute", "int", minute_of},
    {"time", "second", "int", second_of},
    {"datetime", "date", "date", date_part},
    {"datetime", "time", "time", time_part},
    {"date", "datetime", "datetime", date_at_midnight},
    {"date", "date", "date", same_date},
    {"time", "time", "time", same_time},
    {"datetime", "datetime", "datetime", same_datetime},
    // Durations.
    {"duration", "duration", "duration", same_duration},
    {"duration", "day", "decimal", duration_days},
    {"duration", "hour", "decimal", duration_hours},
    {"duration", "minute", "decimal", duration_minutes},
    {"duration", "second", "decimal", duration_seconds},
    // Quantities.
    {"currency", "decimal", "decimal", quantity_amount},
    {"int", "currency", "currency", int_to_currency},
    {"decimal", "currency", "currency", decimal_to_currency},
    {"tonnage", "decimal", "decimal", quantity_amount},
    {"int", "tonnage", "tonnage", int_to_tonnage},
    {"decimal", "tonnage", "tonnage", decimal_to_tonnage},
    {"percent", "decimal", "decimal", percent_fraction},
    {"int", "percent", "percent", int_to_percent},
    {"decimal", "percent", "percent", decimal_to_percent},
    // Numbers.
    {"int", "decimal", "decimal", int_to_decimal},
    {"decimal", "int", "int", decimal_to_int},
    {"int", "int", "int", same_int},
    {"decimal", "decimal", "decimal", same_decimal},
    // The canonical text of a value.
    {"int", "text", "text", to_text},
    {"decimal", "text", "text", to_text},
    {"boolean", "text", "text", to_text},
    {"date", "text", "text", to_text},
    {"datetime", "text", "text", to_text},
    {"time", "text", "text", to_text},
    {"duration", "text", "text", to_text},
    {"currency", "text", "text", to_text},
    {"tonnage", "text", "text", to_text},
    {"percent", "text", "text", to_text},
    {"complex", "text", "text", to_text},
    {"blank", "text", "text", to_text},
    {"char", "text", "text", to_text},
    {"text", "text", "text", same_text},
    // Reading text.
    {"text", "decimal", "decimal", text_to_decimal},
    {"text", "int", "int", text_to_int},
    {"text", "boolean", "boolean", text_to_boolean},
    {"text", "date", "date", text_to_date},
    {"text", "datetime", "datetime", text_to_datetime},
    {"text", "time", "time", text_to_time},
    // Characters.
    {"char", "int", "int", char_to_int},
    {"int", "char", "char", int_to_char},
    {"text", "char", "char", text_to_char},
};

}  // namespace

const CastRuleMap& CastRuleTable::operator*() const {
    // Built on first dereference by a function-local static, which C++ initialises once even when
    // first calls overlap; later calls return the same map.
    static const CastRuleMap rules = [] {
        CastRuleMap map;
        for (const RuleRow& row : RULES) {
            register_cast(map, row.source, row.target, row.result, row.convert);
        }
        return map;
    }();
    return rules;
}

const CastRule* resolve_cast(std::string_view source_name, std::string_view target) {
    // Source names match exactly, so the caller passes a type name as registered, such as "int";
    // the target may be in any case, so "Year" finds the date rule for "year".
    return CAST_RULES->find(source_name, target);
}

const CastRule* resolve_cast(const Type& source, std::string_view target) {
    // A type with parameters displays with braces ("array{int}") and so finds no rule.
    return CAST_RULES->find(source.display(), target);
}

}  // namespace sumra
