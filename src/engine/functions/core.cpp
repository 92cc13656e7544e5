// The core built-ins: the clock (today, now), the constants pi, e and infinity, blank and
// isblank, type_of, and the two enum markers that table verbs take as arguments.
#include <ctime>

#include "engine/functions/registry.h"
#include "engine/time/calendar.h"

namespace sumra {

namespace {

// The host's local calendar date and time of day.
std::tm local_now(std::uint32_t& nanos) {
    // The timestamp is read once, so the date and the time of day that now() builds both come from
    // the same instant.
    std::timespec ts{};
    // timespec_get with TIME_UTC gives seconds since the epoch plus the nanoseconds within that
    // second; only those nanoseconds leave through the out parameter.
    std::timespec_get(&ts, TIME_UTC);
    std::tm tm{};
    // localtime_r converts to the host's time zone and writes into this function's own tm rather
    // than a shared static buffer.
    localtime_r(&ts.tv_sec, &tm);
    nanos = static_cast<std::uint32_t>(ts.tv_nsec);
    return tm;
}

Result<Date> local_date(const std::tm& tm) {
    // tm counts years from 1900 and months from 0, so both are shifted: tm_year 126, tm_mon 0,
    // tm_mday 31 becomes 2026-01-31.
    auto d = date_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    // date_from_civil gives an empty optional when Date can't hold the day, and that becomes an
    // expression error.
    if (!d) return ExpressionError("The local date can't be represented.");
    return *d;
}

Result<Value> today_impl(std::span<const Value>) {
    // today() has no use for the nanoseconds, but local_now needs a place to write them.
    std::uint32_t nanos = 0;
    const std::tm tm = local_now(nanos);
    TRY_ASSIGN(const Date d, local_date(tm));
    return Value(d);
}

Result<Value> now_impl(std::span<const Value>) {
    std::uint32_t nanos = 0;
    const std::tm tm = local_now(nanos);
    // The date comes first, so if it can't be represented now() fails before any time of day is
    // built.
    TRY_ASSIGN(const Date d, local_date(tm));
    // A leap second (tm_sec 60) is held as the fraction beyond a whole second.
    const std::uint32_t sec = tm.tm_sec > 59 ? 59 : static_cast<std::uint32_t>(tm.tm_sec);
    const std::uint32_t extra = tm.tm_sec > 59 ? 1'000'000'000u : 0u;
    // Whole seconds since midnight: 08:30:15 gives 8*3600 + 30*60 + 15 = 30615. At a leap second,
    // 23:59:60 becomes 86399 s plus a fraction above one second.
    const TimeOfDay t{static_cast<std::uint32_t>(tm.tm_hour) * 3600u +
                          static_cast<std::uint32_t>(tm.tm_min) * 60u + sec,
                      nanos + extra};
    return Value(DateTime{d, t});
}

// A function-local static is parsed once, on the first call, and every later call returns a
// reference to that one Decimal.
const Decimal& pi_constant() {
    static const Decimal pi = *Decimal::parse_rounding("3.1415926535897932384626433832");
    return pi;
}

const Decimal& e_constant() {
    static const Decimal e = *Decimal::parse_rounding("2.7182818284590452353602874713");
    return e;
}

// args[0] is read without a size check, relying on the arity of exactly one given at registration.
Result<Value> type_of_impl(std::span<const Value> args) {
    const Value& v = args[0];
    if (v.is(ValueKind::Column)) {
        // The column type without the column's name.
        return Value(Type::with_element("column", v.as_column().element_type));
    }
    // Every kind other than a column takes its type from the general type_of.
    return Value(type_of(v));
}

}  // namespace

// Each add_spec pairs a spec with its help entry: the signature, a description, and example
// expressions with their shown results. Only today and now, whose results depend on when they run,
// are wrapped in reading_clock.
void register_core(NameMap<SpecPtr>& table) {
    add_spec(
        table, reading_clock(new_eager("today", 0, 0, fixed_category("date"), today_impl)),
        {"today()", "Today's date by the local clock.", {{"type_of(today())", "date  (type)"}}});
    add_spec(
        table, reading_clock(new_eager("now", 0, 0, fixed_category("datetime"), now_impl)),
        {"now()", "The current local date and time.", {{"type_of(now())", "datetime  (type)"}}});
    // pi, e, infinity and blank take no arguments (arity 0 to 0), and each returns one fixed
    // value.
    add_spec(
        table,
        new_eager("pi", 0, 0, fixed_category("decimal"),
                  [](std::span<const Value>) -> Result<Value> { return Value(pi_constant()); }),
        {"pi()",
         "The constant π to 28 decimal places.",
         {{"round(pi(), 4)", "3.1416  (decimal)"}}});
    add_spec(table,
             new_eager("e", 0, 0, fixed_category("decimal"),
                       [](std::span<const Value>) -> Result<Value> { return Value(e_constant()); }),
             {"e()",
              "Euler's number e to 28 decimal places.",
              {{"round(e(), 4)", "2.7183  (decimal)"}}});
    add_spec(
        table,
        new_eager(
            "infinity", 0, 0, fixed_category("decimal"),
            [](std::span<const Value>) -> Result<Value> { return Value(Decimal::infinity()); }),
        {"infinity()",
         "The largest decimal, written ∞; as the stop of range() it makes an endless sequence.",
         {{"infinity() = ∞", "TRUE  (boolean)"}}});
    add_spec(table,
             new_eager("blank", 0, 0, fixed_category("blank"),
                       [](std::span<const Value>) -> Result<Value> { return Value(Blank{}); }),
             {"blank()", "The blank value, an empty cell.", {{"blank()", "blank  (blank)"}}});
    add_spec(table,
             new_eager("isblank", 1, 1, fixed_category("boolean"),
                       [](std::span<const Value> args) -> Result<Value> {
                           // Only the Blank kind counts, so 0 gives FALSE, as the example shows.
                           return Value(args[0].is(ValueKind::Blank));
                       }),
             {"isblank(value: any)",
              "Whether the value is blank.",
              {{"isblank(blank())", "TRUE  (boolean)"}, {"isblank(0)", "FALSE  (boolean)"}}});
    add_spec(
        table, new_eager("type_of", 1, 1, fixed_category("type"), type_of_impl),
        {"type_of(value: any)",
         "The type of a value, as a type value.",
         {{"type_of($5)", "currency  (type)"}, {"type_of(array(1, 2))", "array{int}  (type)"}}});
    // The two enum markers are built with new_enum from their member names, so they carry help
    // text but no implementation function.
    add_spec(table, new_enum("DuplicateKeys", {"Error", "Collect"}),
             {"DuplicateKeys::Error | DuplicateKeys::Collect",
              "What lookup() does when a key appears more than once: fail, or collect every match.",
              {{"DuplicateKeys::Collect", "DuplicateKeys::Collect  (DuplicateKeys)"}}});
    add_spec(table, new_enum("JoinKind", {"Inner", "Left", "Right", "Outer"}),
             {"JoinKind::Inner | JoinKind::Left | JoinKind::Right | JoinKind::Outer",
              "The rows a join keeps (matched ones only, every left or right row, or all of them), "
              "named ahead of a join verb: no built-in takes a JoinKind yet, and lookup(), the one "
              "join there is, keeps every row of its table and fails on a key the reference lacks.",
              {{"JoinKind::Left", "JoinKind::Left  (JoinKind)"}}});
}

}  // namespace sumra
