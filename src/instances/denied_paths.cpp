#include "instances/denied_paths.h"

#include <QRegularExpression>
#include <algorithm>

#include "platform/text_lines.h"

namespace {

// Why a trimmed line cannot be a denied path, or empty.
QString path_problem(const QString& path) {
    // Not shown: the message box would cut the text at a NUL or break it.
    if (has_control_character(path) || std::any_of(path.cbegin(), path.cend(), is_unicode_line_break)) {
        return QStringLiteral("Steuerzeichen und Zeilenumbrüche sind in einem Pfad nicht zulässig.");
    }
    const QString named = QStringLiteral("\"%1\" ist kein gültiger Pfad. ").arg(path);
    if (!path.startsWith(u'/')) {
        return named + QStringLiteral(
                           "Ein Pfad beginnt mit \"/\" und liegt unterhalb des Webroots, etwa "
                           "/private.");
    }
    // Quotes and a backslash would end or escape the quoted pattern in the Caddyfile; braces stand for
    // placeholders there even inside quotes.
    static const QRegularExpression refused(QStringLiteral("[\"'`\\\\{}]"));
    if (path.contains(refused)) {
        return named + QStringLiteral(
                           "Anführungszeichen, geschweifte Klammern { } und \"\\\" sind nicht "
                           "zulässig; Ordner werden mit \"/\" getrennt.");
    }
    // The front server compares the request path after resolving such steps, so they could never match.
    const QStringList steps = path.split(u'/');
    if (steps.contains(QStringLiteral(".")) || steps.contains(QStringLiteral(".."))) {
        return named + QStringLiteral("Die Angaben \".\" und \"..\" sind nicht zulässig.");
    }
    return {};
}

QString normalized(const QString& path) {
    return u'/' + path.split(u'/', Qt::SkipEmptyParts).join(u'/');
}

}  // namespace

DeniedPathsReading read_denied_paths(const QString& text) {
    DeniedPathsReading reading;
    const QStringList lines = split_text_lines(text, is_cr_or_lf);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty()) {
            continue;
        }
        if (const QString problem = path_problem(line); !problem.isEmpty()) {
            reading.problem = QStringLiteral("Gesperrte Pfade, Zeile %1: %2").arg(i + 1).arg(problem);
            return reading;
        }
        const QString path = normalized(line);
        if (!reading.paths.contains(path)) {
            reading.paths.append(path);
        }
    }
    return reading;
}

QString denied_paths_text(const QStringList& paths) {
    return paths.join(u'\n');
}
