#pragma once

#include <QString>
#include <QStringList>

#include "platform/tool_runner.h"

// What a run of the VPN agent step program (tests/vpn/agent_namespace_steps.cpp) printed.

// The lines of a step's output that start with prefix, without it.
inline QStringList lines_of(const ToolResult& result, const QString& prefix) {
    QStringList found;
    for (const QString& line : result.standard_output.split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix)) {
            found << line.mid(prefix.size());
        }
    }
    return found;
}

// The VPN panel's text after an agent step.
inline QString panel_of(const ToolResult& result) {
    return lines_of(result, QStringLiteral("panel: ")).value(0);
}

// Everything a step said, for a failure message.
inline QString output_of(const ToolResult& result) {
    return (result.standard_output + result.standard_error + result.error_text).trimmed();
}
