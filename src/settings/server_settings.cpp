/*
 * Fills both settings from one load_config() call and hands both to save_config(), using the
 * layout copied at construction.
 */
#include "settings/server_settings.h"

#include "settings/config_store.h"

ServerSettings::ServerSettings(const AppLayout& layout) : layout_(layout) {
    ServerConfig config = load_config(layout_);
    instances_ = std::move(config.instances);
    db_settings_ = config.db_settings;
}

void ServerSettings::save() const {
    save_config(layout_, instances_, db_settings_);
}
