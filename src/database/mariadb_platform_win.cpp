#include "database/mariadb_platform.h"

#include <string>

#include "platform/windows_process_info.h"

MariaDbSystemOptions mariadbd_system_options(const AppLayout&) {
    // Without it the server also reads the option files of other installations (the Windows folder,
    // C:\, a MariaDB installed beside ours), whose settings would win over nothing we pass.
    return {.leading = {QStringLiteral("--no-defaults")}, .trailing = {}};
}

MariaDbSystemOptions mariadb_install_db_system_options() {
    return {};
}

ServerProcess::EndRequest mariadb_clean_shutdown_request(const ServerProcess& server) {
    const qint64 pid = server.pid();
    return [pid] { return signal_named_event(L"MySQLShutdown" + std::to_wstring(pid)); };
}
