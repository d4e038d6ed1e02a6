/*
 * Reads quoted values back out of SQL text, as an independent counterpart to the code that quotes
 * them. The two quote parsers walk the bytes from an opening quote and return the value with the
 * offset where a caller can carry on. The pattern function works on a value already freed of its
 * quotes and undoes the wildcard escapes. Nothing is shared between calls, and input that breaks
 * off early gives no result instead of a partial one.
 */
#include "mariadb_literal_model.h"

std::optional<ParsedQuoted> parse_mariadb_string(const QByteArray& sql, qsizetype at) {
    if (at >= sql.size() || sql.at(at) != '\'') {
        return std::nullopt;
    }
    ParsedQuoted parsed;
    // Going byte by byte is sound for UTF-8, because no byte of a multi-byte character equals a
    // quote or a backslash.
    for (qsizetype i = at + 1; i < sql.size(); ++i) {
        const char c = sql.at(i);
        if (c == '\\') {
            // Stepping onto the escaped byte here keeps an escaped quote from being taken as the
            // closing one.
            if (++i >= sql.size()) {
                return std::nullopt;
            }
            switch (const char escaped = sql.at(i)) {
                case '0':
                    parsed.value += '\0';
                    break;
                case 'b':
                    parsed.value += '\b';
                    break;
                case 'n':
                    parsed.value += '\n';
                    break;
                case 'r':
                    parsed.value += '\r';
                    break;
                case 't':
                    parsed.value += '\t';
                    break;
                case 'Z':
                    parsed.value += '\x1a';
                    break;
                // The backslash survives, so '\_' yields two bytes, a backslash and an underscore.
                case '%':
                case '_':
                    parsed.value += '\\';
                    parsed.value += escaped;
                    break;
                default:
                    parsed.value += escaped;
            }
            continue;
        }
        if (c == '\'') {
            // For 'a''b' the quote at offset 2 is followed by another, so one quote is added and
            // both are passed. The value is a'b and the end is 6.
            if (i + 1 < sql.size() && sql.at(i + 1) == '\'') {
                parsed.value += '\'';
                ++i;
                continue;
            }
            parsed.end = i + 1;
            return parsed;
        }
        parsed.value += c;
    }
    return std::nullopt;
}

// A backslash is an ordinary byte here, unlike in a string: it cannot keep a backtick from closing
// the identifier.
std::optional<ParsedQuoted> parse_mariadb_identifier(const QByteArray& sql, qsizetype at) {
    if (at >= sql.size() || sql.at(at) != '`') {
        return std::nullopt;
    }
    ParsedQuoted parsed;
    for (qsizetype i = at + 1; i < sql.size(); ++i) {
        if (sql.at(i) == '`') {
            if (i + 1 < sql.size() && sql.at(i + 1) == '`') {
                parsed.value += '`';
                ++i;
                continue;
            }
            parsed.end = i + 1;
            return parsed;
        }
        parsed.value += sql.at(i);
    }
    return std::nullopt;
}

// a\_b gives a_b, while a_b and a% give nothing. An empty pattern gives an empty name, which
// differs from no result.
std::optional<QByteArray> grant_pattern_name(const QByteArray& pattern) {
    QByteArray name;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const char c = pattern.at(i);
        if (c == '\\') {
            if (++i >= pattern.size()) {
                return std::nullopt;
            }
            name += pattern.at(i);
        } else if (c == '_' || c == '%') {
            return std::nullopt;
        } else {
            name += c;
        }
    }
    return name;
}
