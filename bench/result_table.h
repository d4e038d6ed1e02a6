#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "wrk_run.h"

// The stacks in the order of the table's rows: the instance with each way its workers listen, nginx in
// front of the instance's own workers (to tell the front server's share from the workers'), then the
// servers it is compared against.
enum class Stack {
    InstanceForkedWorkers,
    InstanceSharedSocket,
    InstancePortPerWorker,
    NginxInstanceWorkers,
    NginxPhpFpm,
    ApacheModPhp,
    PhpBuiltin
};

inline const QList<Stack> STACKS = {
    Stack::InstanceForkedWorkers,
    Stack::InstanceSharedSocket,
    Stack::InstancePortPerWorker,
    Stack::NginxInstanceWorkers,
    Stack::NginxPhpFpm,
    Stack::ApacheModPhp,
    Stack::PhpBuiltin,
};

QString stack_name(Stack stack);

struct Measurement {
    QString page;
    Stack stack = Stack::InstanceForkedWorkers;
    WrkFigures figures;     // the round with the median requests per second
    qint64 failed_all = 0;  // failed requests over every round
    // CPU time of the front server (Caddy, nginx, Apache with PHP in it) per answered request, median over
    // the rounds; negative for a stack without one (php -S).
    double front_cpu_ms = -1;
};

// One table: per page and stack req/s, p50, p99, failed, the front server's CPU per request, and req/s
// relative to nginx + php-fpm, Apache + mod_php and php -S on the same page.
QString result_table(const QList<Measurement>& measurements);

// One line per goal with its verdict, for the instance as this platform runs it (product), and per page
// lines comparing the instance forms and one comparing the instance's workers with php-fpm, both
// behind nginx. start_ms: the product's instance starts to the first 200.
QString goal_lines(const QList<Measurement>& measurements, Stack product, const QStringList& heavier_pages,
                   const QList<double>& start_ms);

// "[met]   " or "[missed]", the start of a goal line.
QString verdict(bool met);

// The median (the lower middle for an even count), 0 for none.
double median_of(QList<double> values);

// The round whose requests per second are the median (the lower middle for an even count).
WrkFigures median_round(QList<WrkFigures> rounds);
