/*
 * Turns a flat list of measurements, one per page and stack, into two printed texts: an aligned
 * table and a list of goals with their verdicts. Both walk the pages in order of first appearance
 * and look up the stack they need with find(), so a combination that was not measured leaves a gap
 * instead of a wrong figure. Ratios are worked out against another stack on the same page. The
 * median helpers reduce repeated rounds or starts to one figure; goal_lines uses median_of for the
 * start times.
 */
#include "result_table.h"

#include <QStringList>
#include <algorithm>
#include <optional>

namespace {

// Gives the first match, or null when the page was not measured on that stack. The pointer leads
// into the caller's list and holds only while that list is neither changed nor destroyed.
const Measurement* find(const QList<Measurement>& measurements, const QString& page, Stack stack) {
    for (const Measurement& measurement : measurements) {
        if (measurement.page == page && measurement.stack == stack) {
            return &measurement;
        }
    }
    return nullptr;
}

// Requests per second of row divided by those of base on the same page: 1200 against 800 gives
// 1.5. Without a base measurement, or with one that answered nothing, there is no value, which
// avoids a division by zero and is printed as "-".
std::optional<double> ratio(const QList<Measurement>& measurements, const Measurement& row, Stack base) {
    const Measurement* reference = find(measurements, row.page, base);
    if (!reference || reference->figures.requests_per_second <= 0) {
        return std::nullopt;
    }
    return row.figures.requests_per_second / reference->figures.requests_per_second;
}

QString ratio_text(std::optional<double> value) {
    return value ? QStringLiteral("%1x").arg(*value, 0, 'f', 2) : QStringLiteral("-");
}

QString ms(double value) {
    return QStringLiteral("%1 ms").arg(value, 0, 'f', value < 10 ? 2 : 1);
}

// mod_php runs PHP inside Apache's children, so their CPU is the front server's and PHP's together.
QString front_cpu_text(const Measurement& row) {
    // A negative figure marks a stack without a front server; 0 is a real measurement and is
    // printed.
    if (row.front_cpu_ms < 0) {
        return QStringLiteral("-");
    }
    return row.stack == Stack::ApacheModPhp ? ms(row.front_cpu_ms) + QStringLiteral(" (with PHP)")
                                            : ms(row.front_cpu_ms);
}

// Keeps the order in which pages first occur, so the caller's list decides the order of the
// table's blocks and of the goal lines.
QStringList pages_in_order(const QList<Measurement>& measurements) {
    QStringList pages;
    for (const Measurement& measurement : measurements) {
        if (!pages.contains(measurement.page)) {
            pages.append(measurement.page);
        }
    }
    return pages;
}

}  // namespace

QString stack_name(Stack stack) {
    switch (stack) {
        case Stack::InstanceForkedWorkers:
            return QStringLiteral("instance, forked workers");
        case Stack::InstanceSharedSocket:
            return QStringLiteral("instance, one shared socket");
        case Stack::InstancePortPerWorker:
            return QStringLiteral("instance, port per worker");
        case Stack::NginxInstanceWorkers:
            return QStringLiteral("nginx + instance's workers");
        case Stack::NginxPhpFpm:
            return QStringLiteral("nginx + php-fpm (4 static)");
        case Stack::ApacheModPhp:
            return QStringLiteral("Apache prefork + mod_php (4)");
        case Stack::PhpBuiltin:
            return QStringLiteral("php -S");
    }
    return {};
}

// Both texts are eight characters wide, which keeps what follows aligned; the comparison lines in
// goal_lines start with nine spaces to match a verdict and its space.
QString verdict(bool met) {
    return met ? QStringLiteral("[met]   ") : QStringLiteral("[missed]");
}

// Sorts its own copy, so the caller's order stays. Four values give index (4 - 1) / 2 = 1, the
// second smallest; five give index 2.
double median_of(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at((values.size() - 1) / 2);
}

// Picks one whole round instead of a median per figure, so the latencies belong to the same round
// as the requests per second. Of rounds with equal requests per second, the sort does not settle
// which one is taken.
WrkFigures median_round(QList<WrkFigures> rounds) {
    std::sort(rounds.begin(), rounds.end(), [](const WrkFigures& a, const WrkFigures& b) {
        return a.requests_per_second < b.requests_per_second;
    });
    return rounds.isEmpty() ? WrkFigures{} : rounds.at((rounds.size() - 1) / 2);
}

QString result_table(const QList<Measurement>& measurements) {
    const QStringList header = {QStringLiteral("page"),          QStringLiteral("stack"),
                                QStringLiteral("req/s"),         QStringLiteral("p50"),
                                QStringLiteral("p99"),           QStringLiteral("failed"),
                                QStringLiteral("front CPU/req"), QStringLiteral("vs nginx+fpm"),
                                QStringLiteral("vs Apache"),     QStringLiteral("vs php -S")};
    QList<QStringList> rows;
    for (const QString& page : pages_in_order(measurements)) {
        for (Stack stack : STACKS) {
            const Measurement* row = find(measurements, page, stack);
            if (!row) {
                continue;
            }
            // The cells must match the header in number and order, since the widths list has one
            // entry per title and is indexed by cell position.
            rows.append({page, stack_name(stack), QString::number(row->figures.requests_per_second, 'f', 0),
                         ms(row->figures.p50_ms), ms(row->figures.p99_ms), QString::number(row->failed_all),
                         front_cpu_text(*row), ratio_text(ratio(measurements, *row, Stack::NginxPhpFpm)),
                         ratio_text(ratio(measurements, *row, Stack::ApacheModPhp)),
                         ratio_text(ratio(measurements, *row, Stack::PhpBuiltin))});
        }
    }
    // Widths start from the titles and grow to the longest cell, so all rows have to be collected
    // before the first line is written.
    QList<int> widths;
    for (const QString& title : header) {
        widths.append(static_cast<int>(title.size()));
    }
    for (const QStringList& row : rows) {
        for (int column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], static_cast<int>(row[column].size()));
        }
    }
    // Text columns to the left, figures to the right.
    auto line = [&](const QStringList& cells) {
        QStringList padded;
        for (int column = 0; column < cells.size(); ++column) {
            padded.append(column < 2 ? cells[column].leftJustified(widths[column])
                                     : cells[column].rightJustified(widths[column]));
        }
        return QStringLiteral("| ") + padded.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
    };
    QStringList rule;
    for (int width : widths) {
        rule.append(QString(width, u'-'));
    }
    QString table =
        line(header) + QStringLiteral("|-") + rule.join(QStringLiteral("-|-")) + QStringLiteral("-|\n");
    for (const QStringList& row : rows) {
        table += line(row);
    }
    return table;
}

