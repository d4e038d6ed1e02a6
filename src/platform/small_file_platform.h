#pragma once

#include <QFile>
#include <QString>

// Opens path for reading into file when it is a regular file (also behind a link), without waiting on a
// FIFO; false when it is no regular file. Throws AppError with the system's reason when it cannot be
// opened. Each system has its own definition: small_file_posix.cpp and small_file_win.cpp, one of which is
// built.
bool open_if_regular_file(QFile& file, const QString& path);
