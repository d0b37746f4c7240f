// Runs every benchmark and prints the result table on standard output; Google Benchmark's own
// report goes to standard error. Exits 1 when a target was missed.
#include <benchmark/benchmark.h>

#include <iostream>

#include "ResultTable.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    CResultTable table(
        {
            {"certificate", CResultTable::Rule::FASTER_BY, 5.0},
            {"pkcs12", CResultTable::Rule::OVERHEAD_BELOW, 0.05},
            {"module-sign", CResultTable::Rule::OVERHEAD_BELOW, 0.10},
        },
        {
            {"personalize/identity-token/total", 1000.0},
            {"scan/20-virtual-slots", 50.0},
        });
    table.SetOutputStream(&std::cerr);
    table.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    return table.Print(std::cout) ? 0 : 1;
}
