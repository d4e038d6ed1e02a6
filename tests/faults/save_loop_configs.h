#pragma once

#include <QList>
#include <QString>

#include "settings/settings_records.h"

// Two server.ini contents of different length that the save-loop helper writes in turn, with every
// field set, so each loads back exactly as saved.
inline ServerConfig save_loop_config(bool second) {
    ServerConfig config;
    config.db_settings.database_port = second ? 3307 : 3306;
    config.db_settings.phpmyadmin_host = second ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1");
    const int count = second ? 260 : 170;
    for (int n = 1; n <= count; ++n) {
        Instance inst;
        inst.name = QStringLiteral("%1 Instanz Nummer %2")
                        .arg(second ? QStringLiteral("Neu") : QStringLiteral("Alt"))
                        .arg(n);
        inst.webroot = QStringLiteral("instances/anwendung-%1/www").arg(n);
        inst.host = QStringLiteral("127.0.0.1");
        inst.port = 8000 + n;
        inst.autostart = (n % 2) == 0;
        inst.proxy_subdomain = QStringLiteral("app%1").arg(n);
        inst.proxy_proto = QStringLiteral("http");
        inst.proxy_url = QStringLiteral("https://app%1.example.org").arg(n);
        config.instances.append(inst);
    }
    return config;
}

// Two vpn.ini contents the helper writes after each server.ini; the token is stored protected.
inline VpnSettings save_loop_vpn_settings(bool second) {
    VpnSettings settings;
    settings.enabled = true;
    settings.controller_url =
        second ? QStringLiteral("https://neu.example.org") : QStringLiteral("https://alt.example.org");
    settings.agent_token = second ? QStringLiteral("token-neu") : QStringLiteral("token-alt");
    settings.agent_id = second ? QStringLiteral("agent-neu") : QStringLiteral("agent-alt");
    settings.autoconnect = second;
    settings.heartbeat_interval = second ? 45 : 30;
    return settings;
}
