/*
 * Keeps one set of times per benchmark while Google Benchmark reports its runs, then prints them
 * as a Markdown table and tells whether the targets were met. ReportRuns fills medians under the
 * benchmark's name, so Print is of use only after the runs. Print hands a name ending in
 * "/mintrova" to PrintPair together with its reference, and a name outside the comparison groups
 * to PrintAlone. Times are held in nanoseconds from ReportRuns on.
 */
#include "ResultTable.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace {

constexpr const char* OURS = "/mintrova";

// "certificate/rsa2048-ca/openssl" gives "certificate". Without a slash, find returns npos and the
// whole name is the group.
std::string Group(const std::string& name) {
    return name.substr(0, name.find('/'));
}

// Nanoseconds in the unit that keeps three significant digits readable.
std::string Duration(double ns) {
    char text[32];
    // The unit is chosen before rounding: 1500 ns prints as "1.50 µs", and 999999 ns still as
    // "1000.00 µs".
    if (ns >= 1e6) {
        std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    } else if (ns >= 1e3) {
        std::snprintf(text, sizeof text, "%.2f µs", ns / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.0f ns", ns);
    }
    return text;
}

// The format must hold exactly one conversion for a double; a literal percent sign is written as
// %%. Text beyond 31 characters is cut off.
std::string Number(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double ToNs(double value, benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kSecond:
            return value * 1e9;
        case benchmark::kMillisecond:
            return value * 1e6;
        case benchmark::kMicrosecond:
            return value * 1e3;
        case benchmark::kNanosecond:
            break;
    }
    return value;
}

}  // namespace

CResultTable::CResultTable(std::vector<Comparison> comparisonRows, std::vector<Limit> limitRows)
    : comparisons(std::move(comparisonRows)), limits(std::move(limitRows)) {}

// The console shows every run as usual; the table keeps the medians of the repetitions, or the
// one run when there were none.
void CResultTable::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
        if (run.error_occurred) continue;
        const bool isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        // Other aggregates, such as the mean and the standard deviation, would otherwise overwrite
        // the entry.
        if (run.run_type == Run::RT_Aggregate && !isMedian) continue;
        const std::string name = run.run_name.function_name;
        // With three repetitions the first run makes the entry, the next two are skipped and the
        // median then replaces it.
        if (!isMedian && medians.count(name) > 0) continue;
        Median& entry = medians[name];
        // Assigning the whole entry also clears the phases, so they come from the same run as the
        // times. The family index follows the order of registration, which Print sorts by.
        entry = {ToNs(run.GetAdjustedCPUTime(), run.time_unit),
                 ToNs(run.GetAdjustedRealTime(), run.time_unit),
                 run.family_index,
                 {}};
        for (const auto& [counter, value] : run.counters) {
            // rfind with position 0 matches only at the start of the name; the prefix is then cut
            // off, leaving the phase's title for the table.
            if (counter.rfind(PHASE_PREFIX, 0) == 0) {
                entry.phaseSeconds[counter.substr(std::string(PHASE_PREFIX).size())] = value;
            }
        }
    }
}

// Rows in the order the benchmarks were declared, however their runs interleaved.
bool CResultTable::Print(std::ostream& out) const {
    std::vector<std::string> order;
    for (const auto& [name, median] : medians) order.push_back(name);
    std::sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        return medians.at(a).family < medians.at(b).family;
    });
    out << "| benchmark | Mintrova | reference | ratio | target | met |\n"
        << "|---|---:|---:|---:|---|---|\n";
    // The print calls below stand to the left of &&, so a missed target does not keep later rows
    // from being printed.
    bool met = true;
    for (const auto& name : order) {
        const auto ours = name.rfind(OURS);
        // Accepts the suffix only at the very end: in "pkcs12/aes256-pbkdf2/mintrova" it starts at
        // 20, and 20 + 9 is the full length of 29.
        const bool isOurs =
            ours != std::string::npos && ours + std::string(OURS).size() == name.size();
        const auto comparison =
            std::find_if(comparisons.begin(), comparisons.end(),
                         [&](const Comparison& c) { return c.group == Group(name); });
        // A reference in a comparison group takes neither branch, since its time already appears
        // in the row of its pair.
        if (isOurs && comparison != comparisons.end()) {
            // Keeps the trailing slash, so "certificate/rsa2048-ca/" cannot match a benchmark
            // whose middle part merely begins the same way.
            const std::string stem = name.substr(0, ours + 1);
            const auto reference =
                std::find_if(order.begin(), order.end(), [&](const std::string& other) {
                    return other != name && other.rfind(stem, 0) == 0;
                });
            if (reference != order.end())
                met = PrintPair(out, *comparison, name, *reference) && met;
        } else if (comparison == comparisons.end()) {
            met = PrintAlone(out, name) && met;
        }
    }
    return met;
}

// Pairs compare CPU time, which other load on the machine disturbs less than wall time.
bool CResultTable::PrintPair(std::ostream& out, const Comparison& comparison,
                             const std::string& name, const std::string& reference) const {
    const double ours = medians.at(name).cpuNs;
    const double theirs = medians.at(reference).cpuNs;
    bool met = false;
    std::string ratio;
    std::string target;
    if (comparison.rule == Rule::FASTER_BY) {
        ratio = Number("%.1fx faster", theirs / ours);
        target = Number(">= %.0fx faster", comparison.target);
        // Decided on the unrounded times. With a target of 5, ours at 10 µs and theirs at 52 µs
        // print "5.2x faster", and 52 >= 50 meets it.
        met = theirs >= comparison.target * ours;
    } else {
        ratio = Number("%+.1f %%", (ours / theirs - 1) * 100);
        target = Number("< %.0f %% overhead", comparison.target * 100);
        // With a target of 0.05, 104 µs against 100 µs prints "+4.0 %" and passes, as 104 <= 105.
        met = ours <= (1 + comparison.target) * theirs;
    }
    out << "| " << name.substr(0, name.rfind('/')) << " (CPU) | " << Duration(ours) << " | "
        << Duration(theirs) << " (" << reference.substr(reference.rfind('/') + 1) << ") | " << ratio
        << " | " << target << " | " << (met ? "yes" : "NO") << " |\n";
    return met;
}

// A benchmark alone reports the wall time the operator waits.
bool CResultTable::PrintAlone(std::ostream& out, const std::string& name) const {
    const double ns = medians.at(name).realNs;
    const auto limit =
        std::find_if(limits.begin(), limits.end(), [&](const Limit& l) { return l.name == name; });
    // A benchmark without a limit counts as met and leaves its target cells empty. Limits are in
    // milliseconds: 50 becomes 5e7 ns.
    const bool met = limit == limits.end() || ns < limit->limitMs * 1e6;
    out << "| " << name << " (wall) | " << Duration(ns) << " | | | "
        << (limit != limits.end() ? Number("< %g ms", limit->limitMs) : std::string()) << " | "
        << (limit != limits.end() ? (met ? "yes" : "NO") : "") << " |\n";
    // Phase rows only inform; they have no target and leave the result alone. Counters hold
    // seconds, so 0.25 becomes 2.5e8 ns and prints as "250.00 ms".
    for (const auto& [phase, seconds] : medians.at(name).phaseSeconds) {
        out << "| " << name << ": " << phase << " (wall) | " << Duration(seconds * 1e9)
            << " | | | | |\n";
    }
    return met;
}
