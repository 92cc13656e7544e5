// The date/time family: time of day from its parts, day and hour differences, weekday names, the
// public-holiday test, and the start and end of a date's month, quarter and year.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/functions/registry.h"
#include "engine/time/calendar.h"
#include "engine/time/date_parts.h"
#include "engine/time/holidays.h"

namespace sumra {

namespace {

// The divisor that turns whole seconds into hours in hours_of.
constexpr std::int64_t SECONDS_PER_HOUR = 3600;

// The type check and the run-time extraction share this message, so the same wording appears at
// either stage.
std::string needs_date(std::string_view name) {
    return std::string(name) + "() requires a date or datetime.";
}

// The check of a function whose first argument is a date or a datetime.
Result<Type> with_date_argument(std::string_view name, std::span<const Type> args, const Node& call,
                                const Type& result) {
    // Only the first argument's type name is checked. The caller's result type is passed through
    // unchanged, and any later arguments are left to the caller, as dayname does with its pattern.
    const std::string& t = as_str(args[0]);
    if (t != "date" && t != "datetime") return fail(call, needs_date(name));
    return result;
}

// The date of a date value, or the date part of a datetime.
Result<Date> date_argument(std::string_view name, const Value& v) {
    // A datetime's time of day is dropped, so 2026-12-25 23:00 is treated as the day 2026-12-25.
    if (v.is(ValueKind::Date)) return v.as_date();
    if (v.is(ValueKind::DateTime)) return v.as_datetime().date;
    return ExpressionError(needs_date(name));
}

// ---- time ----

constexpr const char* TIME_NEEDS_INTS = "time() arguments must be whole numbers.";

// Every argument must be typed int. Arity 2 to 3 is set at registration, so the loop covers hour,
// minute and the optional second.
Result<Type> time_result(std::span<const Type> args, const Node& call) {
    for (const Type& t : args) {
        if (as_str(t) != "int") return fail(call, TIME_NEEDS_INTS);
    }
    return types::time();
}

Result<Value> time_impl(std::span<const Value> args) {
    // The entries start at zero and the loop stops at args.size(), so with two arguments the
    // second defaults to 0.
    std::int64_t parts[3] = {0, 0, 0};
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The kind is checked again on the values themselves before as_int is called.
        if (!args[i].is(ValueKind::Int)) return ExpressionError(TIME_NEEDS_INTS);
        parts[i] = args[i].as_int();
    }
    // time_from_hms decides which ranges are valid. The message prints the parts without padding,
    // so time(25, 0) reports "Invalid time: 25:0:0.".
    const std::optional<TimeOfDay> t = time_from_hms(parts[0], parts[1], parts[2]);
    if (!t) {
        return ExpressionError("Invalid time: " + std::to_string(parts[0]) + ":" +
                               std::to_string(parts[1]) + ":" + std::to_string(parts[2]) + ".");
    }
    return Value(*t);
}

// ---- is_public_holiday ----

Result<Type> is_public_holiday_result(std::span<const Type> args, const Node& call) {
    return with_date_argument("is_public_holiday", args, call, types::boolean());
}

Result<Value> is_public_holiday_impl(std::span<const Value> args) {
    TRY_ASSIGN(const Date d, date_argument("is_public_holiday", args[0]));
    return Value(is_public_holiday(d));
}

// ---- hours_between ----

constexpr const char* HOURS_NEEDS = "hours_between() requires two datetimes, or two times.";
constexpr const char* HOURS_AMBIGUOUS =
    "hours_between() can't tell whether this pair of times means a forward span or one that "
    "wraps past midnight — the end is earlier in the day than the start, and a bare time "
    "doesn't say which day it's on. Combine each with a date first, e.g. 'today() + time' or "
    "'some_date + 01:00', then subtract those instead.";

Result<Type> hours_between_result(std::span<const Type> args, const Node& call) {
    const std::string& a = as_str(args[0]);
    // Both types must be equal and be datetime or time, so a mixed datetime and time pair fails
    // even though each is allowed alone.
    if (a != as_str(args[1]) || (a != "datetime" && a != "time")) return fail(call, HOURS_NEEDS);
    return types::decimal();
}

// Whole seconds as hours, rounded half to even to 2 places. The quotient keeps only the places
// it needs (30600 s is 8.5 h, not 8.50), and rounding never adds places.
Value hours_of(std::int64_t seconds) {
    // The divisor is the nonzero constant 3600, so the quotient is dereferenced directly. For 100
    // s, 0.02777… rounds to 0.03.
    const Decimal hours = *Decimal(seconds).div(Decimal(SECONDS_PER_HOUR));
    return Value(hours.round_dp(2));
}

Result<Value> hours_between_impl(std::span<const Value> args) {
    const Value& a = args[0];
    const Value& b = args[1];
    if (a.is(ValueKind::DateTime) && b.is(ValueKind::DateTime)) {
        // The sign is kept: when b is earlier than a, the hours are negative.
        return hours_of(whole_seconds_between(a.as_datetime(), b.as_datetime()));
    }
    if (a.is(ValueKind::Time) && b.is(ValueKind::Time)) {
        // Each time is counted in seconds since midnight, and the subtraction is done in int64, so
        // a later start gives a negative number.
        const std::int64_t seconds = std::int64_t(b.as_time().seconds) - a.as_time().seconds;
        // For example, 22:00 to 01:00 is -75600 s. That is rejected rather than read as three
        // hours past midnight.
        if (seconds < 0) return ExpressionError(HOURS_AMBIGUOUS);
        return hours_of(seconds);
    }
    // Reached only when the values' kinds don't form one of the two pairs above.
    return ExpressionError(HOURS_NEEDS);
}

// ---- days_between ----

constexpr const char* DAYS_NEEDS = "days_between() requires two dates/datetimes.";

Result<Type> days_between_result(std::span<const Type> args, const Node& call) {
    const std::string& a = as_str(args[0]);
    // The same rule as hours_between: one shared type, here date or datetime, so a date paired
    // with a datetime fails.
    if (a != as_str(args[1]) || (a != "date" && a != "datetime")) return fail(call, DAYS_NEEDS);
    return types::int_();
}

Result<Value> days_between_impl(std::span<const Value> args) {
    const Value& a = args[0];
    const Value& b = args[1];
    if (a.is(ValueKind::Date) && b.is(ValueKind::Date)) {
        // Dates are day counts, so the result is b minus a: 2026-01-01 to 2026-03-01 is 31 + 28 =
        // 59.
        return Value(std::int64_t(b.as_date().days) - a.as_date().days);
    }
    if (a.is(ValueKind::DateTime) && b.is(ValueKind::DateTime)) {
        const std::int64_t seconds = whole_seconds_between(a.as_datetime(), b.as_datetime());
        // Whole days toward minus infinity: 36 hours back is 2 days back.
        std::int64_t days = seconds / SECONDS_PER_DAY;
        // C++ division truncates toward zero: -129600 / 86400 is -1 with remainder -43200, and the
        // negative remainder moves it down to -2.
        if (seconds % SECONDS_PER_DAY < 0) --days;
        return Value(days);
    }
    return ExpressionError(DAYS_NEEDS);
}

// ---- dayname, dayname_ph ----

// The weekday names as text values, made once: a call hands out a shared copy, not a new text.
struct WeekdayNames {
    // Each array is indexed by the ISO weekday minus one.
    Value short_names[7];
    Value long_names[7];
    Value holiday = Value::text("PH");

