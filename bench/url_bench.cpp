// URLs parsed per second: over the inputs of the Web Platform Tests table (each against its base, parsed
// beforehand) and over the addresses the program meets most.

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

std::vector<Input> service_addresses()
{
    const std::string nonce = "Xq3_bT-9kLmN0pQrStUvWxYz1a2B3c4D5e6F7g8H9iJ";
    return {
        { "https://app.sorvi.com.br/app?x#y", std::nullopt },
        { "https://app.sorvi.com.br/api/documents/123/download", std::nullopt },
        { "sorvi-desktop://close/" + nonce + "/allow", std::nullopt },
        { "https://app.sorvi.com.br/desktop/devices", std::nullopt },
        { "moldura://localhost/blank.html", std::nullopt },
        { "https://other.example/page?q=1", std::nullopt },
    };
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

void BM_ServiceAddresses(benchmark::State& state)
{
    static const auto inputs = service_addresses();
    parse_all(state, inputs);
}

// What the navigation policy does with each address: parse it and serialise its origin.
void BM_ServiceAddressesWithOrigin(benchmark::State& state)
{
    static const auto inputs = service_addresses();
    for (auto _ : state) {
        for (const auto& input : inputs) {
            auto url = moldura::Url::parse(input.text);
            auto origin = url ? url->origin().serialize() : std::string();
            benchmark::DoNotOptimize(origin);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
}

void BM_EachServiceAddress(benchmark::State& state)
{
    static const auto inputs = service_addresses();
    const auto& input = inputs[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        auto url = moldura::Url::parse(input.text);
        benchmark::DoNotOptimize(url);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(input.text);
}

} // namespace

BENCHMARK(BM_TableInputs);
BENCHMARK(BM_ServiceAddresses);
BENCHMARK(BM_ServiceAddressesWithOrigin);
BENCHMARK(BM_EachServiceAddress)->DenseRange(0, 2);

BENCHMARK_MAIN();
