/*
 * Runs the VPN actions, the periodic checks and the status text of the manager. Blocking work goes
 * to background threads that receive copies of the services and values they need; callbacks then
 * bring the results back into the members. Register, connect and autoconnect run a VpnWorkflow on
 * a PostingState, disconnect uses a thread of its own, and running_ makes a button action refuse
 * while another action runs. The heartbeat and overlay ticks each have a busy flag and arm their
 * next tick when a round ends. Actions and ticks finish with refresh_vpn_status, which builds the
 * panel text from the members.
 */
#include "vpn/vpn_agent.h"

#include <algorithm>
#include <future>
#include <limits>

#include "platform/app_error.h"
#include "platform/background_task.h"
#include "platform/ping.h"
#include "platform/timestamps.h"
#include "settings/config_store.h"

namespace {

const QString REFUSED_WHILE_AUTOCONNECTING = QStringLiteral(
    "Die automatische VPN-Verbindung nach dem Start läuft noch.\n"
    "Bitte warten, bis sie beendet ist, und es dann erneut versuchen.");
const QString REFUSED_WHILE_WORKFLOW_RUNS = QStringLiteral(
    "Eine VPN-Aktion läuft noch.\nBitte warten, bis sie beendet ist, und es dann erneut "
    "versuchen.");

// The autoconnect thread's view: a snapshot taken when the thread starts, kept current by the workflow's
// own changes, each of which is also posted to the agent in the order made.
class PostingState : public VpnWorkflowState {
  public:
    using Sink = VpnWorkflowState;

    // sink: the agent's own state, called only in callbacks that run on the GUI thread.
    PostingState(VpnSettings settings, QString wg_ip, QString last_error, ContextPost post,
                 std::function<Sink&()> sink)
        : settings_(std::move(settings)),
          wg_ip_(std::move(wg_ip)),
          last_error_(std::move(last_error)),
          post_(std::move(post)),
          sink_(std::move(sink)) {}

    const VpnSettings& settings() const override { return settings_; }
    // Waits until the GUI thread has saved vpn.ini and fails as that save failed, before the controller
    // hears of the ID: as on a button's path, an ID that is not stored must not be registered, or the
    // next start would register a second agent. When the agent is gone first, nothing was saved.
    void store_agent_id(const QString& agent_id) override {
        // The promise is shared because both this function and the posted callback need it: the
        // callback fulfils it, and an empty string means that the save succeeded.
        auto reply = std::make_shared<std::promise<QString>>();
        std::future<QString> saved = reply->get_future();
        post_.post([sink = sink_, agent_id, reply] {
            try {
                sink().store_agent_id(agent_id);
                reply->set_value({});
            } catch (const std::exception& error) {
                reply->set_value(error_message(error));
            }
        });
        // Gives up this thread's reference, so the callback holds the last one. If the callback is
        // destroyed without running, the promise dies with it and saved.get() throws future_error.
        // With the reference kept here, the thread would wait forever.
        reply.reset();
        QString failure;
        try {
            failure = saved.get();
        } catch (const std::future_error&) {
            failure =
                QStringLiteral("Die Agent-ID konnte nicht gespeichert werden: das Programm wird beendet.");
        }
        if (!failure.isEmpty()) {
            throw AppError(failure);
        }
        // Reached only after a successful save, so the workflow's own copy never holds an ID that
        // vpn.ini lacks.
        settings_.agent_id = agent_id;
    }
    QString wg_ip() const override { return wg_ip_; }
    void set_wg_ip(const QString& wg_ip) override {
        // The local copy changes at once, so the workflow reads its own value back without waiting
        // for the GUI thread.
        wg_ip_ = wg_ip;
        forward([wg_ip](Sink& sink) { sink.set_wg_ip(wg_ip); });
    }
    QString last_error() const override { return last_error_; }
    void set_last_error(const QString& error) override {
        last_error_ = error;
        forward([error](Sink& sink) { sink.set_last_error(error); });
    }
    void set_status(const QString& text) override {
        forward([text](Sink& sink) { sink.set_status(text); });
    }
    void refresh_vpn_status() override {
        forward([](Sink& sink) { sink.refresh_vpn_status(); });
    }

