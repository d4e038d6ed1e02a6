#pragma once

#include <QByteArray>
#include <QString>

#include "platform/readiness_watch.h"

// Caddy's admin endpoint, fixed in the Caddyfile.
inline const QString CADDY_ADMIN_HOST = QStringLiteral("127.0.0.1");
inline constexpr int CADDY_ADMIN_PORT = 2019;

// Answered once the Caddy just started runs its configuration: the endpoint answers only while Caddy
// applies it, with the whole configuration, and a Caddy that cannot apply it ends without an answer.
ReadinessQuestion caddy_config_loaded_question();

// Hands the running Caddy a Caddyfile through its admin endpoint, which adapts and applies it in one
// step, or keeps the configuration it runs. Throws AppError "Caddy Reload fehlgeschlagen." with Caddy's
// reason. Blocks up to timeout_ms; for a background thread.
void load_caddy_config(const QByteArray& caddyfile, int timeout_ms);
