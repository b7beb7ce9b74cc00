/*
 * Runs the registered benchmarks after ZvBenchNoteTier; an unrecognised argument ends it with 1.
 */
#include "bench_tier.h"

int main(int argc, char** argv) {
    ZvBenchNoteTier();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
