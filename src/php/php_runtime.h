#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include "php/php_ini_settings.h"
#include "platform/server_process.h"
#include "platform/tool_runner.h"
#include "settings/app_layout.h"

// The three command lines by which the manager drives the runtime's PHP. Callers add the log file and
// the start marker to the two server forms.

inline constexpr const char* PHP_FCGI_MAX_REQUESTS = "1000";

// What every PHP process of the runtime gets on top of the manager's environment. Debian's php and php-cgi
// scan their system conf.d even when told which php.ini to read, which loads every module twice; an
// empty scan folder leaves the loading to php.ini alone.
QMap<QString, QString> php_runtime_environment();

// Outgoing mail on Linux: the runtime's mail catcher (PHP_DIR/mail-catcher.php) keeps every message that
// mail() sends as a file in LOG_DIR/mail. Windows PHP speaks SMTP instead (see README).
QString php_mail_catcher_script(const AppLayout& layout);
QString php_mail_dir(const AppLayout& layout);
// The sendmail_path value that hands mail() to the catcher, built from BASE_DIR at each start so the
// application folder stays movable; empty on Windows, without the catcher, or for a folder path the
// setting cannot carry (quotes, "$" or "\"). Each system has its own definition: php_runtime_posix.cpp and
// php_runtime_win.cpp, one of which is built.
QString php_sendmail_path(const AppLayout& layout);

// The -d options that point PHP's MySQL drivers at the socket of the manager's MariaDB, so that the host
// "localhost", which they take as "the default socket", reaches that server and not the system's. Empty on
// Windows, where "localhost" means TCP.
QStringList php_database_socket_arguments(const AppLayout& layout);

// A FastCGI worker of an instance pool, listening on 127.0.0.1:{port}. Its scripts' errors go to
// error_log, a file of the instance's own, instead of the FastCGI error stream, which nobody keeps. The
// instance's settings come first, each as one "-d" and one "key=value" argument, so the manager's own
// (mail, database socket, error log) stay in force.
ServerLaunch php_fcgi_worker_launch(const AppLayout& layout, int port, const QString& error_log,
                                    const QList<PhpIniSetting>& settings);
// A FastCGI worker that accepts on the listening socket it is given as its standard input (Unix). With
// forked_workers above 0 it accepts nothing itself: it forks that many workers onto the socket
// (PHP_FCGI_CHILDREN), which share its OPcache, and forks a new one whenever one ends.
ServerLaunch php_fcgi_stdin_worker_launch(const AppLayout& layout, int listening_descriptor,
                                          const QString& error_log, const QList<PhpIniSetting>& settings,
                                          int forked_workers = 0);

// One run of an instance's scheduled job: the CLI runs script (an absolute path) in the web root with
// everything the instance's workers get (its settings, the mail catcher, the database socket, its error
// log).
ServerLaunch php_job_launch(const AppLayout& layout, const QString& script, const QString& webroot,
                            const QString& error_log, const QList<PhpIniSetting>& settings);

// PHP's built-in web server serving document_root on host:port (phpMyAdmin).
ServerLaunch php_builtin_server_launch(const AppLayout& layout, const QString& host, int port,
                                       const QString& document_root);

// The OPcache probe: prints "ACTIVE" or "INACTIVE".
ToolRun php_opcache_probe_run(const AppLayout& layout);
