#pragma once

#include "settings/app_layout.h"
#include "settings/settings_records.h"
#include "settings/token_protection.h"

// server.ini: never fails; a missing or unreadable file gives defaults (see the loader for partial reads).
ServerConfig load_config(const AppLayout& layout);

// Writes server.ini in full, atomically. A server.ini that exists but could not be loaded in full is first
// copied aside, so the instance list it held is not lost. Throws AppError with the system's message.
void save_config(const AppLayout& layout, const QList<Instance>& instances, const DbSettings& db_settings);

// vpn.ini: never fails. The token comes back plain; token_key_folder is where its per-user key lives.
VpnSettings load_vpn_settings(const AppLayout& layout,
                              const QString& token_key_folder = default_token_key_folder());

// Writes vpn.ini in full with the token protected. Throws AppError with the system's message.
void save_vpn_settings(const AppLayout& layout, const VpnSettings& settings,
                       const QString& token_key_folder = default_token_key_folder());
