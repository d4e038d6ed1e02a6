// Prints the longest stall of the GUI event loop while the window runs its slow commands: a VPN connect
// against a controller that answers after 5 s, a database start, an instance start and the autostart of
// 25 instances. Needs the provisioned runtime of the build folder and its own network namespace (the
// Caddy admin port is fixed); see bench/README.md.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QTextStream>
#include <functional>
#include <memory>

#include "app/app_core.h"
#include "app/database_subsystem.h"
#include "app/instance_subsystem.h"
#include "app/ui/main_window.h"
#include "fakes/fake_controller.h"
#include "settings/config_store.h"
#include "stall_probe.h"
#include "support/fake_platform.h"
#include "support/temp_app_dir.h"
#include "vpn/vpn_agent.h"
#include "vpn/wireguard_tools.h"

namespace {

constexpr qint64 GOAL_MS = 100;
constexpr int CONTROLLER_DELAY_MS = 5000;
constexpr int AUTOSTART_INSTANCES = 25;
// Longer than any of the measured commands may take; a run that does not finish in it says so.
constexpr int LIMIT_MS = 180000;

struct Figure {
    QString scenario;
    qint64 stall_ms = 0;
    qint64 duration_ms = 0;
    bool finished = false;
};

// Runs begin, then lets events flow until done holds (or the limit passes) while the probe measures.
Figure measure(const QString& scenario, const std::function<void()>& begin,
               const std::function<bool()>& done) {
    StallProbe probe;
    QElapsedTimer elapsed;
    probe.start();
    elapsed.start();
    begin();
    Figure figure{scenario};
    figure.finished = QTest::qWaitFor(done, LIMIT_MS);
    figure.duration_ms = elapsed.elapsed();
    probe.stop();
    figure.stall_ms = probe.longest_stall_ms();
    return figure;
}

void write_file(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(content);
    }
}

// A connect of an agent that has its key pair: the only waits are the controller's answer and the
// (fake) tunnel service, so the figure is the thread handling alone.
Figure vpn_connect() {
    TempAppDir dir;
    const AppLayout& layout = dir.layout();
    write_file(layout.VPN_PRIVATE_KEY, "cGx1c3BsdXNwbHVzcGx1c3BsdXNwbHVzcGx1c3BsdXM=\n");
    write_file(layout.VPN_PUBLIC_KEY, "hKl6mMb8d4jN9HwN2bPpQEXAMPLEEXAMPLEEXAMPLE1=\n");
    write_file(layout.WIREGUARD_DIR + "/" + WIREGUARD_TUNNEL_TOOL, {});
    write_file(layout.WIREGUARD_DIR + "/" + WIREGUARD_KEY_TOOL, {});
    FakeController controller;
    controller.answer(
        "/api/agent/config",
        {200,
         R"({"ok": true, "wg": {"address": "10.66.0.7/32", "server_public_key": )"
         R"("hKl6mMb8d4jN9HwN2bPpQEXAMPLEEXAMPLEEXAMPLE0=", "endpoint": "vpn.example.net:51820"}})",
         CONTROLLER_DELAY_MS});
    VpnSettings settings;
    settings.enabled = true;
    settings.controller_url = controller.base_url();
    settings.agent_token = QStringLiteral("Geheim-Token-4711");
    settings.agent_id = QStringLiteral("appserver-bench-1a2b3c4d");
    const QString key_folder = dir.path() + "/token-key";
    save_vpn_settings(layout, settings, key_folder);

    FakePlatform platform;
    VpnServices services(layout);
    services.runner = platform.tool_runner;
    services.tunnel = platform.tunnel;
    services.http = std::make_shared<CurlHttpClient>(HttpLimits{});
    services.clock = platform.clock;
    services.host_name = QStringLiteral("bench");
    services.wireguard_folders = {layout.WIREGUARD_DIR};
    VpnAgent agent(services, platform.ui, qt_timer_scheduler(), key_folder);

    bool connected = false;
    bool done = false;
    Figure figure = measure(
        QStringLiteral("VPN-Verbindung (Controller antwortet nach 5 s)"),
        [&] {
            agent.vpn_connect(true, [&](bool ok) {
                connected = ok;
                done = true;
            });
        },
        [&] { return done; });
    figure.finished = figure.finished && connected;
    return figure;
}

