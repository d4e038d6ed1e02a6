#pragma once

#include <QString>

class ToolRunner;

// One echo request to host with a 1.5 s wait for the answer, optionally sent from the given source
// address: "ping -c 1 -W 1.5 [-I source] host" on Linux, "ping -n 1 -w 1500 [-S source] host" on Windows.
// True exactly when an answer came back; a failed start or the 5 s time limit count as no answer.
bool ping_once(ToolRunner& runner, const QString& host, const QString& source = {});
