/*
 * Runs the probe with the runtime's php and turns its output, or its failure to start or finish in
 * time, into a short German status.
 */
#include <QFileInfo>

#include "php/opcache.h"
#include "php/php_runtime.h"

QString detect_opcache_status(const AppLayout& layout, ToolRunner& runner) {
    if (!QFileInfo(layout.PHP_EXE).isFile()) {
        return QStringLiteral("PHP nicht gefunden");
    }
    const ToolResult result = runner.run(php_opcache_probe_run(layout));
    if (!result.started || result.timed_out) {
        return QStringLiteral("Fehler");
    }
    const QString output = (result.standard_output + u'\n' + result.standard_error).trimmed();
    // Tested first because INACTIVE contains ACTIVE.
    if (output.contains(QStringLiteral("INACTIVE"))) {
        return QStringLiteral("Nicht aktiv");
    }
    if (output.contains(QStringLiteral("ACTIVE"))) {
        // The 128 MB is fixed text that repeats the managed block's opcache.memory_consumption;
        // PHP is not asked for it.
        return QStringLiteral("Aktiv | 128 MB");
    }
    if (result.exit_code != 0) {
        return QStringLiteral("Fehler");
    }
    return output.isEmpty() ? QStringLiteral("Unbekannt") : output;
}
