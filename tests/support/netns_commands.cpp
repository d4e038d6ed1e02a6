/*
 * Runs programs through one shared helper and turns their results, or the state of the machine,
 * into short texts where an empty one means that nothing stands in the way. The checks for
 * privileges, tools and default routes follow this pattern, so a caller can keep the first text
 * that is not empty. Run suffixes are made and judged here too: the process id written into a name
 * later tells whether its creator is gone. Entering a namespace is the exception to running a
 * program, as it moves a thread of this process instead.
 */
#include "support/netns_commands.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include "support/process_probe.h"
#include "vpn/linux_tunnel_service.h"

#include <thread>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#endif

QString ip_tool() {
    return LinuxTunnelTools::default_ip_tool();
}

ToolResult run_command(const QString& program, const QStringList& arguments, int timeout_ms,
                       const QByteArray& input) {
    ToolRun run;
    run.program = program;
    run.arguments = arguments;
    run.timeout_ms = timeout_ms;
    run.standard_input = input;
    return run_tool(run);
}

QString describe_outcome(const ToolResult& result) {
    if (!result.started) {
        return QStringLiteral("not started: ") + result.error_text;
    }
    if (result.timed_out) {
        return QStringLiteral("time limit");
    }
    return QStringLiteral("exit %1: %2")
        .arg(result.exit_code)
        .arg((result.standard_output + result.standard_error).trimmed());
}

QString next_run_suffix() {
    static QAtomicInt counter;
    // The counter wraps at 36 so that it stays one base-36 digit: the 37th call in a process gives
    // 0 again, the same suffix as the first.
    const int n = counter.fetchAndAddRelaxed(1) % 36;
    return QStringLiteral("%1%2")
        .arg(QCoreApplication::applicationPid() & 0xFFFFFF, 6, 16, QLatin1Char('0'))
        .arg(n, 1, 36);
}

bool left_by_a_dead_run(const QString& suffix) {
    bool ok = false;
    const qint64 pid = suffix.left(6).toLongLong(&ok, 16);
    // A text of another length or without leading hex digits counts as not left behind. For
    // "0010920" the id is 0x001092, which is 4242, and the last character is ignored.
    return ok && suffix.size() == 7 && !process_exists(pid);
}

QString missing_netns_privilege() {
#ifdef Q_OS_LINUX
    if (::geteuid() != 0) {
        return QStringLiteral("network namespaces and WireGuard interfaces need root");
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/net/tun"))) {
        return QStringLiteral("/dev/net/tun is missing (wireguard-go needs it)");
    }
    return {};
#else
    return QStringLiteral("network namespaces exist only on Linux");
#endif
}

QString missing_netns_tool(std::initializer_list<const char*> tools) {
    for (const char* tool : tools) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
        }
    }
    if (!QFileInfo(ip_tool()).isExecutable()) {
        return QStringLiteral("ip (iproute2) is not installed");
    }
    return {};
}

QString default_route_problem(const QString& network_namespace) {
    for (const QString& family : {QStringLiteral("-4"), QStringLiteral("-6")}) {
        const ToolResult routes =
            run_command(ip_tool(), {"-n", network_namespace, family, "route", "show", "default"});
        // A failed query counts as a problem too, so unreadable routes do not pass for absent
        // ones.
        if (routes.exit_code != 0 || !routes.standard_output.trimmed().isEmpty()) {
            return QStringLiteral("the namespace %1 has a default route or its routes cannot be read (%2)")
                .arg(network_namespace, describe_outcome(routes));
        }
    }
    return {};
}

bool on_thread_in_namespace(const QString& network_namespace, const std::function<void()>& fn) {
#ifdef Q_OS_LINUX
    const QByteArray path = QStringLiteral("/var/run/netns/%1").arg(network_namespace).toLocal8Bit();
    const int ns = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) {
        return false;
    }
    bool joined = false;
    std::thread thread([&] {
        joined = ::setns(ns, CLONE_NEWNET) == 0;
        if (joined) {
            fn();
        }
    });
    // The lambda borrows ns, joined and fn by reference, so the thread must end before the
    // descriptor is closed and the result is read.
    thread.join();
    ::close(ns);
    return joined;
#else
    Q_UNUSED(network_namespace);
    Q_UNUSED(fn);
    return false;
#endif
}
