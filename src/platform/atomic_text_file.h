#pragma once

#include <QByteArray>
#include <QString>

// Writes the file in full through a new file beside it that replaces the old one in one step, so a
// failure never leaves a cut-off file. Missing parent folders are created. Throws AppError carrying the
// system's message when the file cannot be written. With owner_only the file is readable and writable by
// the current user alone (Unix permissions; on Windows an access list of the user and SYSTEM in place of
// the folder's), for files that carry secrets.
void write_file_atomically(const QString& path, const QByteArray& content, bool owner_only = false);