    WeekdayNames() {
        // The long name comes from weekday_name, and the short name is its first three characters.
        for (std::uint32_t day = 1; day <= 7; ++day) {
            const std::string_view name = weekday_name(day);  // "Mon" is the first three letters
            long_names[day - 1] = Value::text(std::string(name));
            short_names[day - 1] = Value::text(std::string(name.substr(0, 3)));
        }
    }
};

const WeekdayNames& weekday_names() {
    // A function-local static is built on the first call, and every later call reads the same
    // Values.
    static const WeekdayNames names;
    return names;
}

Value weekday_of(Date d, bool long_name) {
    const WeekdayNames& names = weekday_names();
    // The index is iso_weekday minus one, which selects the matching slot of the chosen array.
    return (long_name ? names.long_names : names.short_names)[iso_weekday(d) - 1];
}

Result<Type> dayname_result(std::span<const Type> args, const Node& call) {
    // The date argument is checked first. Then the optional pattern is checked.
    TRY_ASSIGN(Type result, with_date_argument("dayname", args, call, types::text()));
    if (args.size() == 2) {
        // Only a literal pattern: which names come out is then known before the call runs.
        const std::optional<std::string_view> pattern = text_literal(arg_node(call, 1));
        // The pattern must be written as a text literal in the call. An expression that yields
        // "%A" still fails, because text_literal finds no literal.
        if (!pattern || (*pattern != "%a" && *pattern != "%A")) {
            return fail(call, "dayname()'s pattern must be \"%a\" or \"%A\".");
        }
    }
    return result;
}

Result<Value> dayname_impl(std::span<const Value> args) {
    TRY_ASSIGN(const Date d, date_argument("dayname", args[0]));
    // At run time only the exact text "%A" gives long names. A missing pattern, or any other
    // value, gives the short names.
    const bool long_name =
        args.size() == 2 && args[1].is(ValueKind::Text) && args[1].as_text() == "%A";
    return weekday_of(d, long_name);
}

Result<Type> dayname_ph_result(std::span<const Type> args, const Node& call) {
    return with_date_argument("dayname_ph", args, call, types::text());
}

Result<Value> dayname_ph_impl(std::span<const Value> args) {
    TRY_ASSIGN(const Date d, date_argument("dayname_ph", args[0]));
    // The holiday test comes first, so a holiday shows "PH" in place of its weekday.
    if (is_public_holiday(d)) return weekday_names().holiday;
    return weekday_of(d, false);
}

// ---- somonth, eomonth, soquarter, eoquarter, soyear, eoyear ----

using DateBound = Date (*)(Date);

// A bound keeps the argument's kind: a datetime becomes the bound's date at midnight, for the
// end bounds as well.
FunctionSpec date_bound_spec(std::string name, DateBound bound) {
    // The name is copied before it is moved into new_eager, so both lambdas keep it for their
    // error messages.
    const std::string shown = name;
    return new_eager(
        std::move(name), 1, 1,
        [shown](std::span<const Type> args, const Node& call) -> Result<Type> {
            // The result type is the argument's own type: date gives date, and datetime gives
            // datetime.
            return with_date_argument(shown, args, call, args[0]);
        },
        [shown, bound](std::span<const Value> args) -> Result<Value> {
            TRY_ASSIGN(const Date d, date_argument(shown, args[0]));
            // eomonth(2026-02-10 15:00) gives 2026-02-28 00:00, with the time reset by
            // TimeOfDay{}.
            if (args[0].is(ValueKind::DateTime)) return Value(DateTime{bound(d), TimeOfDay{}});
            return Value(bound(d));
        });
}

}  // namespace

