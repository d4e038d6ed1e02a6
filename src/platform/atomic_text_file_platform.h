#pragma once

#include <QFile>
#include <QString>

// The steps of an atomic save that differ per system. Each system has its own definitions:
// atomic_text_file_posix.cpp and atomic_text_file_win.cpp, one of which is built.

// Opens a file new with the mode; with owner_only it is created readable and writable by the owner alone
// on Unix (Windows files take their folder's access list; restrict_file_to_owner narrows it).
bool open_new_file(QFile& file, QIODevice::OpenMode mode, bool owner_only);

// The reason of the last failed system call of this thread.
QString last_system_reason();

// Narrows an open file to the current user (Unix permissions; on Windows an access list of the user and
// SYSTEM in place of the folder's).
bool restrict_file_to_owner(QFile& file);

// The content on the disk before the name points to it, so a power cut cannot leave an empty file under
// the final name.
bool sync_file_to_disk(QFile& file);

// Puts the file under the target's name in one step; the target is replaced whole or not at all.
bool replace_file(const QString& temporary, const QString& target);