QString goal_lines(const QList<Measurement>& measurements, Stack product, const QStringList& heavier_pages,
                   const QList<double>& start_ms) {
    QStringList lines;
    qint64 failed = 0;
    for (const Measurement& measurement : measurements) {
        if (measurement.stack == Stack::InstanceForkedWorkers ||
            measurement.stack == Stack::InstanceSharedSocket ||
            measurement.stack == Stack::InstancePortPerWorker) {
            failed += measurement.failed_all;
        }
    }
    lines.append(QStringLiteral("%1 no failed request (instance, every form): %2 failed")
                     .arg(verdict(failed == 0))
                     .arg(failed));
    for (const QString& page : pages_in_order(measurements)) {
        const Measurement* instance = find(measurements, page, product);
        if (!instance) {
            continue;
        }
        const QString name = page + QStringLiteral(" (") + stack_name(product) + u')';
        // A missing reference yields no value, and the goal then counts as missed and shows "-".
        // The verdict uses the unrounded ratio: 0.997 against a goal of 1.0 is missed although it
        // prints as 1.00x.
        auto at_least = [&](Stack base, double goal) {
            const std::optional<double> value = ratio(measurements, *instance, base);
            lines.append(QStringLiteral("%1 %2: at least %3x %4 req/s: %5")
                             .arg(verdict(value && *value >= goal), name)
                             .arg(goal, 0, 'f', 2)
                             .arg(stack_name(base), ratio_text(value)));
        };
        // Here lower is better: 12 ms against 10 ms gives 1.20x and meets 1.3. Unlike at_least, a
        // missing or zero reference leaves the line out.
        auto p99_at_most = [&](Stack base, double goal) {
            const Measurement* reference = find(measurements, page, base);
            if (reference && reference->figures.p99_ms > 0) {
                const double p99 = instance->figures.p99_ms / reference->figures.p99_ms;
                lines.append(QStringLiteral("%1 %2: p99 at most %3x %4's: %5x")
                                 .arg(verdict(p99 <= goal), name)
                                 .arg(goal, 0, 'f', 2)
                                 .arg(stack_name(base))
                                 .arg(p99, 0, 'f', 2));
            }
        };
        // Pages listed as heavier must at least equal nginx + php-fpm and Apache, and keep p99
        // within 1.3 times theirs. The others are held to 1.5 times php -S and 0.8 of nginx +
        // php-fpm, with no latency goal.
        if (heavier_pages.contains(page)) {
            at_least(Stack::NginxPhpFpm, 1.0);
            at_least(Stack::ApacheModPhp, 1.0);
            p99_at_most(Stack::NginxPhpFpm, 1.3);
            p99_at_most(Stack::ApacheModPhp, 1.3);
        } else {
            at_least(Stack::PhpBuiltin, 1.5);
            at_least(Stack::NginxPhpFpm, 0.8);
        }
    }
    if (!start_ms.isEmpty()) {
        // With an even count the lower middle decides: starts of 140 and 170 ms give 140 and meet
        // the goal.
        const double median = median_of(start_ms);
        lines.append(QStringLiteral("%1 instance start to the first 200 (%2): at most 150 ms (median): %3 ms "
                                    "(median of %4)")
                         .arg(verdict(median <= 150), stack_name(product))
                         .arg(median, 0, 'f', 1)
                         .arg(start_ms.size()));
    }
    // Adds information without a verdict, one line per page measured on both stacks. Both figures
    // are stack over base, so above 1 is better for requests per second and worse for p99. Zero
    // reference figures are skipped because they are divisors.
    auto compare = [&](Stack stack, Stack base, const QString& what) {
        for (const QString& page : pages_in_order(measurements)) {
            const Measurement* row = find(measurements, page, stack);
            const Measurement* reference = find(measurements, page, base);
            if (!row || !reference || reference->figures.requests_per_second <= 0 ||
                reference->figures.p99_ms <= 0) {
                continue;
            }
            lines.append(
                QStringLiteral("         %1: %2: %3x req/s, %4x p99")
                    .arg(page, what)
                    .arg(row->figures.requests_per_second / reference->figures.requests_per_second, 0, 'f', 2)
                    .arg(row->figures.p99_ms / reference->figures.p99_ms, 0, 'f', 2));
        }
    };
    compare(Stack::InstanceForkedWorkers, Stack::InstanceSharedSocket,
            QStringLiteral("forked workers vs one program start per worker"));
    compare(Stack::InstanceSharedSocket, Stack::InstancePortPerWorker,
            QStringLiteral("shared socket vs port per worker"));
    compare(Stack::NginxInstanceWorkers, Stack::NginxPhpFpm,
            QStringLiteral("behind nginx, instance's workers vs php-fpm"));
    return lines.join(u'\n') + u'\n';
}
