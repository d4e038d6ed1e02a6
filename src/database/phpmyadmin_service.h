#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "database/server_accept_wait.h"
#include "platform/app_error.h"
#include "platform/server_holder.h"
#include "platform/timer_scheduler.h"
#include "platform/url_opener.h"
#include "platform/user_interface.h"
#include "settings/app_layout.h"
#include "settings/settings_records.h"

// The contents of a PHP single-quoted string: backslashes doubled, then single quotes escaped.
QString php_single_quoted(const QString& value);

// config.inc.php as the manager writes it, with the platform's line ends. A secret of 64 hexadecimal
// characters is handed over as hex2bin() of it, which gives phpMyAdmin the 32 bytes it uses.
QString phpmyadmin_config_text(const QString& secret, const QString& database_host, int database_port);

// The address the browser is sent to; a service bound to all interfaces is reached on loopback.
QString phpmyadmin_browser_url(const DbSettings& db_settings);

// phpMyAdmin served by PHP's built-in web server against the manager's MariaDB. Lives on the GUI thread.
// A start counts once the web server accepts connections: one that ends before (a port another program
// holds on some address, a PHP that refuses the folder) fails the start with its log's message.
class PhpMyAdminService : public QObject, public ServerHolder {
    Q_OBJECT

  public:
    // How long a start waits for the web server to accept; one still busy afterwards counts as started.
    static constexpr int START_WAIT_MS = 10000;

    // The browser is sent to the service through scheduler, once it has had a moment to listen.
    PhpMyAdminService(const AppLayout& layout, const DbSettings& db_settings, UserInterface& ui,
                      UrlOpener& url_opener, TimerScheduler& scheduler);
    ~PhpMyAdminService() override;
    PhpMyAdminService(const PhpMyAdminService&) = delete;
    PhpMyAdminService& operator=(const PhpMyAdminService&) = delete;

    // Rewrites config.inc.php; the cookie secret file is created once and reused.
    OpResult ensure_phpmyadmin_config();
    // true when the web server runs afterwards, accepting or still starting; silent suppresses every box.
    // A start that fails after the launch is shown when the web server ends (unless silent).
    bool start_phpmyadmin(bool silent = false);
    // The start button's: says so when the service runs already.
    void start_phpmyadmin_from_button();
    void stop_phpmyadmin();
    // Opens the service in the browser: 350 ms later when it runs, else once its start has succeeded.
    void open_phpmyadmin();

    // Supervision tick: a web server that ended on its own is forgotten, silently.
    void poll_process();

    // The phpMyAdmin row of the MariaDB panel; state_changed tells when it changes.
    QString status_text() const;
    // The settings changed (enabled or not, the port): the row is shown anew.
    void refresh_state() { emit state_changed(); }

    QString log_path() const;
    QString secret_path() const;

  signals:
    void state_changed();

  private:
    QString read_or_create_secret();
    // A start's failure: its box unless silent, and the row's text until the next start.
    void fail_start(bool silent, const QString& title, const QString& text);
    void watch_start(bool silent, qint64 log_offset);
    void conclude_start(bool silent, qint64 log_offset, AcceptOutcome outcome);
    void forget_process();

    const AppLayout& layout_;
    const DbSettings& db_settings_;
    UserInterface& ui_;
    UrlOpener& url_opener_;
    TimerScheduler& scheduler_;
    // The wait of the start in flight until the web server accepts.
    std::unique_ptr<AcceptWatch> start_watch_;
    // Counts the launches, so a wait's conclusion reaches only its own start.
    int starts_ = 0;
    bool open_once_started_ = false;
    QString last_failure_;
    QObject timer_context_;
};
