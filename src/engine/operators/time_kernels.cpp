/*
 * Implements the arithmetic kernels for durations, dates, datetimes and times. Each kernel first
 * checks the kinds of its operands and returns an ExpressionError on a mismatch. Duration results
 * are computed in 128-bit intermediates and passed through make_duration, which narrows them back
 * to 32-, 32- and 64-bit fields or fails with TOO_LARGE_MESSAGE. Moving a date, datetime or time
 * is delegated to the calendar layer, and subtraction is done by adding a negated CalendarStep.
 * moved() turns the calendar layer's typed results into a Result<Value>, and duration ratios come
 * back as Decimals through decimal_ratio.
 */
#include "engine/operators/time_kernels.h"

#include <cstdint>
#include <limits>

#include "engine/operators/kernels.h"
#include "engine/time/calendar.h"

namespace sumra {

namespace {

// A wide intermediate back into a duration, or the overflow failure when a component does not fit.
Result<Value> make_duration(__int128 months, __int128 days, __int128 seconds) {
    // These are the bounds of the three Duration fields: months and days are 32-bit and seconds
    // 64-bit. For example, a months value of 2^31 fails, while 2^31 - 1 passes.
    constexpr auto I32_MIN = std::numeric_limits<std::int32_t>::min();
    constexpr auto I32_MAX = std::numeric_limits<std::int32_t>::max();
    constexpr auto I64_MIN = std::numeric_limits<std::int64_t>::min();
    constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();
    // Every component is checked before any cast, because the static_casts below would otherwise
    // wrap a wide value into a wrong but valid-looking field.
    if (months < I32_MIN || months > I32_MAX || days < I32_MIN || days > I32_MAX ||
        seconds < I64_MIN || seconds > I64_MAX) {
        return ExpressionError(TOO_LARGE_MESSAGE);
    }
    return Value(Duration{static_cast<std::int32_t>(months), static_cast<std::int32_t>(days),
                          static_cast<std::int64_t>(seconds)});
}

// Days and seconds as one count of seconds; months are not part of it.
__int128 fixed_seconds(const Duration& d) { return __int128(d.days) * SECONDS_PER_DAY + d.seconds; }

// An exact signed count (at most about 2^64 in magnitude here) as a decimal at scale 0.
Decimal decimal_of(__int128 v) {
    // The magnitude is negated in unsigned arithmetic, so even the most negative 128-bit value has
    // a representable magnitude.
    const bool negative = v < 0;
    const unsigned __int128 magnitude =
        negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    // Scale 0 makes the decimal equal to the integer itself, so the ratio below is the exact
    // quotient of two whole counts.
    return Decimal::from_parts_unchecked(magnitude, 0, negative);
}

// Both operands become exact decimals and any error from Decimal::div is returned as is. Both
// callers rule out a zero denominator before calling.
Result<Value> decimal_ratio(__int128 numerator, __int128 denominator) {
    Result<Decimal> q = decimal_of(numerator).div(decimal_of(denominator));
    if (!q) return std::move(q).error();
    return Value(*q);
}

// Wraps a calendar result of any value type T into a Value and forwards its error unchanged, so
// each move kernel stays one line.
template <class T>
Result<Value> moved(Result<T> r) {
    if (!r) return std::move(r).error();
    return Value(*r);
}

}  // namespace

// --- Durations -------------------------------------------------------------------------------

Result<Value> duration_add(const Value& left, const Value& right) {
    if (!left.is(ValueKind::Duration) || !right.is(ValueKind::Duration)) {
        return ExpressionError("Expected durations");
    }
    const Duration& a = left.as_duration();
    const Duration& b = right.as_duration();
    // Each sum is taken in 128 bits, so two seconds fields of 2^62 add to 2^63. make_duration then
    // rejects that value instead of letting it wrap.
    return make_duration(__int128(a.months) + b.months, __int128(a.days) + b.days,
                         __int128(a.seconds) + b.seconds);
}

Result<Value> duration_subtract(const Value& left, const Value& right) {
    if (!left.is(ValueKind::Duration) || !right.is(ValueKind::Duration)) {
        return ExpressionError("Expected durations");
    }
    const Duration& a = left.as_duration();
    const Duration& b = right.as_duration();
    return make_duration(__int128(a.months) - b.months, __int128(a.days) - b.days,
                         __int128(a.seconds) - b.seconds);
}

Result<Value> duration_scale(const Value& duration, const Value& factor) {
    if (!duration.is(ValueKind::Duration)) return ExpressionError("Expected duration");
    if (!factor.is(ValueKind::Int)) return ExpressionError("Expected integer multiplier");
    const Duration& d = duration.as_duration();
    const __int128 n = factor.as_int();
    // Each product is below 2^127 in magnitude, so the wide arithmetic itself cannot overflow.
    return make_duration(d.months * n, d.days * n, d.seconds * n);
}

Result<Value> duration_divide(const Value& duration, const Value& divisor) {
    if (!duration.is(ValueKind::Duration)) return ExpressionError("Expected duration");
    if (!divisor.is(ValueKind::Int)) return ExpressionError("Expected integer divisor");
    const __int128 n = divisor.as_int();
    // Zero is rejected before the modulo below, since % by zero is undefined.
    if (n == 0) return ExpressionError(DIVIDE_BY_ZERO_MESSAGE);
    const Duration& d = duration.as_duration();
    // All three components must divide exactly before any is divided. For example, (1 month, 2
    // days, 0 s) / 2 fails on the month rather than truncating it to 0 months.
    for (__int128 component : {__int128(d.months), __int128(d.days), __int128(d.seconds)}) {
        if (component % n != 0) {
            return ExpressionError("The duration cannot be divided into an exact duration.");
        }
    }
    // Only the smallest second count divided by -1 leaves its field; make_duration catches it.
    return make_duration(d.months / n, d.days / n, d.seconds / n);
}

Result<Value> duration_divide_by_duration(const Value& left, const Value& right) {
    if (!left.is(ValueKind::Duration) || !right.is(ValueKind::Duration)) {
        return ExpressionError("Expected two durations.");
    }
    const Duration& l = left.as_duration();
    const Duration& r = right.as_duration();
    // Each side is classified as fixed (no months), zero (all fields 0), or months-only. (0, 1
    // day, 0) is fixed, (2, 0, 0) is months-only, and (1, 1, 0) is neither.
    const bool l_fixed = l.months == 0;
    const bool r_fixed = r.months == 0;
    const bool l_zero = l_fixed && l.days == 0 && l.seconds == 0;
    const bool r_zero = r_fixed && r.days == 0 && r.seconds == 0;
    const bool l_months = !l_fixed && l.days == 0 && l.seconds == 0;
    const bool r_months = !r_fixed && r.days == 0 && r.seconds == 0;

    // Both sides are flattened to seconds, so 2 days / 1 day gives 2 and 1 day / 0 days is
    // rejected. Zero / zero also lands here and fails.
    if (l_fixed && r_fixed) {
        const __int128 divisor = fixed_seconds(r);
        if (divisor == 0) return ExpressionError("Cannot divide by a zero duration.");
        return decimal_ratio(fixed_seconds(l), divisor);
    }
    // A zero left side is fixed, but the right side is not, so the first branch misses it. It is
    // taken here instead: (0, 0, 0) / (3, 0, 0) gives 0 / 3 = 0.
    if ((l_months || l_zero) && r_months) return decimal_ratio(l.months, r.months);
    // r_zero together with l_months cannot reach the first branch, because the left side has
    // months.
    if (l_months && r_zero) return ExpressionError("Cannot divide by a zero duration.");
    // A zero left side with months on the right was answered above, so here the fixed side is
    // non-zero.
    if ((l_months && r_fixed) || (l_fixed && r_months)) {
        return ExpressionError(
            "Cannot compare months with fixed durations without a calendar context.");
    }
    // What remains has months mixed with days or seconds on at least one side, such as (1 month, 1
    // day, 0).
    return ExpressionError("Cannot divide mixed calendar and fixed durations.");
}

Result<Value> duration_negate(const Value& operand) {
    if (!operand.is(ValueKind::Duration)) return ExpressionError("Expected duration");
    const Duration& d = operand.as_duration();
    // Negating in 128 bits turns the smallest seconds or months value into one past the maximum,
    // which make_duration rejects.
    return make_duration(-__int128(d.months), -__int128(d.days), -__int128(d.seconds));
}

// --- Moving dates and times ------------------------------------------------------------------

Result<Value> date_add_duration(const Value& date, const Value& duration) {
    if (!date.is(ValueKind::Date) || !duration.is(ValueKind::Duration)) {
        return ExpressionError("Expected a date and a duration.");
    }
    // The calendar layer decides how months, days and seconds move the date; its failure comes
    // back unchanged through moved().
    return moved(add_duration_to_date(date.as_date(), duration.as_duration()));
}

Result<Value> date_subtract_duration(const Value& date, const Value& duration) {
    if (!date.is(ValueKind::Date) || !duration.is(ValueKind::Duration)) {
        return ExpressionError("Expected a date and a duration.");
    }
    // Subtraction is done as adding the duration's negated CalendarStep, so both directions share
    // one calendar routine.
    return moved(
        add_duration_to_date(date.as_date(), CalendarStep::of(duration.as_duration()).negated()));
}

Result<Value> datetime_add_duration(const Value& datetime, const Value& duration) {
    if (!datetime.is(ValueKind::DateTime) || !duration.is(ValueKind::Duration)) {
        return ExpressionError("Expected a datetime and a duration.");
    }
    return moved(add_duration_to_datetime(datetime.as_datetime(), duration.as_duration()));
}

Result<Value> datetime_subtract_duration(const Value& datetime, const Value& duration) {
    if (!datetime.is(ValueKind::DateTime) || !duration.is(ValueKind::Duration)) {
        return ExpressionError("Expected a datetime and a duration.");
    }
    return moved(add_duration_to_datetime(datetime.as_datetime(),
                                          CalendarStep::of(duration.as_duration()).negated()));
}

Result<Value> time_add_duration(const Value& time, const Value& duration) {
    if (!time.is(ValueKind::Time) || !duration.is(ValueKind::Duration)) {
        return ExpressionError("Expected a time and a duration.");
    }
    return moved(add_duration_to_time(time.as_time(), duration.as_duration()));
}

Result<Value> time_subtract_duration(const Value& time, const Value& duration) {
    if (!time.is(ValueKind::Time) || !duration.is(ValueKind::Duration)) {
        return ExpressionError("Expected a time and a duration.");
    }
    return moved(
        add_duration_to_time(time.as_time(), CalendarStep::of(duration.as_duration()).negated()));
}

// --- Differences -----------------------------------------------------------------------------

Result<Value> date_subtract_date(const Value& left, const Value& right) {
    if (!left.is(ValueKind::Date) || !right.is(ValueKind::Date)) {
        return ExpressionError("Expected two dates.");
    }
    // A date is compared only by its day count, so the result has no months or seconds.
    // Subtracting in 128 bits makes a gap too large for 32 bits fail rather than wrap.
    return make_duration(0, __int128(left.as_date().days) - right.as_date().days, 0);
}

Result<Value> datetime_subtract_datetime(const Value& left, const Value& right) {
    if (!left.is(ValueKind::DateTime) || !right.is(ValueKind::DateTime)) {
        return ExpressionError("Expected two datetimes.");
    }
    // Truncated toward zero, so the day split below keeps days and seconds of one sign.
    const std::int64_t seconds = whole_seconds_between(right.as_datetime(), left.as_datetime());
    // Truncating division and remainder keep the signs equal: minus (one day plus 3600 s) gives -1
    // day and -3600 seconds.
    return make_duration(0, seconds / SECONDS_PER_DAY, seconds % SECONDS_PER_DAY);
}

Result<Value> time_subtract_time(const Value& left, const Value& right) {
    if (!left.is(ValueKind::Time) || !right.is(ValueKind::Time)) {
        return ExpressionError("Expected two times.");
    }
    // For example, 01:00 minus 02:00 gives (0, 0, -3600). The result is not wrapped around
    // midnight.
    return make_duration(0, 0, __int128(left.as_time().seconds) - right.as_time().seconds);
}

Result<Value> date_add_time(const Value& date, const Value& time) {
    if (!date.is(ValueKind::Date) || !time.is(ValueKind::Time)) {
        return ExpressionError("Expected a date and a time.");
    }
    // The date and time are combined as they are, so once the kinds match this kernel cannot fail.
    return Value(DateTime{date.as_date(), time.as_time()});
}

}  // namespace sumra
