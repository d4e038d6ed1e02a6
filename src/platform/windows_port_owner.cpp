/*
 * Finds the listeners on a port by reading the system's TCP owner tables, one per address family,
 * and filtering their rows. The process id in a result can then be turned into a program name
 * through a snapshot of the process list. The two steps are separate looks at the system, so a
 * process may have ended in between and its name comes back empty.
 */
#ifdef _WIN32

#include "platform/windows_port_owner.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tlhelp32.h>
// clang-format on

#include <cstring>

namespace {

// The owner table of one address family, grown until it fits: sockets may open between the two calls.
std::vector<unsigned char> listener_table(ULONG family) {
    std::vector<unsigned char> table;
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        table.resize(size);
        // The first round passes no buffer and only learns the size. If the table has grown by the
        // next round, the call fails again with a larger size and the loop resizes once more;
        // after four rounds it gives up with an empty result.
        const DWORD result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                                 TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (result == NO_ERROR) {
            table.resize(size);
            return table;
        }
        if (result != ERROR_INSUFFICIENT_BUFFER) {
            break;
        }
    }
    return {};
}

// The table keeps the port in network byte order in the low 16 bits.
std::uint16_t table_port(DWORD port) {
    // Port 80 is stored as the bytes 00 50, which Windows reads as 0x5000; ntohs turns that into
    // 0x0050, which is 80. The mask drops the upper half, which may hold stray bits.
    return ntohs(static_cast<u_short>(port & 0xffff));
}

void add_ipv4_listeners(std::uint16_t port, std::vector<WindowsTcpListener>& listeners) {
    const std::vector<unsigned char> bytes = listener_table(AF_INET);
    if (bytes.empty()) {
        return;
    }
    // The buffer starts with the row count, followed by the rows. An empty buffer has no count to
    // read, hence the return above.
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(bytes.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        if (table_port(row.dwLocalPort) != port) {
            continue;
        }
        WindowsTcpListener listener;
        std::memcpy(listener.address.data(), &row.dwLocalAddr, 4);
        listener.process_id = row.dwOwningPid;
        listeners.push_back(listener);
    }
}

void add_ipv6_listeners(std::uint16_t port, std::vector<WindowsTcpListener>& listeners) {
    const std::vector<unsigned char> bytes = listener_table(AF_INET6);
    if (bytes.empty()) {
        return;
    }
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(bytes.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
        if (table_port(row.dwLocalPort) != port) {
            continue;
        }
        WindowsTcpListener listener;
        listener.ipv6 = true;
        std::memcpy(listener.address.data(), row.ucLocalAddr, 16);
        listener.process_id = row.dwOwningPid;
        listeners.push_back(listener);
    }
}

}  // namespace

// IPv4 rows come before IPv6 rows. A family whose table cannot be read adds nothing, and the other
// one is still reported.
std::vector<WindowsTcpListener> tcp_listeners_on_port(std::uint16_t port) {
    std::vector<WindowsTcpListener> listeners;
    add_ipv4_listeners(port, listeners);
    add_ipv6_listeners(port, listeners);
    return listeners;
}

std::wstring process_program_name(unsigned long process_id) {
    // The process list names every process, also those of other accounts and the system's, which
    // cannot be opened to ask for their image.
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::wstring name;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == process_id) {
            name = entry.szExeFile;
            break;
        }
    }
    CloseHandle(snapshot);
    return name;
}

#endif
