#include "result_table.h"

#include <QStringList>
#include <algorithm>
#include <optional>

namespace {

const Measurement* find(const QList<Measurement>& measurements, const QString& page, Stack stack) {
    for (const Measurement& measurement : measurements) {
        if (measurement.page == page && measurement.stack == stack) {
            return &measurement;
        }
    }
    return nullptr;
}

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
        case Stack::InstanceSharedSocket:
            return QStringLiteral("instance, one shared socket");
        case Stack::InstancePortPerWorker:
            return QStringLiteral("instance, port per worker");
        case Stack::NginxInstanceWorkers:
            return QStringLiteral("nginx + instance's workers");
        case Stack::NginxPhpFpm:
            return QStringLiteral("nginx + php-fpm (4 static)");
        case Stack::PhpBuiltin:
            return QStringLiteral("php -S");
    }
    return {};
}

WrkFigures median_round(QList<WrkFigures> rounds) {
    std::sort(rounds.begin(), rounds.end(), [](const WrkFigures& a, const WrkFigures& b) {
        return a.requests_per_second < b.requests_per_second;
    });
    return rounds.isEmpty() ? WrkFigures{} : rounds.at((rounds.size() - 1) / 2);
}

QString result_table(const QList<Measurement>& measurements) {
    const QStringList header = {
        QStringLiteral("page"),          QStringLiteral("stack"),        QStringLiteral("req/s"),
        QStringLiteral("p50"),           QStringLiteral("p99"),          QStringLiteral("failed"),
        QStringLiteral("front CPU/req"), QStringLiteral("vs nginx+fpm"), QStringLiteral("vs php -S")};
    QList<QStringList> rows;
    for (const QString& page : pages_in_order(measurements)) {
        for (Stack stack : STACKS) {
            const Measurement* row = find(measurements, page, stack);
            if (!row) {
                continue;
            }
            rows.append({page, stack_name(stack), QString::number(row->figures.requests_per_second, 'f', 0),
                         ms(row->figures.p50_ms), ms(row->figures.p99_ms), QString::number(row->failed_all),
                         row->front_cpu_ms < 0 ? QStringLiteral("-") : ms(row->front_cpu_ms),
                         ratio_text(ratio(measurements, *row, Stack::NginxPhpFpm)),
                         ratio_text(ratio(measurements, *row, Stack::PhpBuiltin))});
        }
    }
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

QString goal_lines(const QList<Measurement>& measurements, Stack product, const QStringList& heavier_pages) {
    auto verdict = [](bool met) { return met ? QStringLiteral("[met]   ") : QStringLiteral("[missed]"); };
    QStringList lines;
    qint64 failed = 0;
    for (const Measurement& measurement : measurements) {
        if (measurement.stack == Stack::InstanceSharedSocket ||
            measurement.stack == Stack::InstancePortPerWorker) {
            failed += measurement.failed_all;
        }
    }
    lines.append(QStringLiteral("%1 no failed request (instance, both forms): %2 failed")
                     .arg(verdict(failed == 0))
                     .arg(failed));
    for (const QString& page : pages_in_order(measurements)) {
        const Measurement* instance = find(measurements, page, product);
        if (!instance) {
            continue;
        }
        const QString name = page + QStringLiteral(" (") + stack_name(product) + u')';
        if (heavier_pages.contains(page)) {
            const std::optional<double> vs_fpm = ratio(measurements, *instance, Stack::NginxPhpFpm);
            lines.append(QStringLiteral("%1 %2: at least 1.00x nginx + php-fpm req/s: %3")
                             .arg(verdict(vs_fpm && *vs_fpm >= 1.0), name, ratio_text(vs_fpm)));
            const Measurement* fpm = find(measurements, page, Stack::NginxPhpFpm);
            if (fpm && fpm->figures.p99_ms > 0) {
                const double p99 = instance->figures.p99_ms / fpm->figures.p99_ms;
                lines.append(QStringLiteral("%1 %2: p99 at most 1.30x nginx + php-fpm's: %3x")
                                 .arg(verdict(p99 <= 1.3), name)
                                 .arg(p99, 0, 'f', 2));
            }
        } else {
            const std::optional<double> vs_builtin = ratio(measurements, *instance, Stack::PhpBuiltin);
            lines.append(QStringLiteral("%1 %2: at least 1.50x php -S req/s: %3")
                             .arg(verdict(vs_builtin && *vs_builtin >= 1.5), name, ratio_text(vs_builtin)));
        }
    }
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
    compare(Stack::InstanceSharedSocket, Stack::InstancePortPerWorker,
            QStringLiteral("shared socket vs port per worker"));
    compare(Stack::NginxInstanceWorkers, Stack::NginxPhpFpm,
            QStringLiteral("behind nginx, instance's workers vs php-fpm"));
    return lines.join(u'\n') + u'\n';
}