// The window over a provisioned folder with the real timers, so start-up and autostart run as they do
// for a user. Closing it at the end stops every server it runs.
class Window {
  public:
    Window(const QList<Instance>& instances, const DbSettings& db) : dir_(TempAppDir::Runtime::Provisioned) {
        if (!dir_.ready()) {
            QTextStream(stderr) << "Laufzeit fehlt: " << dir_.problem() << "\n";
            std::exit(2);
        }
        save_config(dir_.layout(), instances, db);
        const PlatformServices services{.ui = platform_.ui,
                                        .panel_texts = platform_.panel_texts,
                                        .scheduler = qt_timer_scheduler(),
                                        .tool_runner = platform_.tool_runner,
                                        .url_opener = platform_.url_opener,
                                        .firewall = platform_.firewall,
                                        .clock = platform_.clock,
                                        .tunnel_service = platform_.tunnel,
                                        .http_client = platform_.http};
        app_ = std::make_unique<App>(dir_.layout(), false, services);
    }

    ~Window() {
        bool closed = false;
        QObject::connect(app_.get(), &App::shutdown_complete, [&closed] { closed = true; });
        app_->core().on_close(true);
        if (!QTest::qWaitFor([&closed] { return closed; }, LIMIT_MS)) {
            QTextStream(stderr) << "Das Fenster hat seine Server nicht rechtzeitig beendet.\n";
        }
    }

    App& app() { return *app_; }
    const RecordingUi& ui() const { return platform_.ui; }

  private:
    TempAppDir dir_;
    FakePlatform platform_;
    std::unique_ptr<App> app_;
};

QList<Instance> instances(int count, bool autostart) {
    QList<Instance> list;
    for (int i = 0; i < count; ++i) {
        Instance inst;
        inst.name = QStringLiteral("Bench%1").arg(i + 1);
        inst.webroot = QStringLiteral("instances/anwendung/www");
        inst.port = 18100 + i;
        inst.autostart = autostart;
        list.append(inst);
    }
    return list;
}

DbSettings without_database() {
    DbSettings db;
    db.database_enabled = false;
    db.phpmyadmin_enabled = false;
    return db;
}

Figure database_start() {
    DbSettings db;
    db.database_autostart = false;
    db.phpmyadmin_enabled = false;
    Window window({}, db);
    MariaDbServer& server = window.app().core().database_subsystem().db_server;
    return measure(
        QStringLiteral("Datenbank-Start (MariaDB)"), [&] { window.app().widgets().start_database->click(); },
        [&] { return server.is_running() && !server.busy(); });
}

Figure instance_start() {
    Window window(instances(1, false), without_database());
    InstanceControl& control = window.app().core().instance_subsystem().control;
    return measure(
        QStringLiteral("Instanz-Start (php-cgi + Caddy)"), [&] { control.start_instance(0); },
        [&] { return control.processes().count(0) == 1; });
}

Figure autostart() {
    Window window(instances(AUTOSTART_INSTANCES, true), without_database());
    InstanceControl& control = window.app().core().instance_subsystem().control;
    // The start-up timer starts them from 500 ms on, 250 ms apart.
    return measure(
        QStringLiteral("Autostart von %1 Instanzen").arg(AUTOSTART_INSTANCES), [] {},
        [&] { return control.processes().size() == std::size_t(AUTOSTART_INSTANCES); });
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QList<Figure> figures{vpn_connect(), database_start(), instance_start(), autostart()};

    QTextStream out(stdout);
    out << QStringLiteral("%1 | %2 | %3 | %4\n")
               .arg(QStringLiteral("Vorgang"), -48)
               .arg(QStringLiteral("längster Stillstand"), 20)
               .arg(QStringLiteral("Dauer"), 10)
               .arg(QStringLiteral("Ziel <= %1 ms").arg(GOAL_MS));
    for (const Figure& figure : figures) {
        out << QStringLiteral("%1 | %2 | %3 | %4\n")
                   .arg(figure.scenario, -48)
                   .arg(QStringLiteral("%1 ms").arg(figure.stall_ms), 20)
                   .arg(QStringLiteral("%1 ms").arg(figure.duration_ms), 10)
                   .arg(!figure.finished             ? QStringLiteral("nicht beendet")
                        : figure.stall_ms <= GOAL_MS ? QStringLiteral("erreicht")
                                                     : QStringLiteral("verfehlt"));
    }
    return 0;
}
