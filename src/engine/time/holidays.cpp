#include "engine/time/holidays.h"

#include <algorithm>
#include <bitset>
#include <mutex>
#include <unordered_map>

#include "engine/time/calendar.h"

namespace sumra {

namespace {

struct MonthDay {
    std::uint32_t month;
    std::uint32_t day;
};

constexpr MonthDay FIXED_DATES[] = {{1, 1},  {1, 2},  {5, 1},  {6, 18}, {6, 29},
                                    {8, 15}, {11, 1}, {12, 8}, {12, 25}};
constexpr MonthDay FIXED_FROM_2026 = {2, 1};

struct OneOff {
    std::int32_t year;
    MonthDay date;
};

constexpr OneOff ONE_OFF_DATES[] = {
    {2025, {10, 11}},
    {2025, {10, 13}},
    {2025, {10, 27}},
    {2026, {6, 30}},
};

// Offsets from Easter Sunday: Good Friday, Holy Saturday, Easter, Easter Monday, and the
// Thursday 60 days after.
constexpr std::int32_t EASTER_OFFSETS[] = {-2, -1, 0, 1, 60};

constexpr std::uint32_t SUNDAY = 7;

// The date of a month and day that exists in every year (none of the listed dates is 29 February).
Date on(std::int32_t year, MonthDay md) { return *date_from_civil(year, md.month, md.day); }

// A year's holidays as days of the year (0 = 1 January) beside the year's first day.
struct HolidayYear {
    Date first_day;
    std::bitset<366> days;

    bool contains(Date date) const { return days.test(std::size_t(date.days - first_day.days)); }
};

HolidayYear build_year(std::int32_t year) {
    HolidayYear out{on(year, {1, 1}), {}};
    for (const Date d : public_holidays(year))
        out.days.set(std::size_t(d.days - out.first_day.days));
    return out;
}

// Year -> its holidays. Grows by one entry for each year tested, never shrinks; years are bounded
// by the date range, so it holds at most 9999 entries.
struct HolidayCache {
    std::mutex lock;
    std::unordered_map<std::int32_t, HolidayYear> years;
};

HolidayCache& HOLIDAY_CACHE() {
    static HolidayCache cache;
    return cache;
}

}  // namespace

Date easter_sunday(std::int32_t year) {
    const std::int32_t a = year % 19;
    const std::int32_t b = year / 100;
    const std::int32_t c = year % 100;
    const std::int32_t d = b / 4;
    const std::int32_t e = b % 4;
    const std::int32_t f = (b + 8) / 25;
    const std::int32_t g = (b - f + 1) / 3;
    const std::int32_t h = (19 * a + b - d - g + 15) % 30;
    const std::int32_t i = c / 4;
    const std::int32_t k = c % 4;
    const std::int32_t l = (32 + 2 * e + 2 * i - h - k) % 7;
    const std::int32_t m = (a + 11 * h + 22 * l) / 451;
    const std::int32_t month = (h + l - 7 * m + 114) / 31;
    const std::int32_t day = (h + l - 7 * m + 114) % 31 + 1;
    return on(year, {std::uint32_t(month), std::uint32_t(day)});
}

std::vector<Date> public_holidays(std::int32_t year) {
    std::vector<Date> out;
    out.reserve(24);
    auto add_fixed = [&](MonthDay md) {
        const Date d = on(year, md);
        out.push_back(d);
        // The following Monday stays in the year: no fixed date is 31 December.
        if (iso_weekday(d) == SUNDAY) out.push_back(Date{d.days + 1});
    };
    for (const MonthDay md : FIXED_DATES) add_fixed(md);
    if (year >= 2026) add_fixed(FIXED_FROM_2026);
    for (const OneOff& o : ONE_OFF_DATES) {
        if (o.year == year) out.push_back(on(year, o.date));
    }
    const Date easter = easter_sunday(year);
    for (const std::int32_t offset : EASTER_OFFSETS) out.push_back(Date{easter.days + offset});
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool is_public_holiday(Date date) {
    const std::int32_t year = civil_from_date(date).year;
    HolidayCache& cache = HOLIDAY_CACHE();
    // Held while a missing year is built, so each year is built once however many threads ask.
    const std::lock_guard<std::mutex> guard(cache.lock);
    auto it = cache.years.find(year);
    if (it == cache.years.end()) it = cache.years.emplace(year, build_year(year)).first;
    return it->second.contains(date);
}

std::size_t holiday_cache_size() {
    HolidayCache& cache = HOLIDAY_CACHE();
    const std::lock_guard<std::mutex> guard(cache.lock);
    return cache.years.size();
}

}  // namespace sumra
