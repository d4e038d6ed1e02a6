#pragma once

#include <QByteArray>
#include <QString>

// Writes the file in full through a new file beside it that replaces the old one in one step, so a
// failure never leaves a cut-off file. Missing parent folders are created. Throws AppError carrying the
// system's message when the file cannot be written; the old file is then untouched. With owner_only the
// file is readable and writable by the current user alone (Unix permissions; on Windows an access list
// of the user and SYSTEM in place of the folder's), for files that carry secrets. The new file is named
// with INTERRUPTED_SAVE_PREFIX, so one that a killed process left behind can be told from the user's
// files.
void write_file_atomically(const QString& path, const QByteArray& content, bool owner_only = false);

// How every file this program writes before it takes its final name begins.
inline const QString INTERRUPTED_SAVE_PREFIX = QStringLiteral(".veltrane-save-");

// Removes what saves that never finished left in folder: the files named with INTERRUPTED_SAVE_PREFIX,
// nothing else. Only for a start, while no save of this program runs there. Files that cannot be
// removed are left alone.
void remove_interrupted_saves(const QString& folder);
