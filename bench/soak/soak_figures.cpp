/*
 * Turns the raw records of a run into its verdict and its table of outages. judge_requests() sorts
 * the failed requests into those a fault explains and those none does, and outage_table() groups
 * the faults by kind and reduces their times with percentile(). Both read the load and the faults
 * without changing them; the request totals are final only once the load has stopped.
 */
#include "soak_figures.h"

#include <algorithm>
#include <cmath>

double percentile(QList<double> values, double percent) {
    if (values.isEmpty()) {
        return -1;
    }
    // Sorts the function's own copy, so the caller's list keeps its order.
    std::sort(values.begin(), values.end());
    // For four values p50 has rank 2, the second smallest; for ten values p99 has rank ceil(9.9) =
    // 10, the largest. The clamp below covers 0 percent, whose rank of 0 would give index -1.
    const auto rank = static_cast<qsizetype>(std::ceil(percent / 100.0 * static_cast<double>(values.size())));
    return values[std::clamp<qsizetype>(rank - 1, 0, values.size() - 1)];
}

RequestVerdict judge_requests(const LoadClients& load, const QList<FaultRecord>& faults,
                              double judged_from_ms, double run_end_ms) {
    RequestVerdict verdict;
    for (int index = 0; index < static_cast<int>(load.targets().size()); ++index) {
        verdict.requests += load.request_count(index);
        for (const RequestRecord& request : load.failures(index)) {
            // Goes by the end: a request that began during the start-up but failed after it is
            // judged.
            if (request.ended_ms < judged_from_ms) {
                continue;
            }
            const bool covered = std::any_of(faults.begin(), faults.end(), [&](const FaultRecord& fault) {
                const double end = fault.recovered_ms < 0 ? run_end_ms : fault.recovered_ms;
                // Any overlap is enough. With a fault from 1000 to 5000 ms, a request that ran
                // from 900 to 1200 ms is covered, since the fault may have hit it halfway.
                return request.ended_ms >= fault.began_ms && request.began_ms <= end;
            });
            if (covered) {
                ++verdict.failed_in_windows;
            } else {
                verdict.outside_windows.append(
                    {load.targets()[index].name, request.began_ms, request.ended_ms});
            }
        }
    }
    return verdict;
}

QString outage_table(const QList<FaultRecord>& faults) {
    QString table = QStringLiteral(
        "| fault | count | until every site answers again: p50 | p99 | max | after the fault's last step: "
        "p50 | "
        "p99 | not over in time |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (int kind = 0; kind < FAULT_KINDS; ++kind) {
        QList<double> outages;
        QList<double> after_last_step;
        int count = 0;
        int unfinished = 0;
        for (const FaultRecord& fault : faults) {
            if (static_cast<int>(fault.kind) != kind) {
                continue;
            }
            ++count;
            if (fault.recovered_ms < 0) {
                // Such a fault has no outage time, so it shows in the first and last columns but
                // not in the percentiles.
                ++unfinished;
            } else {
                outages.append(fault.outage_ms());
                after_last_step.append(fault.recovered_ms - fault.acted_ms);
            }
        }
        // percentile() gives -1 for an empty list, so a kind that did not run still gets a row,
        // with dashes for its times.
        const auto ms = [](double value) {
            return value < 0 ? QStringLiteral("-") : QStringLiteral("%1 ms").arg(value, 0, 'f', 0);
        };
        table +=
            QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 |\n")
                .arg(fault_name(static_cast<FaultKind>(kind)))
                .arg(count)
                .arg(ms(percentile(outages, 50)), ms(percentile(outages, 99)), ms(percentile(outages, 100)),
                     ms(percentile(after_last_step, 50)), ms(percentile(after_last_step, 99)))
                .arg(unfinished);
    }
    return table;
}
