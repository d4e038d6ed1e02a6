#pragma once

#include <QList>
#include <QString>
#include <random>

#include "soak_sites.h"

class LoadClients;
class SoakManager;
struct AppLayout;

enum class FaultKind {
    KillWorker,
    KillCaddy,
    KillMariaDb,
    KillPhpMyAdmin,
    FillLogDisk,
    StopStartInstance,
    EditInstance,
    ImportInstance,
};
inline constexpr int FAULT_KINDS = 8;
QString fault_name(FaultKind kind);

// One fault and what followed: from its first step until every site answered again with the manager
// steady (every started instance with all its workers, Caddy, MariaDB and phpMyAdmin running, no command
// in flight). A fault that is not over within Chaos::RECOVERY_LIMIT_MS has no end.
struct FaultRecord {
    FaultKind kind = FaultKind::KillWorker;
    double began_ms = 0;
    double acted_ms = 0;  // its last step (a start after a stop, the free after a fill)
    double recovered_ms = -1;
    QString detail;
    bool saved = false;  // it stored server.ini
    // A step that did not do what it should (nothing to kill, an import the folder refused).
    QString problem;
    double outage_ms() const { return recovered_ms < 0 ? -1 : recovered_ms - began_ms; }
};

// The faults of a working day, one at a time at seeded random intervals, each followed until it is over.
class Chaos {
  public:
    static constexpr int RECOVERY_LIMIT_MS = 120000;
    // A server the supervision has just started again counts a quick second end as a failed start (and
    // gives up after three); a user's day does not kill the same server again that soon.
    static constexpr int SAME_SERVER_SPACING_MS = 25000;
    static constexpr int LOG_FILL_HOLD_MS = 3000;

    // may_fill_log_disk: logs/ is a small file system of the soak's own.
    Chaos(const AppLayout& layout, SoakManager& manager, const SoakSites& sites, LoadClients& load,
          unsigned seed, bool may_fill_log_disk);

    // The pause before the next fault, 2 to 8 s.
    int next_pause_ms();
    // Runs one fault chosen at random and follows it until it is over or the limit has passed.
    FaultRecord run_one();
    // The manager is steady: what should run does, and no command is in flight.
    bool steady() const;

  private:
    FaultKind choose();
    void act(FaultRecord& record);
    void kill_worker(FaultRecord& record);
    void kill_pid(qint64 pid, FaultRecord& record);
    void restart_phpmyadmin_as_the_user_does(FaultRecord& record);
    void fill_log_disk(FaultRecord& record);
    void stop_and_start(FaultRecord& record);
    void edit(FaultRecord& record);
    void import_again(FaultRecord& record);
    bool every_site_answered_since(double from_ms) const;

    const AppLayout& layout_;
    SoakManager& manager_;
    const SoakSites& sites_;
    LoadClients& load_;
    std::mt19937 random_;
    double last_kill_ms_[FAULT_KINDS] = {};
    const bool may_fill_log_disk_;
    bool php_setting_toggled_ = false;
};
