// Test helper: saves server.ini in the application folder given as its first argument, through the
// manager's own save, alternating two contents without end, beginning with the one the second argument
// names (0 or 1). It prints one line after each completed save, so the
// test knows saves are under way before it kills the process.

#include <cstdio>
#include <cstdlib>

#include "platform/app_error.h"
#include "save_loop_configs.h"
#include "settings/config_store.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s APP_DIR FIRST\n", argv[0]);
        return 2;
    }
    const AppLayout layout(QString::fromLocal8Bit(argv[1]));
    const ServerConfig configs[] = {save_loop_config(false), save_loop_config(true)};
    const unsigned long first = std::strtoul(argv[2], nullptr, 10);
    for (unsigned long saves = 0;; ++saves) {
        const ServerConfig& config = configs[(first + saves) % 2];
        try {
            save_config(layout, config.instances, config.db_settings);
        } catch (const AppError& error) {
            std::fprintf(stderr, "%s\n", error.message().toUtf8().constData());
            return 1;
        }
        std::printf("%lu\n", saves + 1);
        std::fflush(stdout);
    }
}
