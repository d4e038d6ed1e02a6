#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>

#include "platform/tool_runner.h"

// What the namespace fixtures (WireGuardNetns, GatewayNamespaces) share: commands run from the root
// namespace, their outcome for a failure text, per-run name suffixes and the default-route check.

QString ip_tool();

ToolResult run_command(const QString& program, const QStringList& arguments, int timeout_ms = 15000,
                       const QByteArray& input = {});

// "exit 2: <output>", "time limit" or "not started: <reason>".
QString describe_outcome(const ToolResult& result);

// Seven characters: the creating process's id in six hex digits and a counter, so a later run can tell
// whether the run that left a name behind is still alive.
QString next_run_suffix();
bool left_by_a_dead_run(const QString& suffix);

// Empty when the namespace has no IPv4 or IPv6 default route, so nothing sent inside it can leave the
// machine; else what was found or why the routes could not be read.
QString default_route_problem(const QString& network_namespace);

// Why namespace tests cannot run on this machine: they need root and /dev/net/tun (wireguard-go); empty
// when they can.
QString missing_netns_privilege();
// The first of tools (and ip) that is not installed, as a reason; empty when all are.
QString missing_netns_tool(std::initializer_list<const char*> tools);

// Runs fn on a thread of its own that has joined the named namespace, and waits for it. Only that thread
// changes its namespace; sockets fn opens belong to the namespace for good. False when the namespace
// could not be joined; fn then did not run.
bool on_thread_in_namespace(const QString& network_namespace, const std::function<void()>& fn);
