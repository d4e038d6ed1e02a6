/*
 * Runs the wrk load generator as a child process and turns its text report into figures. run_wrk
 * builds the command line with wrk_arguments, waits in a local event loop until the process ends,
 * the deadline passes or an interruption comes, and hands the output to parse_wrk_report. The
 * parser takes its values through find and percentile_ms, which throw when an expected line is
 * missing, so a partly understood report yields no figures.
 */
#include "wrk_run.h"

#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <stdexcept>

#include "interruption.h"

namespace {

// wrk hangs on to its connections for a moment after the duration; more than this means it is stuck.
constexpr int GRACE_MS = 30000;

std::runtime_error failure(const QString& text) {
    return std::runtime_error(text.toStdString());
}

// MultilineOption lets ^ and $ match at each line of the report, not just at its two ends; what
// names the missing part in the exception.
QRegularExpressionMatch find(const QString& report, const QString& pattern, const char* what) {
    const QRegularExpressionMatch match =
        QRegularExpression(pattern, QRegularExpression::MultilineOption).match(report);
    if (!match.hasMatch()) {
        throw failure(QStringLiteral("wrk report without %1:\n%2").arg(QLatin1String(what), report));
    }
    return match;
}

double percentile_ms(const QString& report, const QString& percent) {
    const QString value =
        find(report, QStringLiteral("^\\s*%1%\\s+(\\S+)\\s*$").arg(percent), "latency distribution")
            .captured(1);
    const double ms = wrk_duration_ms(value);
    if (ms < 0) {
        throw failure(QStringLiteral("wrk latency \"%1\" not understood").arg(value));
    }
    return ms;
}

}  // namespace

double wrk_duration_ms(const QString& text) {
    // The pattern admits no sign, so -1 cannot be confused with a duration. 812.00us gives 0.812
    // and 2.00s gives 2000.
    static const QRegularExpression form(QStringLiteral("^(\\d+(?:\\.\\d+)?)(us|ms|s|m|h)$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch()) {
        return -1;
    }
    const double value = match.captured(1).toDouble();
    const QString unit = match.captured(2);
    if (unit == QLatin1String("us")) {
        return value / 1000.0;
    }
    if (unit == QLatin1String("ms")) {
        return value;
    }
    if (unit == QLatin1String("s")) {
        return value * 1000.0;
    }
    // Only m and h are left here: 1.50m gives 1.5 * 60000 = 90000.
    return value * (unit == QLatin1String("m") ? 60000.0 : 3600000.0);
}

WrkFigures parse_wrk_report(const QString& report) {
    WrkFigures figures;
    figures.requests_per_second =
        find(report, QStringLiteral("^Requests/sec:\\s+([\\d.]+)"), "Requests/sec").captured(1).toDouble();
    figures.requests =
        find(report, QStringLiteral("^\\s*(\\d+) requests in "), "request count").captured(1).toLongLong();
    figures.p50_ms = percentile_ms(report, QStringLiteral("50"));
    figures.p99_ms = percentile_ms(report, QStringLiteral("99"));
    // These lines have to be present even when the count is 0: find throws without them, so a
    // report that lacks either count is rejected.
    auto counted = [&](const char* label) {
        return find(report, QStringLiteral("^%1: (\\d+)").arg(QLatin1String(label)), label)
            .captured(1)
            .toLongLong();
    };
    figures.non_2xx = counted("Non-2xx responses");
    figures.close_delimited = counted("Close-delimited responses");
    // wrk prints the line only when there was an error.
    const QRegularExpressionMatch errors =
        QRegularExpression(QStringLiteral("Socket errors: connect (\\d+), read (\\d+), write (\\d+), "
                                          "timeout (\\d+)"))
            .match(report);
    if (errors.hasMatch()) {
        figures.connect_errors = errors.captured(1).toLongLong();
        figures.read_errors = errors.captured(2).toLongLong();
        figures.write_errors = errors.captured(3).toLongLong();
        figures.timeouts = errors.captured(4).toLongLong();
    }
    return figures;
}

// The duration comes from the parameter; settings.duration_s is not read here.
QStringList wrk_arguments(const WrkSettings& settings, int duration_s, const QString& url) {
    QStringList arguments = {QStringLiteral("-t%1").arg(settings.threads),
                             QStringLiteral("-c%1").arg(settings.connections),
                             QStringLiteral("-d%1s").arg(duration_s),
                             QStringLiteral("--latency"),
                             QStringLiteral("-s"),
                             settings.status_script};
    for (const QString& header : settings.headers) {
        arguments << QStringLiteral("-H") << header;
    }
    arguments << url;
    return arguments;
}

WrkFigures run_wrk(const WrkSettings& settings, int duration_s, const QString& url,
                   Interruption& interruption) {
    QProcess wrk;
    // wrk's error text then lands in the same output, which the exceptions below quote.
    wrk.setProcessChannelMode(QProcess::MergedChannels);
    QEventLoop loop;
    QObject::connect(&wrk, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&wrk, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QObject::connect(&interruption, &Interruption::interrupted, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);

    wrk.start(QStringLiteral("wrk"), wrk_arguments(settings, duration_s, url));
    // For a run of 10 s the limit is 10000 + 30000 = 40000 ms.
    deadline.start(duration_s * 1000 + GRACE_MS);
    // An interruption requested before its signal was connected would not end the loop, so the
    // flag is checked before waiting.
    if (!interruption.requested()) {
        loop.exec();
    }
    // An interruption counts only while wrk still runs; once wrk has ended, its outcome is judged
    // as usual.
    if (wrk.state() != QProcess::NotRunning) {
        wrk.kill();
        wrk.waitForFinished(2000);
        throw failure(interruption.requested() ? QStringLiteral("interrupted")
                                               : QStringLiteral("wrk did not finish against %1").arg(url));
    }
    const QString report = QString::fromUtf8(wrk.readAll());
    // Comes before the exit check, because a process that never started has no exit status or code
    // to judge.
    if (wrk.error() == QProcess::FailedToStart) {
        throw failure(QStringLiteral("wrk could not be started: %1").arg(wrk.errorString()));
    }
    if (wrk.exitStatus() != QProcess::NormalExit || wrk.exitCode() != 0) {
        throw failure(QStringLiteral("wrk failed against %1:\n%2").arg(url, report));
    }
    return parse_wrk_report(report);
}
