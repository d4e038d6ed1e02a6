#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A strict reading of the Caddyfile the manager writes, modelled on how Caddy splits it: tokens are
// separated by white space (Unicode's, as Caddy sees it), a line break ends a directive, "{" and "}"
// open and close blocks, a token in double quotes keeps its blanks and takes \" for a quote. Everything
// the manager never writes (comments, backtick or heredoc tokens, control characters, quotes or braces
// inside a bare token, a quoted token running over a line break, environment placeholders) is an error
// here, so a field that smuggles any of it into the file is caught.
struct CaddyLine {
    QStringList tokens;
    QList<bool> quoted;
};

struct CaddyReading {
    QList<CaddyLine> lines;  // blank lines dropped
    QString error;           // empty when the text reads
};

CaddyReading read_caddyfile(const QString& text);