  private:
    // Posts a change without waiting for it, unlike store_agent_id. The callback copies the sink
    // function instead of capturing this object, so it does not depend on how long the
    // PostingState lives.
    void forward(std::function<void(Sink&)> change) {
        post_.post([sink = sink_, change = std::move(change)] { change(sink()); });
    }

    VpnSettings settings_;
    QString wg_ip_;
    QString last_error_;
    ContextPost post_;
    std::function<Sink&()> sink_;
};

// Runs a thread's start; the failure's message when the thread could not be started, so the caller can
// clear the busy flag it set for that thread.
template <typename Start>
std::optional<QString> start_failure(Start&& start) {
    // Only AppError becomes a message; any other exception passes through to the caller.
    try {
        start();
        return std::nullopt;
    } catch (const AppError& error) {
        return error.message();
    }
}

}  // namespace

// The last initialiser reads services_ and token_key_folder_. Members are initialised in the order
// the class declares them, so both must stay declared before settings_.
VpnAgent::VpnAgent(VpnServices services, UserInterface& ui, TimerScheduler& scheduler,
                   QString token_key_folder)
    : services_(std::move(services)),
      ui_(ui),
      scheduler_(scheduler),
      token_key_folder_(std::move(token_key_folder)),
      settings_(load_vpn_settings(services_.layout, token_key_folder_)) {}

VpnAgent::~VpnAgent() = default;

void VpnAgent::save_settings(const VpnSettings& settings) {
    settings_ = settings;
    save_vpn_settings(services_.layout, settings_, token_key_folder_);
    refresh_vpn_status();
}

// Unlike save_settings, this leaves the panel alone. During a workflow it runs inside
// PostingState's callback, so an exception from the save travels back to the waiting worker as a
// message.
void VpnAgent::store_agent_id(const QString& agent_id) {
    settings_.agent_id = agent_id;
    save_vpn_settings(services_.layout, settings_, token_key_folder_);
}

// The result of a workflow thread. The address and error are read from the workflow's state
// whether or not the steps succeeded, so only ok tells success from failure.
struct VpnAgent::Outcome {
    bool ok = false;
    QString wg_ip;
    QString error;
};

// Returns true when the action must not start. In that case done has already been called with
// false, so the caller just returns and must not call it again.
bool VpnAgent::refuse_while_busy(const QString& title, const WorkflowDone& done) {
    if (running_ == Workflow::None) {
        return false;
    }
    ui_.show_error(title, running_ == Workflow::Autoconnect ? REFUSED_WHILE_AUTOCONNECTING
                                                            : REFUSED_WHILE_WORKFLOW_RUNS);
    if (done) {
        done(false);
    }
    return true;
}

// The signal reports busy or idle, not which workflow runs, so it is emitted only when the answer
// of workflow_busy() changes.
void VpnAgent::set_running(Workflow workflow) {
    const bool was_busy = workflow_busy();
    running_ = workflow;
    if (was_busy != workflow_busy()) {
        emit workflow_busy_changed(workflow_busy());
    }
}

void VpnAgent::run_workflow(Workflow workflow, const QString& thread_name,
                            std::function<bool(VpnWorkflow&)> steps,
                            std::function<void(const Outcome&)> finish) {
    // Marked busy before the thread exists, so no button action can slip in between. Every way out
    // has to clear it: the last posted callback, or the branch for a thread that did not start.
    set_running(workflow);
    const ContextPost post(this);
    // The snapshot is taken here, before the thread starts, so the worker never reads the agent's
    // members. The thread's lambda shares ownership of the state and keeps it alive after this
    // function returns.
    auto state = std::make_shared<PostingState>(settings_, wg_ip_, last_error_, post,
                                                [this]() -> VpnWorkflowState& { return *this; });
    const auto thread_failure = start_failure([&] {
        // The agent pointer is captured only to be passed on to the final callback. Code that runs
        // on the thread itself must use services and state, because the agent can change or go
        // away meanwhile.
        start_background_thread(thread_name, [services = services_, state, post, steps, finish, this] {
            Outcome outcome;
            // Steps can fail by returning false or by throwing. An exception's message goes into
            // the state, so the error is read from the same place below in both cases.
            try {
                VpnWorkflow flow(services, *state);
                outcome.ok = steps(flow);
            } catch (const std::exception& error) {
                state->set_last_error(error_message(error));
            }
            outcome.wg_ip = state->wg_ip();
            outcome.error = state->last_error();
            // Posted after all changes the workflow made, so the agent's address and error are
            // already up to date when finish runs.
            post.post([this, finish, outcome] {
                // Idle again before finish, so a done callback may start the next action, such as
                // connecting after registering, without being refused.
                set_running(Workflow::None);
                finish(outcome);
            });
        });
    });
    // No worker will post anything in this case, so the error is stored here directly. finish then
    // runs before run_workflow returns, which means a caller's done can be called while its own
    // call is still on the stack.
    if (thread_failure) {
        set_running(Workflow::None);
        last_error_ = *thread_failure;
        refresh_vpn_status();
        finish(Outcome{false, wg_ip_, last_error_});
    }
}

