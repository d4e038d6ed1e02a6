#pragma once

#include <QByteArray>
#include <optional>

// How MariaDB (default SQL mode, without NO_BACKSLASH_ESCAPES) reads the quoted values of a statement,
// byte for byte as the client sends them in utf8mb4.

struct ParsedQuoted {
    QByteArray value;   // the value MariaDB takes
    qsizetype end = 0;  // offset just behind the closing quote
};

// A string literal in single quotes starting at `at`: a backslash escapes the next byte (\0 \b \n \r \t
// \Z stand for NUL, backspace, LF, CR, tab and ^Z; \% and \_ keep their backslash; any other byte stands
// for itself), and two single quotes stand for one. Nothing when the literal does not close.
std::optional<ParsedQuoted> parse_mariadb_string(const QByteArray& sql, qsizetype at);

// An identifier in backticks starting at `at`: two backticks stand for one.
std::optional<ParsedQuoted> parse_mariadb_identifier(const QByteArray& sql, qsizetype at);

// The database part of a GRANT is a pattern: "_" and "%" match any character and any run of them, and
// a backslash makes the next character stand for itself. The one name the pattern matches, or nothing
// when it matches more than one (an unescaped wildcard) or ends in a lone backslash.
std::optional<QByteArray> grant_pattern_name(const QByteArray& pattern);