void register_datetime(NameMap<SpecPtr>& table) {
    // time takes two or three arguments, and the omitted third is the second.
    add_spec(table, new_eager("time", 2, 3, time_result, time_impl),
             {"time(hour: int, minute: int, second: int = 0)",
              "A time of day.",
              {{"time(8, 30)", "08:30  (time)"}}});
    add_spec(table,
             new_eager("is_public_holiday", 1, 1, is_public_holiday_result, is_public_holiday_impl),
             {"is_public_holiday(day: date | datetime)",
              "Whether the day is a public holiday of the built-in calendar.",
              {{"is_public_holiday(2026-12-25)", "TRUE  (boolean)"}}});
    add_spec(table, new_eager("hours_between", 2, 2, hours_between_result, hours_between_impl),
             {"hours_between(from: datetime | time, to: datetime | time)",
              "The hours from one moment to another, with a fraction.",
              {{"hours_between(2026-01-01 08:00, 2026-01-01 17:30)", "9.5  (decimal)"}}});
    add_spec(table, new_eager("days_between", 2, 2, days_between_result, days_between_impl),
             {"days_between(from: date | datetime, to: date | datetime)",
              "The whole days from one day to another.",
              {{"days_between(2026-01-01, 2026-03-01)", "59  (int)"}}});
    // dayname takes one or two arguments. Its two-argument form is accepted only with a literal
    // pattern, as checked in dayname_result.
    add_spec(table, new_eager("dayname", 1, 2, dayname_result, dayname_impl),
             {"dayname(day: date | datetime, pattern: \"%a\" | \"%A\" = \"%a\")",
              "The weekday's short or long English name.",
              {{"dayname(2026-01-31)", "Sat  (text)"},
               {"dayname(2026-01-31, \"%A\")", "Saturday  (text)"}}});
    add_spec(
        table, new_eager("dayname_ph", 1, 1, dayname_ph_result, dayname_ph_impl),
        {"dayname_ph(day: date | datetime)",
         "\"PH\" on a public holiday, otherwise the weekday's short name.",
         {{"dayname_ph(2026-12-25)", "PH  (text)"}, {"dayname_ph(2026-01-31)", "Sat  (text)"}}});
    // The six bound functions differ only in the DateBound pointer passed to date_bound_spec.
    add_spec(table, date_bound_spec("somonth", start_of_month),
             {"somonth(day: date | datetime)",
              "The first day of the month.",
              {{"somonth(2026-02-10)", "2026-02-01  (date)"}}});
    add_spec(table, date_bound_spec("eomonth", end_of_month),
             {"eomonth(day: date | datetime)",
              "The last day of the month.",
              {{"eomonth(2026-02-10)", "2026-02-28  (date)"}}});
    add_spec(table, date_bound_spec("soquarter", start_of_quarter),
             {"soquarter(day: date | datetime)",
              "The first day of the quarter.",
              {{"soquarter(2026-05-10)", "2026-04-01  (date)"}}});
    add_spec(table, date_bound_spec("eoquarter", end_of_quarter),
             {"eoquarter(day: date | datetime)",
              "The last day of the quarter.",
              {{"eoquarter(2026-02-10)", "2026-03-31  (date)"}}});
    add_spec(table, date_bound_spec("soyear", start_of_year),
             {"soyear(day: date | datetime)",
              "The first day of the year.",
              {{"soyear(2026-05-10)", "2026-01-01  (date)"}}});
    add_spec(table, date_bound_spec("eoyear", end_of_year),
             {"eoyear(day: date | datetime)",
              "The last day of the year.",
              {{"eoyear(2026-02-10)", "2026-12-31  (date)"}}});
}

}  // namespace sumra
