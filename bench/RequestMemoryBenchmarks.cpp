// What reading a bridge request body costs in memory at its size limit: the
// peak heap its decoding adds above the body itself, for the shapes a peer
// could send to make the value tree large (many tiny values) and for a list
// of import records, beside the same text parsed without a memory budget.
// The heap is counted by replacing the global allocation functions, in
// blocks as the allocator hands them out.

#include "KeysteadWire/Contract/BridgeRequestContract.hpp"

#include "BenchMain.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void counted(void* pointer) {
    const std::size_t now = liveBytes += malloc_usable_size(pointer) + sizeof(std::size_t);
    std::size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

} // namespace

void* operator new(std::size_t size) {
    void* pointer = std::malloc(size == 0 ? 1 : size);
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    counted(pointer);
    return pointer;
}

void operator delete(void* pointer) noexcept {
    if (pointer != nullptr) {
        liveBytes -= malloc_usable_size(pointer) + sizeof(std::size_t);
        std::free(pointer);
    }
}

void operator delete(void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}

namespace {

using namespace quorvel;

std::string arrayOf(std::string_view element, std::size_t size) {
    std::string text = "[";
    text.reserve(size + 1);
    while (text.size() + element.size() + 2 < size) {
        text.append(text.size() == 1 ? "" : ",").append(element);
    }
    return text + "]";
}

const std::string nested =
    std::string(platform::json::kMaxDepth - 1, '[') + std::string(platform::json::kMaxDepth - 1, ']');
const std::string importItem =
    R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","kind":"apiKey","name":"STRIPE_SECRET_KEY",)"
    R"("value":"sk_live_51H8xYzAbCdEfGhIjKlMnOpQrStUvWxYz","notes":"","source":"/home/dev/projects/shop/.env",)"
    R"("privateKey":"","environments":["dev","prod"]})";

// The peak heap `read` adds, as a multiple of `size`, reported beside
// whether it read the text.
template <class Read>
void measure(benchmark::State& state, std::size_t size, Read&& read) {
    bool accepted = false;
    std::size_t added = 0;
    for (auto _ : state) {
        const std::size_t before = liveBytes.load();
        peakBytes = before;
        accepted = read();
        added = peakBytes.load() - before;
    }
    state.counters["peakMiB"] = static_cast<double>(added) / (1024.0 * 1024.0);
    state.counters["peakPerLimit"] = static_cast<double>(added) / static_cast<double>(size);
    state.counters["accepted"] = accepted ? 1 : 0;
}

const std::string_view shapes[] = {"[]", "{}", "\"\"", nested, importItem};

template <BridgeRequestType Type>
void DecodeBody(benchmark::State& state) {
    using Contract = BridgeRequestContract<Type>;
    BridgeRequest request = Contract::withoutBody(BridgeRequest{});
    request.body = platform::SecretBytes(arrayOf(shapes[state.range(0)], Contract::maximumBodySize));
    measure(state, Contract::maximumBodySize, [&] { return Contract::decodeBody(request).hasValue(); });
}

template <BridgeRequestType Type>
void ParseUnbounded(benchmark::State& state) {
    constexpr std::size_t size = maximumBodySize(Type);
    const std::string text = arrayOf(shapes[state.range(0)], size);
    measure(state, size, [&] { return platform::json::tryParse(text).has_value(); });
}

// 0 empty arrays, 1 empty objects, 2 empty texts, 3 arrays nested to the
// depth limit, 4 import records.
const bool compared = quorvel::bench::besideBaseline("DecodeBody<", "ParseUnbounded<", "peakMiB");

BENCHMARK_TEMPLATE(DecodeBody, BridgeRequestType::addPassword)->DenseRange(0, 4)->Iterations(1);
BENCHMARK_TEMPLATE(DecodeBody, BridgeRequestType::vaultImport)->DenseRange(0, 4)->Iterations(1);
BENCHMARK_TEMPLATE(ParseUnbounded, BridgeRequestType::addPassword)->DenseRange(0, 4)->Iterations(1);
BENCHMARK_TEMPLATE(ParseUnbounded, BridgeRequestType::vaultImport)->DenseRange(0, 4)->Iterations(1);

} // namespace
