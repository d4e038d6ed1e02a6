#pragma once

#include <QObject>
#include <QString>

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
class PhpMyAdminService : public ServerHolder {
  public:
    // The browser is sent to the service through scheduler, once it has had a moment to listen.
    PhpMyAdminService(const AppLayout& layout, const DbSettings& db_settings, UserInterface& ui,
                      UrlOpener& url_opener, TimerScheduler& scheduler);
    ~PhpMyAdminService();
    PhpMyAdminService(const PhpMyAdminService&) = delete;
    PhpMyAdminService& operator=(const PhpMyAdminService&) = delete;

    // Rewrites config.inc.php; the cookie secret file is created once and reused.
    OpResult ensure_phpmyadmin_config();
    // true when the service runs afterwards; silent suppresses every box.
    bool start_phpmyadmin(bool silent = false);
    void stop_phpmyadmin();
    // Starts the service if needed and opens it in the browser 350 ms later.
    void open_phpmyadmin();

    // Supervision tick: a web server that ended on its own is forgotten, silently.
    void poll_process();

    QString log_path() const;
    QString secret_path() const;

  private:
    QString read_or_create_secret();

    const AppLayout& layout_;
    const DbSettings& db_settings_;
    UserInterface& ui_;
    UrlOpener& url_opener_;
    TimerScheduler& scheduler_;
    QObject timer_context_;
};