void VpnAgent::begin_attempt(const QString& progress) {
    // The panel's error belongs to the last attempt: while a new one runs, the panel shows that one.
    last_error_.clear();
    // Written directly, because refresh_vpn_status would replace the progress text with the
    // connection state.
    ui_.set_vpn_status(progress);
    ui_.set_status(progress);
}

void VpnAgent::run_button_workflow(const QString& title, const QString& progress, const QString& success_text,
                                   bool silent, std::function<bool(VpnWorkflow&)> steps, WorkflowDone done) {
    if (refuse_while_busy(title, done)) {
        return;
    }
    // Has to come before run_workflow, which copies last_error_ into the snapshot; otherwise the
    // workflow would start with the previous attempt's error.
    begin_attempt(progress);
    run_workflow(Workflow::Button, QStringLiteral("VeltraneVpnWorkflow"), std::move(steps),
                 [this, title, success_text, silent, done](const Outcome& outcome) {
                     // The panel leaves the attempt's progress text whatever the steps reported.
                     refresh_vpn_status();
                     if (!outcome.ok) {
                         ui_.set_status(title + QStringLiteral(" fehlgeschlagen."));
                     }
                     // silent suppresses the message boxes only: the failure still shows in the
                     // status line, and done still hears the result.
                     if (!silent) {
                         if (outcome.ok) {
                             ui_.show_info(QStringLiteral("VPN"), success_text + outcome.wg_ip);
                         } else {
                             ui_.show_error(title, outcome.error);
                         }
                     }
                     if (done) {
                         done(outcome.ok);
                     }
                 });
}

void VpnAgent::vpn_register(bool silent, WorkflowDone done) {
    run_button_workflow(
        QStringLiteral("VPN Registrierung"), QStringLiteral("VPN-Agent wird registriert..."),
        QStringLiteral("Agent erfolgreich registriert.\nWG-IP: "), silent,
        [](VpnWorkflow& flow) { return flow.vpn_register(); }, std::move(done));
}

void VpnAgent::vpn_connect(bool silent, WorkflowDone done) {
    run_button_workflow(
        QStringLiteral("VPN Verbindung"), QStringLiteral("VPN wird verbunden..."),
        QStringLiteral("WireGuard-Tunnel verbunden.\nVPN-IP: "), silent,
        [](VpnWorkflow& flow) { return flow.vpn_connect(); }, std::move(done));
}

void VpnAgent::vpn_disconnect(WorkflowDone done) {
    const QString title = QStringLiteral("VPN Trennen");
    if (refuse_while_busy(title, done)) {
        return;
    }
    // stop stays empty when stopping threw an exception; error then holds the message.
    struct Stop {
        std::optional<TunnelStop> stop;
        QString error;
    };
    // Handles the worker's result and also a thread that did not start, so both clear the busy
    // state and call done.
    const auto finish = [this, title, done](const Stop& outcome) {
        set_running(Workflow::None);
        if (!outcome.stop) {
            last_error_ = outcome.error;
            refresh_vpn_status();
            ui_.set_status(title + QStringLiteral(" fehlgeschlagen."));
            ui_.show_error(title, last_error_);
        } else {
            last_error_.clear();
            // Only a tunnel stopped by this attempt resets the overlay result here. Otherwise the
            // next keepalive round clears it when it finds the service not running.
            if (*outcome.stop == TunnelStop::Stopped) {
                overlay_ok_.reset();
                overlay_fail_count_ = 0;
            }
            refresh_vpn_status();
            ui_.set_status(
                *outcome.stop == TunnelStop::NotInstalled ? QStringLiteral("VPN ist noch nicht eingerichtet.")
                : *outcome.stop == TunnelStop::AlreadyStopped ? QStringLiteral("VPN ist bereits getrennt.")
                                                              : QStringLiteral("VPN getrennt."));
        }
        if (done) {
            // A tunnel that was already stopped or is not installed counts as success, since stop
            // has a value; only an exception gives false.
            done(outcome.stop.has_value());
        }
    };
    set_running(Workflow::Button);
    begin_attempt(QStringLiteral("VPN wird getrennt..."));
    const auto thread_failure = start_failure([&] {
        run_in_background(
            QStringLiteral("VeltraneVpnWorkflow"), this,
            [services = services_] {
                Stop outcome;
                try {
                    outcome.stop = vpn_stop_tunnel(services);
                } catch (const std::exception& error) {
                    outcome.error = error_message(error);
                }
                return outcome;
            },
            finish);
    });
    if (thread_failure) {
        finish(Stop{std::nullopt, *thread_failure});
    }
}

