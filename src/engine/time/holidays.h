// The public-holiday calendar: a fixed list of dates per year, built once per year on first use
// and kept for the life of the process.
//
// A year's holidays are:
// - the fixed dates 1 and 2 January, 1 May, 18 and 29 June, 15 August, 1 November, 8 and
//   25 December, and from 2026 on 1 February;
// - the one-off dates 11, 13 and 27 October 2025 and 30 June 2026;
// - Good Friday, Holy Saturday, Easter Sunday, Easter Monday and the Thursday 60 days after
//   Easter Sunday;
// - the Monday after any fixed date that falls on a Sunday (not after one-off or Easter dates).
//
// Every one of them lies in its own year (Easter is 22 March to 25 April, so Good Friday is at
// the earliest 20 March and Easter + 60 days at the latest 24 June; the latest fixed date is
// 25 December, whose Monday is the 26th), so no year of the range reaches past its edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/values/value.h"

namespace sumra {

// Easter Sunday of a year in MIN_YEAR..MAX_YEAR by the anonymous Gregorian algorithm.
Date easter_sunday(std::int32_t year);

// The holidays of a year in MIN_YEAR..MAX_YEAR, in calendar order.
std::vector<Date> public_holidays(std::int32_t year);

// Whether the date is a holiday. The first test of a year builds its holidays into the shared
// cache under its lock; every later test of that year is one locked lookup and allocates nothing.
bool is_public_holiday(Date date);

// The number of years the shared cache holds.
std::size_t holiday_cache_size();

}  // namespace sumra
