#pragma once

#include <QString>

// What a server wrote into its log since offset, for the box of a start that failed: its "[ERROR]" lines,
// or else its last ten lines. Empty when the log cannot be read.
QString server_log_excerpt(const QString& log_path, qint64 offset);
