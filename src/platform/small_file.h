#pragma once

#include <QByteArray>
#include <QString>

// Reads a file dropped by someone else without letting it stall or flood the manager: only a regular file
// (also behind a link) of at most max_bytes is read, and opening it never waits, so a pipe or a device
// in its place is refused at once. Throws AppError with the German reason (the path named in the
// platform's form where it helps).
QByteArray read_small_regular_file(const QString& path, qint64 max_bytes);
