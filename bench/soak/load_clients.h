#pragma once

#include <QList>
#include <QString>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "run_clock.h"

// One request a load client made: when it began and ended (milliseconds on the run's steady clock) and
// whether the site gave its page.
struct RequestRecord {
    double began_ms = 0;
    double ended_ms = 0;
    bool ok = false;
};

// A site the load goes to: its address and a text its page always holds, so that an error page that
// still says 200 counts as a failure.
struct LoadTarget {
    QString name;
    QString url;
    QByteArray marker;
};

// A thread per site requesting its page in a loop over loopback, one request at a time with a short
// pause, until stopped. The recent requests are kept for the recovery checks and every failure for the
// verdict; a run of hours keeps no more than that, so the clients do not add to the manager's memory
// figures.
class LoadClients {
  public:
    static constexpr int PAUSE_MS = 50;
    static constexpr int REQUEST_TIMEOUT_MS = 10000;
    // Longer than a fault may take to be over (Chaos::RECOVERY_LIMIT_MS) at the clients' pace.
    static constexpr size_t RECENT_KEPT = 8192;

    explicit LoadClients(QList<LoadTarget> targets);
    ~LoadClients();
    LoadClients(const LoadClients&) = delete;
    LoadClients& operator=(const LoadClients&) = delete;

    void start();
    void stop();

    const QList<LoadTarget>& targets() const { return targets_; }
    // A copy of the failed requests of site index, and how many requests it made.
    std::vector<RequestRecord> failures(int index) const;
    qint64 request_count(int index) const;
    // The first request of site index that began at or after from_ms and succeeded, or a negative time.
    double first_success_from(int index, double from_ms) const;

  private:
    struct Site {
        mutable std::mutex mutex;
        std::deque<RequestRecord> recent;
        std::vector<RequestRecord> failures;
        qint64 count = 0;
    };
    void run(int index);

    QList<LoadTarget> targets_;
    std::vector<std::unique_ptr<Site>> sites_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stopping_{false};
};
