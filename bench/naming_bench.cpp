// The name rule and the log of a large batch, per call.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "batch/copy_batch.h"
#include "naming/target_name.h"

namespace {

void BM_DeriveTargetNameAscii(benchmark::State& state) {
    const std::string path = "/home/anna/orders/2026-12/000123!2Order_123$x+1&y$z.tif";
    for (auto _ : state) benchmark::DoNotOptimize(namecopy::DeriveTargetName(path, "K5"));
}
BENCHMARK(BM_DeriveTargetNameAscii);

void BM_DeriveTargetNameCyrillic(benchmark::State& state) {
    const std::string path = "/home/анна/заказы/декабрь/000123!ЯИванова_10x15$мат+2&ф.tif";
    for (auto _ : state) benchmark::DoNotOptimize(namecopy::DeriveTargetName(path, "префикс ПС"));
}
BENCHMARK(BM_DeriveTargetNameCyrillic);

// The names and log lines of a 20,000-file batch, appended one by one as the batch
// hands them to the log.
void BM_LogOfABatch(benchmark::State& state) {
    std::vector<std::string> paths;
    for (int i = 0; i < 20000; ++i)
        paths.push_back("/home/anna/orders/" + std::to_string(i) + "!2Order_" + std::to_string(i) +
                        "$x+1.tif");
    for (auto _ : state) {
        std::vector<std::string> log;
        const std::function<void(const std::string&)> appendLine = [&log](const std::string& line) {
            log.push_back(line);
        };
        for (const std::string& path : paths)
            for (const std::string& line : namecopy::DeriveTargetName(path, "K5").logLines)
                appendLine(line);
        benchmark::DoNotOptimize(log.data());
    }
    state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_LogOfABatch)->Unit(benchmark::kMillisecond);

}  // namespace
