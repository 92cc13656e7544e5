// The public-holiday test over every day of 100 years (36,525 days from 2000-01-01) with every
// year already built: the calendar's own test, the built-in as the evaluator calls it (a value
// in, a value out), and a peer measured in the same run, a per-year hash set of day numbers
// with no lock, the way a plain program would cache the same calendar.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/functions/registry.h"
#include "engine/time/calendar.h"
#include "engine/time/holidays.h"

namespace {

using namespace sumra;

constexpr std::int32_t DAYS = 36525;

// Every day of the 100 years through `holiday` once to warm its cache, then once per iteration.
template <class Holiday>
void over_100_years(benchmark::State& state, Holiday holiday) {
    const Date start = *date_from_civil(2000, 1, 1);
    for (std::int32_t n = 0; n < DAYS; ++n) holiday(Date{start.days + n});
    for (auto _ : state) {
        std::int64_t count = 0;
        for (std::int32_t n = 0; n < DAYS; ++n) count += holiday(Date{start.days + n});
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * DAYS);
}

void BM_Holiday_Calendar_100Years(benchmark::State& state) {
    over_100_years(state, [](Date d) { return is_public_holiday(d); });
}
BENCHMARK(BM_Holiday_Calendar_100Years);

void BM_Holiday_Builtin_100Years(benchmark::State& state) {
    const EagerFn& impl = FUNCTIONS().find("is_public_holiday")->second->implementation.eager;
    over_100_years(state, [&](Date d) {
        const Value arg(d);
        return impl(std::span<const Value>(&arg, 1))->as_bool();
    });
}
BENCHMARK(BM_Holiday_Builtin_100Years);

// Peer: the same holidays in an unlocked map from year to a hash set of day numbers.
void BM_Holiday_PeerHashSet_100Years(benchmark::State& state) {
    std::unordered_map<std::int32_t, std::unordered_set<std::int32_t>> cache;
    over_100_years(state, [&](Date d) {
        const std::int32_t year = civil_from_date(d).year;
        auto it = cache.find(year);
        if (it == cache.end()) {
            std::unordered_set<std::int32_t> set;
            for (const Date h : public_holidays(year)) set.insert(h.days);
            it = cache.emplace(year, std::move(set)).first;
        }
        return it->second.count(d.days) != 0;
    });
}
BENCHMARK(BM_Holiday_PeerHashSet_100Years);

}  // namespace