void VpnAgent::start_vpn_autoconnect() {
    if (!settings_.enabled || !settings_.autoconnect) {
        return;
    }
    try {
        // A tunnel that outlived the last run of the manager needs no workflow. Setting the cache
        // here lets the panel show it as connected at once, without waiting for a background
        // query.
        if (services_.tunnel->vpn_service_running()) {
            running_cached_ = true;
            refresh_vpn_status();
            return;
        }
    } catch (const std::exception& error) {
        last_error_ = error_message(error);
        refresh_vpn_status();
        return;
    }
    // Started without the busy check, progress text or message boxes of a button action. Errors
    // reach last_error_ through the posted state, so finish only has to render them.
    run_workflow(
        Workflow::Autoconnect, QStringLiteral("VeltraneVpnAutoconnect"),
        [](VpnWorkflow& flow) { return flow.vpn_connect(); },
        [this](const Outcome&) { refresh_vpn_status(); });
}

void VpnAgent::refresh_vpn_status() {
    if (!settings_.enabled) {
        ui_.set_vpn_status(QStringLiteral("Deaktiviert"));
        return;
    }
    const QString agent = settings_.agent_id.isEmpty() ? QStringLiteral("-") : settings_.agent_id;
    QString text;
    if (running_cached_) {
        // No value means no result for a running tunnel yet, true shows the time of the last
        // answer, and false shows the failures in a row, for example "Overlay Fehler x3" after
        // three.
        const QString overlay = !overlay_ok_.has_value() ? QStringLiteral("Overlay -")
                                : *overlay_ok_
                                    ? QStringLiteral("Overlay OK ") + overlay_last_
                                    : QStringLiteral("Overlay Fehler x%1").arg(overlay_fail_count_);
        // The four values go into one arg call, which replaces all markers in a single pass. With
        // chained calls, a "%3" inside an agent ID would be taken for a marker.
        text = QStringLiteral("Verbunden | %1 | Agent %2 | HB %3 | %4")
                   .arg(wg_ip_, agent, last_heartbeat_, overlay);
    } else {
        text = QStringLiteral("Getrennt | Agent ") + agent;
    }
    if (!last_error_.isEmpty()) {
        text += QStringLiteral(" | Fehler: ") + last_error_;
    }
    ui_.set_vpn_status(text);
    // The text above uses the cached state; this query updates the cache for the next rendering.
    // Its callback must not call refresh_vpn_status, since each rendering would then start another
    // query without end.
    refresh_vpn_service_state_async();
}

void VpnAgent::refresh_vpn_service_state_async() {
    if (status_busy_) {
        return;
    }
    status_busy_ = true;
    const auto thread_failure = start_failure([&] {
        run_in_background(
            QStringLiteral("VeltraneVpnStatus"), this,
            [tunnel = services_.tunnel] {
                try {
                    return tunnel->vpn_service_running();
                } catch (const std::exception&) {
                    // A failed query counts as not running and leaves last_error_ untouched.
                    return false;
                }
            },
            [this](bool running) {
                running_cached_ = running;
                status_busy_ = false;
            });
    });
    if (thread_failure) {
        // The cached state stays as it is; the next re-rendering asks again.
        status_busy_ = false;
    }
}

