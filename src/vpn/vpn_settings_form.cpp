/*
 * Converts between the stored VPN settings and the text fields of the settings dialog, and makes
 * agent IDs. On the way back from the dialog the heartbeat is parsed before anything else, so bad
 * input throws before a settings object exists. Registration uses the same ID generator, so a
 * generated ID has one shape wherever it was made.
 */
#include "vpn/vpn_settings_form.h"

#include <QUuid>
#include <algorithm>
#include <limits>

#include "platform/agent_request.h"
#include "platform/app_error.h"
#include "vpn/controller_client.h"

VpnSettingsEntry vpn_settings_entry(const VpnSettings& settings) {
    return {settings.enabled,
            settings.controller_url,
            settings.agent_token,
            settings.agent_id,
            QString::number(settings.heartbeat_interval),
            settings.autoconnect};
}

VpnSettings vpn_settings_from_entry(const VpnSettingsEntry& entry, const QString& host_name) {
    bool ok = false;
    const qlonglong heartbeat = entry.heartbeat.trimmed().toLongLong(&ok);
    if (!ok) {
        throw AppError(QStringLiteral("Heartbeat muss eine Zahl sein."));
    }
    VpnSettings settings;
    settings.enabled = entry.enabled;
    settings.autoconnect = entry.autoconnect;
    settings.controller_url = agent_api_base(entry.controller_url);
    settings.agent_token = entry.agent_token;
    settings.agent_id = entry.agent_id.trimmed();
    if (settings.enabled && settings.agent_id.isEmpty()) {
        settings.agent_id = generate_agent_id(host_name);
    }
    // Clamped while still 64 bits wide, because casting first could wrap: "5" becomes 10 and
    // "3000000000" becomes 2147483647.
    settings.heartbeat_interval = static_cast<int>(
        std::clamp<qlonglong>(heartbeat, MIN_HEARTBEAT_INTERVAL_S, std::numeric_limits<int>::max()));
    return settings;
}

QString controller_url_warning(const QString& typed_url) {
    if (!controller_url_unencrypted(typed_url)) {
        return {};
    }
    return QStringLiteral(
        "Achtung: Über http:// geht das Agent-Token unverschlüsselt an den Controller. "
        "Bitte https:// verwenden.");
}

// Id128 prints the UUID without braces or hyphens, so the first eight characters are all
// hexadecimal digits; "Web Server" gives "appserver-web-server-" plus those eight.
QString generate_agent_id(const QString& host_name) {
    const QString hex = QUuid::createUuid().toString(QUuid::Id128);
    return QStringLiteral("appserver-") + host_name.toLower().replace(u' ', u'-') + u'-' +
           hex.left(8).toLower();
}
