// What the system's JSON costs: documents read by its own parser into a value
// type that wipes every text and container it frees, beside nlohmann's own
// parser and value type on the same document, and the same for writing. The
// document is a bridge list reply of password summaries. The hostile shapes
// (one object of many keys, one text of escapes, arrays nested to the limit
// side by side) show that reading time grows in proportion to the input:
// each reports its complexity fit over growing sizes, beside nlohmann's
// parser on the same text, so that a bend both show at the largest sizes
// reads as the heap's, not the reader's.

#include "Platform/Files/Json.hpp"

#include "BenchMain.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

namespace json = quorvel::platform::json;

std::string listDocument(std::int64_t count) {
    nlohmann::json passwords = nlohmann::json::array();
    for (std::int64_t i = 0; i < count; ++i) {
        passwords.push_back({{"id", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
                             {"name", "GitHub account " + std::to_string(i)},
                             {"username", "octo@example.com"},
                             {"website", "https://github.com/login"},
                             {"isFavorite", i % 2 == 0},
                             {"isCliEnabled", true},
                             {"createdAt", "2024-01-02T03:04:05Z"},
                             {"updatedAt", "2024-02-03T04:05:06Z"},
                             {"environments", {"dev", "prod"}}});
    }
    return nlohmann::json{{"passwords", passwords}}.dump();
}

void ParseWiping(benchmark::State& state) {
    const std::string text = listDocument(state.range(0));
    for (auto _ : state) {
        json::Json value = json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void ParseNlohmann(benchmark::State& state) {
    const std::string text = listDocument(state.range(0));
    for (auto _ : state) {
        nlohmann::json value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void DumpWiping(benchmark::State& state) {
    const std::string text = listDocument(state.range(0));
    const json::Json value = json::parse(text);
    for (auto _ : state) {
        std::string written = json::dump(value);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void DumpNlohmann(benchmark::State& state) {
    const nlohmann::json value = nlohmann::json::parse(listDocument(state.range(0)));
    for (auto _ : state) {
        std::string written = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        benchmark::DoNotOptimize(written);
    }
}

// Shapes a peer could send to make reading slow, each of about `size` bytes.
std::string manyKeys(std::int64_t size) {
    std::string text = "{";
    for (std::int64_t i = 0; static_cast<std::int64_t>(text.size()) < size; ++i) {
        text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
    }
    return text + "}";
}

std::string escapedText(std::int64_t size) {
    std::string text = "\"";
    while (static_cast<std::int64_t>(text.size()) < size) {
        text += "\\ud83d\\ude00\\n\\u00e9";
    }
    return text + "\"";
}

// An array of empty objects: the shape of a stored list, a bridge body or a
// status file padded by a peer, where every object's end once cost a scan of
// its parent.
std::string manyObjects(std::int64_t size) {
    std::string text = "[";
    while (static_cast<std::int64_t>(text.size()) < size) {
        text += text.size() == 1 ? "{}" : ",{}";
    }
    return text + "]";
}

std::string nestedArrays(std::int64_t size) {
    // Just inside the depth limit (the outer array is one level), repeated
    // side by side.
    const auto depth = static_cast<std::size_t>(json::kMaxDepth - 1);
    const std::string one = std::string(depth, '[') + std::string(depth, ']');
    std::string text = "[";
    while (static_cast<std::int64_t>(text.size()) < size) {
        text += (text.size() == 1 ? "" : ",") + one;
    }
    return text + "]";
}

template <std::string (*Make)(std::int64_t)>
void ParseHostile(benchmark::State& state) {
    const std::string text = Make(state.range(0));
    for (auto _ : state) {
        json::Json value = json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

template <std::string (*Make)(std::int64_t)>
void ParseHostileNlohmann(benchmark::State& state) {
    const std::string text = Make(state.range(0));
    for (auto _ : state) {
        nlohmann::json value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

const bool parseCompared = quorvel::bench::besideBaseline("ParseWiping/", "ParseNlohmann/");
const bool dumpCompared = quorvel::bench::besideBaseline("DumpWiping/", "DumpNlohmann/");
const bool hostileCompared = quorvel::bench::besideBaseline("ParseHostile<", "ParseHostileNlohmann<");

BENCHMARK(ParseWiping)->Arg(10)->Arg(10'000);
BENCHMARK(ParseNlohmann)->Arg(10)->Arg(10'000);
BENCHMARK(DumpWiping)->Arg(10)->Arg(10'000);
BENCHMARK(DumpNlohmann)->Arg(10)->Arg(10'000);
BENCHMARK_TEMPLATE(ParseHostile, manyKeys)->RangeMultiplier(4)->Range(1 << 14, 1 << 22)->Complexity();
BENCHMARK_TEMPLATE(ParseHostile, escapedText)->RangeMultiplier(4)->Range(1 << 14, 1 << 22)->Complexity();
BENCHMARK_TEMPLATE(ParseHostile, nestedArrays)->RangeMultiplier(4)->Range(1 << 14, 1 << 22)->Complexity();
BENCHMARK_TEMPLATE(ParseHostile, manyObjects)->RangeMultiplier(4)->Range(1 << 14, 1 << 22)->Complexity();
BENCHMARK_TEMPLATE(ParseHostileNlohmann, manyKeys)->RangeMultiplier(4)->Range(1 << 14, 1 << 22)->Complexity();
BENCHMARK_TEMPLATE(ParseHostileNlohmann, escapedText)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 22)
    ->Complexity();
BENCHMARK_TEMPLATE(ParseHostileNlohmann, nestedArrays)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 22)
    ->Complexity();
BENCHMARK_TEMPLATE(ParseHostileNlohmann, manyObjects)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 22)
    ->Complexity();

} // namespace
