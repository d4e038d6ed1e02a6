#pragma once

#include <QList>
#include <QString>
#include <vector>

#include "chaos.h"
#include "load_clients.h"

// The nearest-rank percentile of values (0 to 100); negative when there are none.
double percentile(QList<double> values, double percent);

// A failed request no fault's window covers: the site and when it ran.
struct StrayFailure {
    QString site;
    double began_ms = 0;
    double ended_ms = 0;
};

// Requests judged against the faults' windows, which run from a fault's first step to its end (to the end
// of the run for a fault that never ended). Failures that ended before judged_from_ms (the start-up) are
// left out.
struct RequestVerdict {
    qint64 requests = 0;  // all of them, the start-up's included
    qint64 failed_in_windows = 0;
    QList<StrayFailure> outside_windows;
};

RequestVerdict judge_requests(const LoadClients& load, const QList<FaultRecord>& faults,
                              double judged_from_ms, double run_end_ms);

// Per kind of fault: how many ran, the time until every site answered again (p50, p99, max) from its first
// step and from its last (a stop's start, a fill's free: the deliberate wait left out), and how many did
// not end in time.
QString outage_table(const QList<FaultRecord>& faults);
