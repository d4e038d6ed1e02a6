/*
 * Samples this process's resident memory and descriptor count from /proc/self and fits a straight
 * line through the samples, so that steady growth stands out from one high reading. Each sample()
 * appends a reading stamped with the time since construction; the slope methods turn the list into
 * x and y columns and hand both to least_squares_slope, with x either in hours or in steps. The
 * /proc readers give 0 when they cannot read, and such zeros enter the fit like other values.
 */
#include "resource_trend.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>

namespace {

qint64 now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

qint64 own_rss_kib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // The line looks like "VmRSS:   12345 kB": the label's six characters go, the padding
            // collapses to single spaces, and the first field gives 12345.
            return line.mid(6).simplified().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

int own_descriptor_count() {
    // The listing itself holds one descriptor on the folder while it reads it.
    const int entries = static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
    return entries > 0 ? entries - 1 : 0;
}

// Divides the summed products of the x and y deviations from their means by the summed squares of
// the x deviations. For x 0, 1, 2 and y 10, 12, 14 that is 4 / 2 = 2. Surplus values of the longer
// list are ignored.
double least_squares_slope(const QList<double>& x, const QList<double>& y) {
    const qsizetype n = std::min(x.size(), y.size());
    if (n < 2) {
        return 0;
    }
    double mean_x = 0;
    double mean_y = 0;
    for (qsizetype i = 0; i < n; ++i) {
        mean_x += x[i];
        mean_y += y[i];
    }
    mean_x /= static_cast<double>(n);
    mean_y /= static_cast<double>(n);
    double covariance = 0;
    double spread = 0;
    for (qsizetype i = 0; i < n; ++i) {
        covariance += (x[i] - mean_x) * (y[i] - mean_y);
        spread += (x[i] - mean_x) * (x[i] - mean_x);
    }
    return spread > 0 ? covariance / spread : 0;
}

ResourceTrend::ResourceTrend() : started_ns_(now_ns()) {}

void ResourceTrend::sample() {
    samples_.append(
        {static_cast<double>(now_ns() - started_ns_) / 1e9, own_rss_kib(), own_descriptor_count()});
}

namespace {

QList<double> times(const QList<ResourceSample>& samples) {
    QList<double> x;
    for (const ResourceSample& s : samples) {
        x.append(s.at_s / 3600.0);
    }
    return x;
}

QList<double> positions(const QList<ResourceSample>& samples, int steps_between_samples) {
    QList<double> x;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        // With 100 steps between samples the fourth sample sits at x = 300, which makes the slope
        // a figure per single step.
        x.append(static_cast<double>(i) * steps_between_samples);
    }
    return x;
}

QList<double> rss(const QList<ResourceSample>& samples) {
    QList<double> y;
    for (const ResourceSample& s : samples) {
        y.append(static_cast<double>(s.rss_kib));
    }
    return y;
}

QList<double> descriptors(const QList<ResourceSample>& samples) {
    QList<double> y;
    for (const ResourceSample& s : samples) {
        y.append(s.descriptors);
    }
    return y;
}

}  // namespace

double ResourceTrend::rss_kib_per_hour() const {
    return least_squares_slope(times(samples_), rss(samples_));
}

double ResourceTrend::descriptors_per_hour() const {
    return least_squares_slope(times(samples_), descriptors(samples_));
}

double ResourceTrend::rss_kib_per_step(int steps_between_samples) const {
    return least_squares_slope(positions(samples_, steps_between_samples), rss(samples_));
}

double ResourceTrend::descriptors_per_step(int steps_between_samples) const {
    return least_squares_slope(positions(samples_, steps_between_samples), descriptors(samples_));
}

QString ResourceTrend::table() const {
    QString text = QStringLiteral("| at | RSS | descriptors |\n|---:|---:|---:|\n");
    // About twenty rows whatever the run's length, the last sample always among them.
    const qsizetype every = std::max<qsizetype>(1, (samples_.size() + 19) / 20);
    for (qsizetype i = 0; i < samples_.size(); ++i) {
        // For 45 samples the stride is (45 + 19) / 20 = 3: rows 0, 3 and so on up to 42, then the
        // last sample, 44, make 16 rows.
        if (i % every != 0 && i != samples_.size() - 1) {
            continue;
        }
        const ResourceSample& s = samples_[i];
        text += QStringLiteral("| %1 s | %2 MiB | %3 |\n")
                    .arg(s.at_s, 0, 'f', 0)
                    .arg(static_cast<double>(s.rss_kib) / 1024.0, 0, 'f', 1)
                    .arg(s.descriptors);
    }
    return text;
}
