#pragma once

#include <QString>

class ToolRunner;

struct PingOutcome {
    bool answered = false;
    // Standard output, a line break and standard error, trimmed; for a run that could not be made or hit
    // its time limit, "{kind}: {text}" of that failure.
    QString output;
};

// One echo request to host with a 1.5 s wait for the answer, optionally sent from the given source
// address: "ping -c 1 -W 1.5 [-I source] host" on Linux, "ping -n 1 -w 1500 [-S source] host" on Windows.
// A failed start or the 5 s time limit count as no answer; on Windows also an exit code 0 without a reply
// line (the tool's "Destination host unreachable").
PingOutcome ping_once(ToolRunner& runner, const QString& host, const QString& source = {});

// The agent's overlay address as a ping's source: only a dotted IPv4 address serves; "-" (none learned
// yet), an empty text or an IPv6 address give none.
QString overlay_ping_source(const QString& overlay_address);
