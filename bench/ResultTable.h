#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Collects the median of each benchmark and prints one Markdown table: a pair named
// "group/case/mintrova" and "group/case/<reference>" becomes one row with their ratio, and a
// benchmark alone ("group/case") a row of its own that may carry a limit.
class CResultTable : public benchmark::ConsoleReporter {
public:
    enum class Rule {
        FASTER_BY,      // the reference takes at least target times as long as ours
        OVERHEAD_BELOW  // ours takes at most (1 + target) times as long as the reference
    };
    struct Comparison {
        std::string group;
        Rule rule;
        double target;
    };
    // A single benchmark's wall time must stay below limitMs.
    struct Limit {
        std::string name;
        double limitMs;
    };

    // A counter named with this prefix holds seconds per iteration of one part of the benchmark
    // and gets a row of its own below the benchmark's.
    static constexpr const char* PHASE_PREFIX = "phase ";

    CResultTable(std::vector<Comparison> comparisons, std::vector<Limit> limits);

    void ReportRuns(const std::vector<Run>& runs) override;
    // Prints the table; false when a target or limit was missed.
    bool Print(std::ostream& out) const;

private:
    struct Median {
        double cpuNs = 0;
        double realNs = 0;
        std::int64_t family = 0;
        std::map<std::string, double> phaseSeconds;
    };
    bool PrintPair(std::ostream& out, const Comparison& comparison, const std::string& name,
                   const std::string& reference) const;
    bool PrintAlone(std::ostream& out, const std::string& name) const;

    std::vector<Comparison> comparisons;
    std::vector<Limit> limits;
    std::map<std::string, Median> medians;
};
