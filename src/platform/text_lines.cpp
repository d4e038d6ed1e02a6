/*
 * Cuts text into lines at the breaks a predicate picks, and holds two such predicates plus a test
 * for control characters.
 */
#include "platform/text_lines.h"

#include <algorithm>

QStringList split_text_lines(const QString& text, const std::function<bool(QChar)>& is_break) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!is_break(c)) {
            continue;
        }
        lines.append(text.mid(start, i - start));
        // The LF is skipped with its CR, so "a\r\nb" gives "a" and "b" with no empty line between.
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            ++i;
        }
        start = i + 1;
    }
    // "a\n" gives one line, "a\n\n" gives "a" and an empty one, and empty text gives none.
    if (start < text.size()) {
        lines.append(text.mid(start));
    }
    return lines;
}

bool is_cr_or_lf(QChar c) {
    return c == u'\r' || c == u'\n';
}

bool is_unicode_line_break(QChar c) {
    switch (c.unicode()) {
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x001C:
        case 0x001D:
        case 0x001E:
        case 0x0085:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

bool has_control_character(const QString& text) {
    // Tabs and line breaks count as well.
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}
