/*
 * Splits the text into lines of tokens in one pass from left to right and gives up at the first
 * thing outside the accepted subset. The outer loop deals with line breaks and blanks, then reads
 * one quoted or bare token and adds it to the current line, which moves to the result at its line
 * break. The token list and its quoted flags grow in step, so the same index describes the same
 * token in both.
 */
#include "caddyfile_model.h"

namespace {

bool is_caddy_space(QChar c) {
    // Go's unicode.IsSpace: the ASCII blanks, NEL, no-break space and the Unicode space separators.
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\r' || c.unicode() == 0x85 ||
           c.unicode() == 0xA0 || c.category() == QChar::Separator_Space ||
           c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
}

// Vertical tab and form feed are control characters here and also blanks for is_caddy_space. The
// reader tests for control characters first, so outside quotes they end in an error rather than
// separate tokens.
bool is_control(QChar c) {
    return (c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c.unicode() == 0x7F ||
           (c.unicode() >= 0x80 && c.unicode() < 0xA0 && c.unicode() != 0x85);
}

}  // namespace

CaddyReading read_caddyfile(const QString& text) {
    CaddyReading reading;
    CaddyLine line;
    // Returns a copy of the reading with the error set. Lines completed before the error stay in
    // it, so a caller must look at the error before using them. The offset counts UTF-16 units,
    // not bytes.
    const auto fail = [&reading](const QString& why, qsizetype at) {
        reading.error = QStringLiteral("%1 at offset %2").arg(why).arg(at);
        return reading;
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == u'\n') {
            if (!line.tokens.isEmpty()) {
                reading.lines.append(line);
            }
            line = {};
            ++i;
            continue;
        }
        if (is_control(c)) {
            return fail(QStringLiteral("control character"), i);
        }
        if (is_caddy_space(c)) {
            ++i;
            continue;
        }
        if (c == u'#') {
            return fail(QStringLiteral("comment"), i);
        }
        if (c == u'`') {
            return fail(QStringLiteral("backtick token"), i);
        }
        if (text.mid(i, 2) == QStringLiteral("<<")) {
            return fail(QStringLiteral("heredoc"), i);
        }
        QString token;
        if (c == u'"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const QChar q = text.at(i);
                if (q == u'\n') {
                    return fail(QStringLiteral("quoted token runs over a line break"), i);
                }
                if (is_control(q)) {
                    return fail(QStringLiteral("control character in quotes"), i);
                }
                // Only a backslash directly before a quote is an escape; any other backslash stays
                // in the token. "a\"b\c" therefore reads as a"b\c, while a value ending in a
                // backslash swallows its own closing quote.
                if (q == u'\\' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                    token += u'"';
                    i += 2;
                    continue;
                }
                if (q == u'"') {
                    closed = true;
                    ++i;
                    break;
                }
                token += q;
                ++i;
            }
            if (!closed) {
                return fail(QStringLiteral("unclosed quote"), i);
            }
            // A closing quote must be followed by a blank, a line break or the end of the text,
            // otherwise "a"b would pass as two tokens.
            if (i < text.size() && !is_caddy_space(text.at(i)) && text.at(i) != u'\n') {
                return fail(QStringLiteral("text glued to a quoted token"), i);
            }
            // Caddy expands placeholders inside quotes too, so quoting does not make a brace plain
            // text.
            if (token.contains(u'{') || token.contains(u'}')) {
                return fail(QStringLiteral("placeholder brace inside quotes"), i);
            }
            line.quoted.append(true);
        } else {
            while (i < text.size() && !is_caddy_space(text.at(i)) && text.at(i) != u'\n') {
                const QChar b = text.at(i);
                if (is_control(b)) {
                    return fail(QStringLiteral("control character in a token"), i);
                }
                if (b == u'"' || b == u'`') {
                    return fail(QStringLiteral("quote inside a bare token"), i);
                }
                token += b;
                ++i;
            }
            // A lone brace is a block token; anywhere else a brace is a placeholder or a block glued on.
            if (token != u'{' && token != u'}' && (token.contains(u'{') || token.contains(u'}'))) {
                return fail(QStringLiteral("brace inside a token"), i);
            }
            line.quoted.append(false);
        }
        if (token.contains(QStringLiteral("{$")) || token.contains(QStringLiteral("{env."))) {
            return fail(QStringLiteral("environment placeholder"), i);
        }
        line.tokens.append(token);
    }
    // The last line may end with the text instead of a line break.
    if (!line.tokens.isEmpty()) {
        reading.lines.append(line);
    }
    return reading;
}
