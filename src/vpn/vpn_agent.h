#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "platform/timer_scheduler.h"
#include "platform/user_interface.h"
#include "settings/settings_records.h"
#include "vpn/vpn_settings_form.h"
#include "vpn/vpn_workflow.h"

// The VPN agent: its settings (vpn.ini), its run-time state and the operations behind the VPN panel's
// buttons and timers. Lives on the GUI thread; background threads get snapshots and post their results
// back to it, and a result that arrives after it is gone is dropped.
class VpnAgent : public QObject, private VpnWorkflowState {
    Q_OBJECT

  public:
    // Told on the GUI thread whether the workflow succeeded, after its boxes are shown.
    using WorkflowDone = std::function<void(bool succeeded)>;

    static constexpr int OVERLAY_KEEPALIVE_MS = 30000;
    static constexpr int SHUTDOWN_WAIT_S = 10;

    // token_key_folder: where the key that protects the agent token lives.
    VpnAgent(VpnServices services, UserInterface& ui, TimerScheduler& scheduler, QString token_key_folder);
    ~VpnAgent() override;

    const VpnSettings& vpn_settings() const { return settings_; }
    // The dialog's "Speichern": replaces the settings, saves vpn.ini (throws AppError with the system's
    // message, the new settings already in place) and re-renders the status text. Timers keep their delay.
    void save_settings(const VpnSettings& settings);

    // The buttons. Each returns at once and runs its workflow on a background thread, the status line
    // telling what it does meanwhile; the finish on the GUI thread shows the boxes and calls done. While
    // another workflow runs they are refused with a message (done(false) at once), so two workflows never
    // write the keys or the tunnel file at once.
    void vpn_register(bool silent = false, WorkflowDone done = {});
    void vpn_connect(bool silent = false, WorkflowDone done = {});
    void vpn_disconnect(WorkflowDone done = {});

    void start_vpn_autoconnect();
    void refresh_vpn_status() override;
    void vpn_heartbeat_tick();
    void vpn_overlay_keepalive_tick();
    // The shutdown step: a running tunnel service is stopped and waited for; errors go to last_error.
    void stop_tunnel_for_shutdown();

    // The run-time state, as the status text shows it.
    const QString& vpn_last_error() const { return last_error_; }
    const QString& vpn_last_heartbeat() const { return last_heartbeat_; }
    const QString& vpn_wg_ip() const { return wg_ip_; }
    const QString& vpn_overlay_last() const { return overlay_last_; }
    std::optional<bool> vpn_overlay_ok() const { return overlay_ok_; }
    int vpn_overlay_fail_count() const { return overlay_fail_count_; }
    bool vpn_running_cached() const { return running_cached_; }
    bool workflow_busy() const { return running_ != Workflow::None; }

  signals:
    // A workflow started or ended: the VPN panel's buttons are disabled while one runs.
    void workflow_busy_changed(bool busy);

  private:
    enum class Workflow { None, Autoconnect, Button };
    struct Outcome;

    // VpnWorkflowState on the GUI thread.
    const VpnSettings& settings() const override { return settings_; }
    void store_agent_id(const QString& agent_id) override;
    QString wg_ip() const override { return wg_ip_; }
    void set_wg_ip(const QString& wg_ip) override { wg_ip_ = wg_ip; }
    QString last_error() const override { return last_error_; }
    void set_last_error(const QString& error) override { last_error_ = error; }
    void set_status(const QString& text) override { ui_.set_status(text); }

    bool refuse_while_busy(const QString& title, const WorkflowDone& done);
    void set_running(Workflow workflow);
    // Runs steps on the thread of that name over a snapshot of the state whose changes are posted back in
    // order; finish then gets the outcome on the GUI thread, the busy flag already cleared.
    void run_workflow(Workflow workflow, const QString& thread_name, std::function<bool(VpnWorkflow&)> steps,
                      std::function<void(const Outcome&)> finish);
    // The button's form of a registration or connect: the progress in the status line, the box at the end.
    // A register, connect or disconnect begins: the last attempt's error goes, the progress is shown.
    void begin_attempt(const QString& progress);
    void run_button_workflow(const QString& title, const QString& progress, const QString& success_text,
                             bool silent, std::function<bool(VpnWorkflow&)> steps, WorkflowDone done);
    void refresh_vpn_service_state_async();
    // One round of a periodic check whose start runs it on a background thread: while the last round still
    // runs (busy), the next one is only armed. A thread that cannot start ends the round with its error
    // and arms the next.
    void run_periodic_round(bool& busy, const std::function<void()>& arm_again,
                            const std::function<void()>& start);

    VpnServices services_;
    UserInterface& ui_;
    TimerScheduler& scheduler_;
    QString token_key_folder_;
    VpnSettings settings_;

    QString last_error_;
    QString last_heartbeat_ = QStringLiteral("-");
    QString wg_ip_ = QStringLiteral("-");
    QString overlay_last_ = QStringLiteral("-");
    std::optional<bool> overlay_ok_;
    int overlay_fail_count_ = 0;
    bool running_cached_ = false;
    bool status_busy_ = false;
    bool heartbeat_busy_ = false;
    bool overlay_busy_ = false;
    // At most one registration, connect or disconnect runs at a time; a second one is refused.
    Workflow running_ = Workflow::None;
};
