#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include "resource_trend.h"

// What the leak benchmarks share: their --cycles option, the process's memory and descriptors sampled
// every so many cycles (about fifty samples a run) with a line each, and the slopes at the end.
class CycleFigures {
  public:
    // The cycle count from "--cycles N" or the default; 0 after a usage line on stderr.
    static int cycles_from_arguments(const QStringList& arguments, int default_cycles, const char* program);

    // Prints the figures before the first cycle and what is measured ("start/stop cycles of one instance").
    CycleFigures(int cycles, const QString& what);

    // After each cycle: samples and prints a line every so many cycles.
    void cycle_done(int cycle);
    // The table of samples and the slope line, followed by the benchmark's own counts ("failed starts: 0").
    void print_end(const QString& counts) const;

  private:
    int sample_every_;
    // The samples begin after the first cycles, so what a first start allocates once (libcurl, the first
    // threads, the key pair) stays out of the slope; the figures before them are printed on their own.
    ResourceTrend trend_;
    QElapsedTimer clock_;
};

void print_now(const QString& text);
