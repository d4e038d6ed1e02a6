#pragma once

#include <QString>
#include <QStringList>

// The paths below the web root that an instance refuses (403) besides the folders its .htaccess files
// deny: its private pages, configuration files or script folders that ship without an .htaccess. A path
// is refused with everything below it, as a denied folder is. They are typed one per line in the editor
// and end up in the Caddyfile, so a line that could change its meaning or that could never match a
// request path is refused rather than guessed at.

struct DeniedPathsReading {
    // As the Caddyfile takes them: beginning with "/", without repeated or trailing "/", each once.
    QStringList paths;
    // Empty when every line was read; otherwise the German message that names the first bad line.
    QString problem;
};

// Reads one path per line (blank lines are skipped, each line trimmed). A path begins with "/" and holds
// no quotes, braces, backslashes, control characters or line breaks, and no "." or ".." step.
DeniedPathsReading read_denied_paths(const QString& text);

// The paths as the record stores them: one a line.
QString denied_paths_text(const QStringList& paths);
