#pragma once

#include <QString>

// A PowerShell single-quoted string literal of the text. PowerShell ends such a literal at the ASCII
// quote and at the typographic single quotes alike; each of them is doubled inside, everything else is
// taken literally (no variable or sub-expression is expanded).
QString powershell_single_quoted(const QString& text);

// The script as -EncodedCommand takes it: Base64 of its UTF-16LE text, so no part of it is ever parsed as
// a command line.
QString powershell_encoded_command(const QString& script);
