// Test helper: saves server.ini and then vpn.ini in the application folder given as its first argument,
// through the manager's own saves, alternating two contents of each without end, beginning with the ones
// the second argument names (0 or 1). The agent token's key lives in the folder named third. It prints one
// line after each completed pair of saves, so the test knows saves are under way before it kills the
// process.

#include <cstdio>
#include <cstdlib>

#include "platform/app_error.h"
#include "save_loop_configs.h"
#include "settings/config_store.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s APP_DIR FIRST KEY_FOLDER\n", argv[0]);
        return 2;
    }
    const AppLayout layout(QString::fromLocal8Bit(argv[1]));
    const QString key_folder = QString::fromLocal8Bit(argv[3]);
    const ServerConfig configs[] = {save_loop_config(false), save_loop_config(true)};
    const VpnSettings vpn[] = {save_loop_vpn_settings(false), save_loop_vpn_settings(true)};
    const unsigned long first = std::strtoul(argv[2], nullptr, 10);
    for (unsigned long saves = 0;; ++saves) {
        const unsigned long which = (first + saves) % 2;
        try {
            save_config(layout, configs[which].instances, configs[which].db_settings);
            save_vpn_settings(layout, vpn[which], key_folder);
        } catch (const AppError& error) {
            std::fprintf(stderr, "%s\n", error.message().toUtf8().constData());
            return 1;
        }
        std::printf("%lu\n", saves + 1);
        std::fflush(stdout);
    }
}
