// The send data dialog's rules on the largest inputs they take: a full text
// and hexadecimal frame, and the mode switch on a 16383-byte payload both
// ways (Chinese text, so every byte goes through the GBK conversion).

#include "console/forms/SendDataForm.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string chinese(std::size_t bytes) {
    std::string s;
    while (s.size() / 3 * 2 + 2 <= bytes)
        s += "中";
    return s;
}

void BM_TextFrame128(benchmark::State &state) {
    const nw::SendDataForm::Fields f{"4660", chinese(128), false};
    for (auto _ : state)
        benchmark::DoNotOptimize(nw::SendDataForm::BuildFrame(f));
}
BENCHMARK(BM_TextFrame128);

void BM_HexFrame234(benchmark::State &state) {
    std::string digits;
    while (digits.size() + 3 <= 234)
        digits += "0A ";
    const nw::SendDataForm::Fields f{"4660", digits, true};
    for (auto _ : state)
        benchmark::DoNotOptimize(nw::SendDataForm::BuildFrame(f));
}
BENCHMARK(BM_HexFrame234);

void BM_SwitchToHex16383(benchmark::State &state) {
    const std::string text = chinese(nw::senddata::kMaxSwitchBytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(nw::SendDataForm::ToHexText(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16382);
}
BENCHMARK(BM_SwitchToHex16383);

void BM_SwitchToText16383(benchmark::State &state) {
    const std::string hex = *nw::SendDataForm::ToHexText(chinese(nw::senddata::kMaxSwitchBytes));
    for (auto _ : state)
        benchmark::DoNotOptimize(nw::SendDataForm::FromHexText(hex));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16382);
}
BENCHMARK(BM_SwitchToText16383);

} // namespace

BENCHMARK_MAIN();