void VpnAgent::vpn_heartbeat_tick() {
    // Read when the tick begins; a setting saved meanwhile applies from the next tick.
    const int interval_ms = std::clamp(settings_.heartbeat_interval, MIN_HEARTBEAT_INTERVAL_S,
                                       std::numeric_limits<int>::max() / 1000) *
                            1000;
    const auto arm_again = [this, interval_ms] {
        scheduler_.single_shot(interval_ms, QStringLiteral("vpn_heartbeat_tick"), this,
                               [this] { vpn_heartbeat_tick(); });
    };
    // Three cases: success, an exception with its message, or neither, when the VPN is disabled or
    // the heartbeat returned false. The last case leaves last_error_ as it is.
    struct Outcome {
        bool success = false;
        QString error;
    };
    run_periodic_round(heartbeat_busy_, arm_again, [&] {
        run_in_background(
            QStringLiteral("VeltraneHeartbeat"), this,
            [services = services_, settings = settings_, last_error = last_error_] {
                Outcome outcome;
                // A disabled agent sends nothing but still completes the round, so the timer keeps
                // going and enabling the VPN later takes effect without a restart.
                if (settings.enabled) {
                    try {
                        outcome.success = vpn_send_heartbeat(services, settings, last_error);
                    } catch (const std::exception& error) {
                        outcome.error = error_message(error);
                    }
                }
                return outcome;
            },
            [this, arm_again](Outcome outcome) {
                heartbeat_busy_ = false;
                if (outcome.success) {
                    last_heartbeat_ = status_time();
                    last_error_.clear();
                } else if (!outcome.error.isEmpty()) {
                    last_error_ = outcome.error;
                }
                refresh_vpn_status();
                // Armed only after the round has ended, so a slow heartbeat delays the next one
                // instead of overlapping it.
                arm_again();
            });
    });
}

void VpnAgent::vpn_overlay_keepalive_tick() {
    const auto arm_again = [this] {
        scheduler_.single_shot(OVERLAY_KEEPALIVE_MS, QStringLiteral("vpn_overlay_keepalive_tick"), this,
                               [this] { vpn_overlay_keepalive_tick(); });
    };
    run_periodic_round(overlay_busy_, arm_again, [&] {
        run_in_background(
            QStringLiteral("VeltraneOverlayKeepalive"), this,
            [services = services_, wg_ip = wg_ip_]() -> std::optional<bool> {
                try {
                    if (!services.tunnel->vpn_service_running()) {
                        return std::nullopt;
                    }
                    return ping_once(*services.runner, services.layout.PROXY_API_HOST,
                                     overlay_ping_source(wg_ip))
                        .answered;
                } catch (const std::exception&) {
                    return false;
                }
            },
            [this, arm_again](std::optional<bool> reachable) {
                if (!reachable.has_value()) {
                    overlay_ok_.reset();
                    overlay_fail_count_ = 0;
                } else if (*reachable) {
                    overlay_ok_ = true;
                    overlay_last_ = status_time();
                    overlay_fail_count_ = 0;
                } else {
                    overlay_ok_ = false;
                    // Counts failures in a row: fail, fail, answer, fail gives 1, 2, 0, 1.
                    ++overlay_fail_count_;
                }
                overlay_busy_ = false;
                refresh_vpn_status();
                arm_again();
            });
    });
}

// Keeps a timer chain alive on each path: a busy round is skipped but armed again, and a failed
// start clears the flag and arms again. After a successful start, the round's own completion
// callback has to do both.
void VpnAgent::run_periodic_round(bool& busy, const std::function<void()>& arm_again,
                                  const std::function<void()>& start) {
    if (busy) {
        arm_again();
        return;
    }
    busy = true;
    if (const std::optional<QString> thread_failure = start_failure(start)) {
        busy = false;
        last_error_ = *thread_failure;
        refresh_vpn_status();
        arm_again();
    }
}

void VpnAgent::stop_tunnel_for_shutdown() {
    try {
        TunnelService& tunnel = *services_.tunnel;
        if (tunnel.vpn_service_exists() && tunnel.vpn_service_running()) {
            tunnel.vpn_service_stop();
            // Blocks the caller for about SHUTDOWN_WAIT_S seconds at most. The result is ignored,
            // so the shutdown goes on even if the service still runs after that.
            wait_for_vpn_service_state(tunnel, *services_.clock, false, SHUTDOWN_WAIT_S);
        }
    } catch (const std::exception& error) {
        last_error_ = error_message(error);
    }
}
