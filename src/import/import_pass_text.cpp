/*
 * Turns the report of an import pass into German window text, as one summary line or as one line
 * per file. Both functions test for a skipped pass first, then for an empty one, and then go
 * through the outcomes.
 */
#include "import/import_pass_text.h"

#include <QDir>
#include <QStringList>

QString import_pass_summary(const ImportPassReport& report) {
    const QString when =
        QStringLiteral("Letzter Import %1: ").arg(report.finished.toString(QStringLiteral("HH:mm:ss")));
    // Must come before the test for an empty list: a skipped pass has no outcomes either and would
    // be reported as a folder without import files.
    if (report.skipped_without_database) {
        return when + QStringLiteral("übersprungen, MariaDB lief nicht");
    }
    if (report.files.isEmpty()) {
        return when + QStringLiteral("keine Importdateien");
    }
    qsizetype failures = 0;
    for (const ImportFileOutcome& file : report.files) {
        failures += file.imported() ? 0 : 1;
    }
    // Three outcomes with one failure give 3 - 1 = 2, shown as "2 importiert, 1 mit Fehler".
    const qsizetype imported = report.files.size() - failures;
    return failures == 0 ? when + QStringLiteral("%1 importiert").arg(imported)
                         : when + QStringLiteral("%1 importiert, %2 mit Fehler").arg(imported).arg(failures);
}

QString import_pass_details(const ImportPassReport& report, const QString& import_dir) {
    const QString folder = QDir::toNativeSeparators(import_dir);
    if (report.skipped_without_database) {
        return QStringLiteral("Die Importdateien in %1 wurden nicht gelesen: MariaDB läuft nicht.")
            .arg(folder);
    }
    if (report.files.isEmpty()) {
        return QStringLiteral("Im Importordner %1 liegen keine Importdateien (Dateien mit der Endung .txt).")
            .arg(folder);
    }
    QStringList lines;
    for (const ImportFileOutcome& file : report.files) {
        // The two-argument arg fills both places in one go, so a "%2" inside a file name is not
        // taken for a placeholder.
        lines << (file.imported() ? QStringLiteral("%1: importiert").arg(file.file_name)
                                  : QStringLiteral("%1: Fehler: %2").arg(file.file_name, file.error));
    }
    return lines.join(QLatin1Char('\n'));
}
