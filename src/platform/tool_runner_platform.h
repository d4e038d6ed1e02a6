#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include "platform/tool_runner.h"

// What running a tool takes from the system it runs on. Each system has its own definitions:
// tool_runner_posix.cpp and tool_runner_win.cpp, one of which is built.

// Unix: the run's inherited descriptors stay open in the child, and on Linux a run that ends with its
// caller is tied to the calling thread. Nothing on Windows.
void prepare_inheritance(QProcess& process, const ToolRun& request);

// Output of the system's console programs as text: the OEM page on Windows, the locale's UTF-8 elsewhere.
QString decode_console_output(const QByteArray& bytes);
