/*
 * Checks and normalises the two settings of a scheduled job, its interval and its script. The
 * script check works on the text first and asks the file system only when the text passes.
 * Problems come back as German messages, and an empty string means that there is none.
 */
#include "instances/scheduled_job_rules.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "platform/text_lines.h"

std::optional<int> parse_job_interval(const QString& text) {
    // Digits alone pass, so "+5", " 5" and "" are refused, and four of them cannot overflow toInt.
    // "0005" gives 5; "1441" matches here but fails the range below.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,4}")));
    if (!digits.match(text).hasMatch()) {
        return std::nullopt;
    }
    const int minutes = text.toInt();
    if (minutes < JOB_INTERVAL_MIN || minutes > JOB_INTERVAL_MAX) {
        return std::nullopt;
    }
    return minutes;
}

QString stored_job_script(const QString& script) {
    QString stored = script;
    return stored.replace(u'\\', u'/');
}

QString job_interval_message() {
    return QStringLiteral("Das Intervall der Aufgabe muss eine ganze Zahl von %1 bis %2 Minuten sein.")
        .arg(JOB_INTERVAL_MIN)
        .arg(JOB_INTERVAL_MAX);
}

QString job_script_path(const QString& webroot, const QString& script) {
    return QDir(webroot).absoluteFilePath(stored_job_script(script));
}

QString job_script_problem(const QString& webroot, const QString& script) {
    const QString relative = stored_job_script(script);
    const QString inside = QStringLiteral(
        "Das Skript der Aufgabe muss eine .php-Datei innerhalb des Webroots "
        "sein, relativ zu ihm angegeben (z. B. cron.php oder bin/cron.php).");
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    // Only a whole ".." segment is refused, so "a..b.php" passes this test.
    if (relative.isEmpty() || has_control_character(relative) || relative.startsWith(u'/') ||
        relative.contains(drive) || relative.split(u'/').contains(QStringLiteral(".."))) {
        return inside;
    }
    if (!relative.endsWith(QStringLiteral(".php"), Qt::CaseInsensitive)) {
        return inside;
    }
    const QFileInfo file(job_script_path(webroot, relative));
    if (!file.isFile()) {
        return QStringLiteral("Das Skript der Aufgabe wurde nicht gefunden:\n%1")
            .arg(QDir::toNativeSeparators(file.absoluteFilePath()));
    }
    // A link inside the web root may point anywhere; what runs must lie inside it.
    const QString root = QFileInfo(webroot).canonicalFilePath();
    // The added "/" keeps a sibling out: with the root "/srv/www", a script resolved to
    // "/srv/www-old/cron.php" does not match.
    if (root.isEmpty() || !file.canonicalFilePath().startsWith(root + u'/')) {
        return inside;
    }
    return {};
}
