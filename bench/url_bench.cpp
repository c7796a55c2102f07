// URLs parsed per second: over the inputs of the Web Platform Tests table (each against its base, parsed
// beforehand) and over the generated service addresses (bench/data/service_addresses.txt, relative ones
// against their base, parsed beforehand). bench/url_vs_node.py holds the same addresses against Node's
// URL.parse.

#include "url_service_addresses.hpp"
#include "url_table.hpp"

#include <moldura/url.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Input {
    std::string text;
    std::optional<moldura::Url> base;
};

std::vector<Input> table_inputs()
{
    std::vector<Input> inputs;
    auto table = moldura::url_test::load_url_table(MOLDURA_URL_TABLE);
    if (!table)
        return inputs;
    for (const auto& entry : *table) {
        Input input { entry.input, std::nullopt };
        if (entry.base) {
            input.base = moldura::Url::parse(*entry.base);
            if (!input.base)
                continue;
        }
        inputs.push_back(std::move(input));
    }
    return inputs;
}

void parse_all(benchmark::State& state, const std::vector<Input>& inputs)
{
    if (inputs.empty()) {
        state.SkipWithError("no inputs (is the table where it should be?)");
        return;
    }
    for (auto _ : state) {
        for (const auto& input : inputs) {
            auto url = moldura::Url::parse(input.text, input.base ? &*input.base : nullptr);
            benchmark::DoNotOptimize(url);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
    state.SetLabel(std::to_string(inputs.size()) + " URLs");
}

void BM_TableInputs(benchmark::State& state)
{
    static const auto inputs = table_inputs();
    parse_all(state, inputs);
}

using moldura::url_bench::service_addresses;

// One address an iteration, in turn, so that the time of an iteration is the time of an address.
void BM_ServiceAddresses(benchmark::State& state)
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
        benchmark::DoNotOptimize(url);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(addresses.size()) + " addresses, one an iteration");
}

// What the navigation policy asks of each address besides its parts: its origin, serialised.
void BM_ServiceAddressesWithOrigin(benchmark::State& state)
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
        auto origin = url ? url->origin().serialize() : std::string();
        benchmark::DoNotOptimize(origin);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_TableInputs);
BENCHMARK(BM_ServiceAddresses)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ServiceAddressesWithOrigin)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
