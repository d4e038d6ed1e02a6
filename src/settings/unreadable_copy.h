#pragma once

#include <QByteArray>
#include <QString>

// Keeps the content of a settings file that could not be loaded beside it, as
// "{file name}.unreadable-{yyyyMMdd-HHmmss}" ("-2", "-3", ... appended while that name is taken), before a
// save replaces the file. Content that already has such a copy is not copied again, and an existing copy
// is never overwritten. The copy is written in one step, so it is never cut off. Throws AppError with the
// system's message when the copy cannot be written.
void keep_unreadable_copy(const QString& path, const QByteArray& content);
