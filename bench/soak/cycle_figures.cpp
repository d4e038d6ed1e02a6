/*
 * Tracks how a process's memory and descriptor use develops over many repeated cycles. A caller
 * gets its cycle count from the arguments, constructs CycleFigures just before the first cycle
 * because the clock starts there, reports finished cycles by number, and ends with print_end for
 * the table and slopes.
 */
#include "cycle_figures.h"

#include <algorithm>
#include <cstdio>

void print_now(const QString& text) {
    std::fputs(qPrintable(text), stdout);
    std::fflush(stdout);
}

int CycleFigures::cycles_from_arguments(const QStringList& arguments, int default_cycles,
                                        const char* program) {
    if (arguments.size() == 1) {
        return default_cycles;
    }
    // toInt gives 0 for text that is no number, so "abc", 0 and -5 all end in the usage line and a
    // result of 0.
    if (arguments.size() == 3 && arguments[1] == QStringLiteral("--cycles") && arguments[2].toInt() > 0) {
        return arguments[2].toInt();
    }
    std::fprintf(stderr, "usage: %s [--cycles N]\n", program);
    return 0;
}

// 1000 cycles give a sample every 20; 30 cycles divide to 0, which max lifts to 1 because
// cycle_done takes a remainder by it.
CycleFigures::CycleFigures(int cycles, const QString& what) : sample_every_(std::max(1, cycles / 50)) {
    print_now(QStringLiteral("before the first cycle: RSS %1 MiB, descriptors %2\n")
                  .arg(static_cast<double>(own_rss_kib()) / 1024.0, 0, 'f', 1)
                  .arg(own_descriptor_count()));
    print_now(QStringLiteral("%1 %2, a sample every %3\n").arg(cycles).arg(what).arg(sample_every_));
    clock_.start();
}

// Cycles count from 1, since the mean divides by cycle: 9000 ms after cycle 20 print as 450.
void CycleFigures::cycle_done(int cycle) {
    if (cycle % sample_every_ != 0) {
        return;
    }
    trend_.sample();
    const ResourceSample& last = trend_.samples().last();
    print_now(QStringLiteral("cycle %1: RSS %2 MiB, descriptors %3, %4 ms per cycle\n")
                  .arg(cycle)
                  .arg(static_cast<double>(last.rss_kib) / 1024.0, 0, 'f', 1)
                  .arg(last.descriptors)
                  .arg(static_cast<double>(clock_.elapsed()) / cycle, 0, 'f', 0));
}

void CycleFigures::print_end(const QString& counts) const {
    print_now(QStringLiteral("\n") + trend_.table());
    print_now(
        QStringLiteral("slope (least squares): RSS %1 KiB per 1000 cycles, descriptors %2 per 1000 cycles "
                       "(%3 KiB/h, %4 /h); %5\n")
            .arg(trend_.rss_kib_per_step(sample_every_) * 1000, 0, 'f', 1)
            .arg(trend_.descriptors_per_step(sample_every_) * 1000, 0, 'f', 2)
            .arg(trend_.rss_kib_per_hour(), 0, 'f', 0)
            .arg(trend_.descriptors_per_hour(), 0, 'f', 1)
            .arg(counts));
}
