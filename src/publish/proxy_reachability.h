#pragma once

#include <QString>

#include "platform/app_error.h"

class ProxyLog;
class ToolRunner;
class TunnelService;

// Where the proxy API listens inside the overlay.
struct ProxyTarget {
    QString host;
    int port = 0;
};

// Tests, before a registration, whether the proxy API can be reached through the overlay: the tunnel
// must run; a ping (from the agent's overlay address when one is known) only chooses the wording, a TCP
// connection within 3 s decides. The message is meaningful on success too. Runs on a background thread.
OpResult check_proxy_api_connectivity(const ProxyTarget& target, const QString& vpn_wg_ip,
                                      TunnelService& tunnel, ToolRunner& runner, const ProxyLog& log);

// "{kind}: {text}" of a TCP connection attempt within timeout_ms, empty when it connected.
QString tcp_connect_error(const QString& host, int port, int timeout_ms);
