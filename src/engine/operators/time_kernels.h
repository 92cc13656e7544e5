// Kernels for durations, dates, datetimes and times. Moving a date or time by a duration is the
// calendar layer's work (calendar.h); these kernels check their operands and pass its failures
// through unchanged.
//
// A duration's components (months and days 32-bit, seconds 64-bit) are checked on every sum,
// difference and product: a component that would not fit fails with "The result is too large to
// represent.".
#pragma once

#include "engine/error.h"
#include "engine/values/value.h"

namespace sumra {

// Component-wise sum and difference.
Result<Value> duration_add(const Value& left, const Value& right);
Result<Value> duration_subtract(const Value& left, const Value& right);
// Every component times an int.
Result<Value> duration_scale(const Value& duration, const Value& factor);
// Every component divided by an int; each must divide exactly ("The duration cannot be divided
// into an exact duration.").
Result<Value> duration_divide(const Value& duration, const Value& divisor);
// The ratio of two durations as a decimal. Months and fixed spans (days and seconds) cannot be
// compared without a calendar, so only fixed / fixed and months / months have an answer.
Result<Value> duration_divide_by_duration(const Value& left, const Value& right);
// Every component negated (the unary "-").
Result<Value> duration_negate(const Value& operand);

Result<Value> date_add_duration(const Value& date, const Value& duration);
Result<Value> date_subtract_duration(const Value& date, const Value& duration);
Result<Value> datetime_add_duration(const Value& datetime, const Value& duration);
Result<Value> datetime_subtract_duration(const Value& datetime, const Value& duration);
Result<Value> time_add_duration(const Value& time, const Value& duration);
Result<Value> time_subtract_duration(const Value& time, const Value& duration);

// left - right as a duration of days.
Result<Value> date_subtract_date(const Value& left, const Value& right);
// The elapsed whole seconds (fraction dropped toward zero), split into days and seconds that
// share the sign: 1 hour earlier is (0 months, 0 days, -3600 seconds).
Result<Value> datetime_subtract_datetime(const Value& left, const Value& right);
// Seconds since midnight of left minus those of right; fractions ignored, may be negative.
Result<Value> time_subtract_time(const Value& left, const Value& right);
// The datetime of that date at that time.
Result<Value> date_add_time(const Value& date, const Value& time);

}  // namespace sumra
