/*
 * Carries SIGTERM, SIGINT and SIGHUP from a signal handler into the Qt event loop. on_signal()
 * writes one byte into a socket pair; a notifier on the other end wakes the loop, and drain()
 * emits termination_requested() for each byte read. The pair and the saved handlers are file
 * globals because a plain signal handler receives no object pointer. Outside Unix the object sets
 * up nothing.
 */
#include "app/termination_signals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// The handler may only do async-signal-safe work: it writes the signal's number into a socket whose
// other end the event loop watches.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[sizeof(SIGNALS) / sizeof(SIGNALS[0])];
bool g_installed[sizeof(SIGNALS) / sizeof(SIGNALS[0])] = {};

void on_signal(int signal_number) {
    // write() may change errno, which the interrupted code may be about to read, so the old value
    // is put back.
    const int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[0], &byte, 1);
    errno = saved_errno;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    for (int fd : g_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[1], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::drain);

    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t index = 0; index < std::size(SIGNALS); ++index) {
        struct sigaction current = {};
        ::sigaction(SIGNALS[index], nullptr, &current);
        if (current.sa_handler == SIG_IGN) {
            // g_installed stays false here, so the destructor leaves this signal alone.
            continue;
        }
        g_installed[index] = ::sigaction(SIGNALS[index], &action, &g_previous[index]) == 0;
    }
}

TerminationSignals::~TerminationSignals() {
    // The old handlers go back before the sockets close, so later signals no longer write to a
    // closed descriptor.
    for (size_t index = 0; index < std::size(SIGNALS); ++index) {
        if (g_installed[index]) {
            ::sigaction(SIGNALS[index], &g_previous[index], nullptr);
            g_installed[index] = false;
        }
    }
    notifier_.reset();
    for (int& fd : g_pipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void TerminationSignals::drain() {
    unsigned char byte = 0;
    // The socket is non-blocking: once it is empty, read() returns -1 and the loop ends instead of
    // stalling the event loop.
    while (::read(g_pipe[1], &byte, 1) == 1) {
        emit termination_requested(byte);
    }
}

#else

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {}

TerminationSignals::~TerminationSignals() = default;

#endif
