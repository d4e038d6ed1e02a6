#pragma once

#include <QString>

#include "settings/settings_records.h"

// What the VPN settings dialog shows and takes, as typed.
struct VpnSettingsEntry {
    bool enabled = false;
    QString controller_url;
    QString agent_token;
    QString agent_id;
    QString heartbeat;
    bool autoconnect = false;
};

VpnSettingsEntry vpn_settings_entry(const VpnSettings& settings);

// The settings the entry stands for: the heartbeat at least 10 seconds, the URL without blanks and trailing
// "/", the token exactly as typed, and an enabled agent without an ID given a generated one. Throws
// AppError "Heartbeat muss eine Zahl sein." when the heartbeat is no whole number.
VpnSettings vpn_settings_from_entry(const VpnSettingsEntry& entry, const QString& host_name);

inline constexpr int MIN_HEARTBEAT_INTERVAL_S = 10;

// The line the dialog shows under the controller URL as typed: a warning when the agent token would go
// to another machine unencrypted, otherwise empty.
QString controller_url_warning(const QString& typed_url);

// "appserver-{host name in lower case, blanks as "-"}-{8 random hexadecimal digits}"
QString generate_agent_id(const QString& host_name);
