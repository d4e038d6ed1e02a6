#pragma once

#include <QList>
#include <QString>

// The manager's own resident memory and open descriptors, read from /proc/self, sampled over a run so a
// leak shows as a slope rather than as one large figure.
struct ResourceSample {
    double at_s = 0;  // since the first sample
    qint64 rss_kib = 0;
    int descriptors = 0;
};

class ResourceTrend {
  public:
    ResourceTrend();
    void sample();
    const QList<ResourceSample>& samples() const { return samples_; }

    // Least-squares slopes, per hour of the run; 0 with fewer than two samples.
    double rss_kib_per_hour() const;
    double descriptors_per_hour() const;
    // The same per step when the samples were taken every so many steps (cycles) rather than over time.
    double rss_kib_per_step(int steps_between_samples) const;
    double descriptors_per_step(int steps_between_samples) const;

    // One line per sample and the slope lines, for the printed figures.
    QString table() const;

  private:
    qint64 started_ns_ = 0;
    QList<ResourceSample> samples_;
};

qint64 own_rss_kib();
int own_descriptor_count();

// The least-squares slope of y over x; 0 with fewer than two points or no spread in x.
double least_squares_slope(const QList<double>& x, const QList<double>& y);
