// Not a test: a navigation decision of the workspace per address, the way the program makes it: the address
// parsed (a relative one against its base, parsed beforehand) and handed to decide_navigation. One address an
// iteration, in turn, over bench/data/service_addresses.txt; the median of the repetitions is the figure.

#include "url_service_addresses.hpp"
#include "workspace/policy.hpp"

#include <moldura/url.hpp>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using moldura::url_bench::service_addresses;

void BM_NavigationDecision(benchmark::State& state)
{
    const auto& addresses = service_addresses();
    if (addresses.empty()) {
        state.SkipWithError(moldura::url_bench::no_service_addresses);
        return;
    }
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& address = addresses[next];
        next = next + 1 == addresses.size() ? 0 : next + 1;
        auto url = moldura::Url::parse(address.text, address.base_or_null());
        if (!url)
            continue;
        auto decision = sorvi_desktop::decide_navigation(*url);
        benchmark::DoNotOptimize(decision);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(addresses.size()) + " addresses, one an iteration");
}

// The policy alone, on addresses parsed beforehand.
void BM_NavigationPolicyOnly(benchmark::State& state)
{
    static const auto urls = [] {
        std::vector<moldura::Url> parsed;
        for (const auto& address : service_addresses()) {
            if (auto url = moldura::Url::parse(address.text, address.base_or_null()))
                parsed.push_back(std::move(*url));
        }
        return parsed;
    }();
    if (urls.empty()) {
        state.SkipWithError(moldura::url_bench::no_service_addresses);
        return;
    }
    std::size_t next = 0;
    for (auto _ : state) {
        auto decision = sorvi_desktop::decide_navigation(urls[next]);
        next = next + 1 == urls.size() ? 0 : next + 1;
        benchmark::DoNotOptimize(decision);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_NavigationDecision)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_NavigationPolicyOnly)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
