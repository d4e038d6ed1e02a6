#pragma once

#include <QString>

#include "settings/app_layout.h"

// Removes what saves cut short by a killed manager left in every folder the manager saves into: the
// application folder (server.ini, result files), php.ini's, the Caddyfile's, phpMyAdmin's, the import
// folder, the VPN folder (vpn.ini, keys, the tunnel file) and the token key folder (none when empty).
// For the start of the window, before anything is saved.
void clean_up_interrupted_saves(const AppLayout& layout, const QString& token_key_folder);
