#pragma once

#include <QString>
#include <QStringList>

class Interruption;

// One load run as wrk reports it.
struct WrkFigures {
    double requests_per_second = 0;
    double p50_ms = 0;
    double p99_ms = 0;
    qint64 requests = 0;
    qint64 non_2xx = 0;  // counted by the status script, 1xx and 3xx included
    qint64 connect_errors = 0;
    qint64 read_errors = 0;
    qint64 write_errors = 0;
    qint64 timeouts = 0;
    // Complete answers whose body ended with the connection; wrk counts each as a read error too.
    qint64 close_delimited = 0;

    // Read errors that were no complete answer.
    qint64 broken_reads() const { return read_errors > close_delimited ? read_errors - close_delimited : 0; }
    qint64 failed() const { return non_2xx + connect_errors + broken_reads() + write_errors + timeouts; }
};

struct WrkSettings {
    int threads = 4;
    int connections = 16;
    int duration_s = 10;
    QString status_script;  // status.lua
    QStringList headers;    // "Name: value", sent with every request
};

// A wrk duration such as "812.00us", "1.20ms", "2.00s" or "1.50m" in milliseconds; negative when the
// text is none.
double wrk_duration_ms(const QString& text);

// The figures of a `wrk --latency -s status.lua` report. Throws std::runtime_error naming what is
// missing.
WrkFigures parse_wrk_report(const QString& report);

// The arguments of one run against url.
QStringList wrk_arguments(const WrkSettings& settings, int duration_s, const QString& url);

// Runs wrk to its end while the event loop keeps serving the pool's signals (a worker that leaves after
// its request quota is started again during the run). Throws std::runtime_error when wrk fails or the
// run is interrupted.
WrkFigures run_wrk(const WrkSettings& settings, int duration_s, const QString& url,
                   Interruption& interruption);
