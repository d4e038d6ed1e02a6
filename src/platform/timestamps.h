#pragma once

#include <QString>

// Local time as logs write it: "%Y-%m-%d %H:%M:%S".
QString log_timestamp();

// Local time as status texts show it: "%H:%M:%S".
QString status_time();

// The line end that files written by the manager use.
#ifdef Q_OS_WIN
inline constexpr const char* LINE_END = "\r\n";
#else
inline constexpr const char* LINE_END = "\n";
#endif
