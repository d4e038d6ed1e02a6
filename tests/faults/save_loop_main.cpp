// Test helper: saves server.ini in the application folder given as its argument, through the manager's
// own save, alternating two contents without end. It prints one line after each completed save, so the
// test knows saves are under way before it kills the process.

#include <cstdio>

#include "platform/app_error.h"
#include "save_loop_configs.h"
#include "settings/config_store.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s APP_DIR\n", argv[0]);
        return 2;
    }
    const AppLayout layout(QString::fromLocal8Bit(argv[1]));
    const ServerConfig configs[] = {save_loop_config(true), save_loop_config(false)};
    for (unsigned long saves = 0;; ++saves) {
        const ServerConfig& config = configs[saves % 2];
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
