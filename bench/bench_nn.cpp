// One forward pass of each network (placeholder or trained weights alike:
// the cost does not depend on the values).
#include <benchmark/benchmark.h>

#include <vector>

#include "nn/zv_nn_nets.h"

namespace {

std::vector<float> Input(size_t n) {
    std::vector<float> v(n);
    // Repeatable values from 0 up to 254 / 255, just below 1. For example, i = 7 gives 259 % 255 =
    // 4, so 4 / 255.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>((i * 37u) % 255u) / 255.0f;
    return v;
}

// The network's functions are template arguments, so one body serves all networks with a single
// input. inputFloats must equal the input size of the network that Run evaluates.
template <int32_t (*Init)(), int32_t (*Run)(const float*), int32_t (*Free)()>
void BM_Single(benchmark::State& state, size_t inputFloats) {
    // A failed build skips the benchmark and returns without calling Free.
    if (Init() != 0) {
        state.SkipWithError("build failed");
        return;
    }
    const auto x = Input(inputFloats);
    for (auto _ : state) benchmark::DoNotOptimize(Run(x.data()));
    Free();
}

// The template expects an Init without parameters; this wrapper supplies the argument that the A
// network's initialisation takes.
int32_t InitA() { return ZvInitNonFingerNet120x40A(0); }

void BM_NonFingerNet120x40A(benchmark::State& s) {
    // 4800 = 120 x 40, one float per input pixel; the calls below follow the same rule, such as 80
    // x 64 = 5120.
    BM_Single<InitA, ZvRunNonFingerNet120x40A, ZvFreeNonFingerNet120x40A>(s, 4800);
}
void BM_NonFingerNet120x40B(benchmark::State& s) {
    BM_Single<ZvInitNonFingerNet120x40B, ZvRunNonFingerNet120x40B, ZvFreeNonFingerNet120x40B>(s, 4800);
}
void BM_NonFingerNet40x40(benchmark::State& s) {
    BM_Single<ZvInitNonFingerNet40x40, ZvRunNonFingerNet40x40, ZvFreeNonFingerNet40x40>(s, 1600);
}
void BM_FakeFingerNet160x40(benchmark::State& s) {
    BM_Single<ZvInitFakeFingerNet160x40, ZvRunFakeFingerNet160x40, ZvFreeFakeFingerNet160x40>(s, 6400);
}
void BM_FakeFingerNet80x64(benchmark::State& s) {
    BM_Single<ZvInitFakeFingerNet80x64, ZvRunFakeFingerNet80x64, ZvFreeFakeFingerNet80x64>(s, 5120);
}

// Written out separately because Run takes two inputs here, which BM_Single cannot pass.
void BM_FakeFingerPairNet160x40(benchmark::State& state) {
    if (ZvInitFakeFingerPairNet160x40() != 0) {
        state.SkipWithError("build failed");
        return;
    }
    const auto a = Input(6400);
    // Same values as the first input, but in a buffer of its own.
    const auto b = Input(6400);
    for (auto _ : state) benchmark::DoNotOptimize(ZvRunFakeFingerPairNet160x40(a.data(), b.data()));
    ZvFreeFakeFingerPairNet160x40();
}

}  // namespace

BENCHMARK(BM_NonFingerNet120x40A)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NonFingerNet120x40B)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NonFingerNet40x40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FakeFingerNet160x40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FakeFingerNet80x64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FakeFingerPairNet160x40)->Unit(benchmark::kMicrosecond);
