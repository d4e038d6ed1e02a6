#pragma once

#include <QChar>
#include <QString>
#include <QStringList>
#include <functional>

// Splits text at its line breaks; CR LF counts as one break, and a final break opens no further line.
// is_break decides which characters end a line.
QStringList split_text_lines(const QString& text, const std::function<bool(QChar)>& is_break);

// CR and LF: the line ends the manager's own files accept.
bool is_cr_or_lf(QChar c);

// CR and LF plus Unicode's other line breaks: vertical tab, form feed, the file, group and record
// separators, NEL, and the line and paragraph separators.
bool is_unicode_line_break(QChar c);

// Whether the text holds a control character (U+0000 to U+001F, U+007F to U+009F), NUL included. Such
// characters have no place in a value that is written into a generated file.
bool has_control_character(const QString& text);
