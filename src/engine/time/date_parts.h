// Components of calendar dates that the calendar core does not provide: the ISO 8601 week
// number and the English month and weekday names.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/values/value.h"

namespace sumra {

// The ISO 8601 week of the year, 1 to 53. Weeks start on Monday and week 1 is the week that
// holds the year's first Thursday, so 1 January may belong to week 52 or 53 of the year before
// and 31 December to week 1 of the year after.
std::uint32_t iso_week(Date date);

// "January" ... "December" for months 1 to 12; empty for anything else.
std::string_view month_name(std::uint32_t month);

// "Monday" ... "Sunday" for ISO weekdays 1 to 7; empty for anything else.
std::string_view weekday_name(std::uint32_t iso_weekday);

}  // namespace sumra
