/*
 * Checks the German wording that import_pass_summary and import_pass_details produce for one
 * import pass. Each TextCase row pairs a report built by pass() with both expected strings, and a
 * single parameterised test runs the two functions over every row.
 */
#include "import/import_pass_text.h"

#include <gtest/gtest.h>

#include <QDir>

#include "support/qstring_printer.h"

namespace {

ImportPassReport pass(QList<ImportFileOutcome> files, bool skipped = false) {
    ImportPassReport report;
    // The fixed time is what lets the rows expect the literal 14:32:05; the date does not show up
    // in any expected text.
    report.finished = QDateTime(QDate(2026, 12, 21), QTime(14, 32, 5));
    report.skipped_without_database = skipped;
    report.files = std::move(files);
    return report;
}

struct TextCase {
    const char* what;
    ImportPassReport report;
    QString summary;
    QString details;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase. Failures then name the row by its label.
void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.what;
}

class ImportPassTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ImportPassTextTest, SummaryAndDetails) {
    const TextCase& c = GetParam();
    EXPECT_EQ(import_pass_summary(c.report), c.summary);
    const QString folder = QStringLiteral("/srv/app/import");
    // Turns a folder written with native separators back into the forward-slash form, so the same
    // literals match on Windows too.
    EXPECT_EQ(import_pass_details(c.report, folder).replace(QDir::toNativeSeparators(folder), folder),
              c.details);
}

// An outcome whose text is left as {} counts as imported, while a non-empty text is the error
// shown after "Fehler:". In the last row a.txt has a text and b.txt has none, which gives "1
// importiert, 1 mit Fehler".
INSTANTIATE_TEST_SUITE_P(
    Passes, ImportPassTextTest,
    ::testing::Values(
        TextCase{"empty folder", pass({}), QStringLiteral("Letzter Import 14:32:05: keine Importdateien"),
                 QStringLiteral("Im Importordner /srv/app/import liegen keine Importdateien (Dateien mit der "
                                "Endung .txt).")},
        TextCase{"no database", pass({}, true),
                 QStringLiteral("Letzter Import 14:32:05: übersprungen, MariaDB lief nicht"),
                 QStringLiteral(
                     "Die Importdateien in /srv/app/import wurden nicht gelesen: MariaDB läuft nicht.")},
        TextCase{"all imported", pass({{QStringLiteral("a.txt"), {}}, {QStringLiteral("b.txt"), {}}}),
                 QStringLiteral("Letzter Import 14:32:05: 2 importiert"),
                 QStringLiteral("a.txt: importiert\nb.txt: importiert")},
        TextCase{
            "one failed",
            pass({{QStringLiteral("a.txt"), QStringLiteral("port muss zwischen 1 und 65535 liegen.")},
                  {QStringLiteral("b.txt"), {}}}),
            QStringLiteral("Letzter Import 14:32:05: 1 importiert, 1 mit Fehler"),
            QStringLiteral("a.txt: Fehler: port muss zwischen 1 und 65535 liegen.\nb.txt: importiert")}));

}  // namespace
