/*
 * Assembles the command lines, working folders and environments for PHP; it starts nothing itself.
 * Workers and jobs share one base that carries the instance's settings and the manager's options,
 * and each form then adds what it needs. The built-in server and the OPcache probe are made
 * separately and get no instance settings. The probe's two words are the ones
 * detect_opcache_status looks for, so both places must change together.
 */
#include "php/php_runtime.h"

#include <QFileInfo>
#include <QStringList>

namespace {

// Resolved against the manager's current folder, because PHP may run in another one, where a
// relative path would name a different file. The file need not exist.
QString absolute(const QString& path) {
    return QFileInfo(path).absoluteFilePath();
}

// What every PHP process of an instance is started with, its workers and its job alike.
ServerLaunch php_instance_launch(const AppLayout& layout, const QString& program, const QString& error_log,
                                 const QList<PhpIniSetting>& settings) {
    ServerLaunch launch;
    launch.program = program;
    // PHP keeps the last of two values for one key.
    for (const PhpIniSetting& setting : settings) {
        launch.arguments += {QStringLiteral("-d"), setting.key + u'=' + setting.value};
    }
    // An empty path leaves the option out, so a sendmail_path from php.ini or from the instance's
    // settings stays in force.
    if (const QString sendmail = php_sendmail_path(layout); !sendmail.isEmpty()) {
        launch.arguments += {QStringLiteral("-d"), QStringLiteral("sendmail_path=") + sendmail};
    }
    launch.arguments += php_database_socket_arguments(layout);
    // Comes after the instance's settings: if these contain error_log=a.log, this later value
    // replaces it.
    launch.arguments += {QStringLiteral("-d"), QStringLiteral("error_log=") + absolute(error_log)};
    launch.working_dir = layout.PHP_DIR;
    launch.environment = php_runtime_environment();
    // Names php.ini outright, so finding it does not depend on the program's folder or the working
    // folder.
    launch.environment.insert(QStringLiteral("PHPRC"), absolute(layout.PHP_INI));
    return launch;
}

ServerLaunch php_fcgi_launch(const AppLayout& layout, const QString& error_log,
                             const QList<PhpIniSetting>& settings) {
    ServerLaunch launch = php_instance_launch(layout, layout.PHP_CGI_EXE, error_log, settings);
    // php-cgi ends after that many requests, so a worker that runs alone has to be started again
    // by whoever manages it.
    launch.environment.insert(QStringLiteral("PHP_FCGI_MAX_REQUESTS"),
                              QString::fromLatin1(PHP_FCGI_MAX_REQUESTS));
    return launch;
}

}  // namespace

QMap<QString, QString> php_runtime_environment() {
    QMap<QString, QString> environment;
#ifndef Q_OS_WIN
    environment.insert(QStringLiteral("PHP_INI_SCAN_DIR"), QString());
#endif
    return environment;
}

QString php_mail_catcher_script(const AppLayout& layout) {
    return layout.PHP_DIR + QStringLiteral("/mail-catcher.php");
}

QString php_mail_dir(const AppLayout& layout) {
    return layout.LOG_DIR + QStringLiteral("/mail");
}

ServerLaunch php_fcgi_worker_launch(const AppLayout& layout, int port, const QString& error_log,
                                    const QList<PhpIniSetting>& settings) {
    ServerLaunch launch = php_fcgi_launch(layout, error_log, settings);
    launch.arguments += {QStringLiteral("-b"), QStringLiteral("127.0.0.1:%1").arg(port)};
    return launch;
}

ServerLaunch php_fcgi_stdin_worker_launch(const AppLayout& layout, int listening_descriptor,
                                          const QString& error_log, const QList<PhpIniSetting>& settings,
                                          int forked_workers) {
    // php-cgi speaks FastCGI on its standard input when that is a listening socket.
    ServerLaunch launch = php_fcgi_launch(layout, error_log, settings);
    launch.standard_input_descriptor = listening_descriptor;
    // With 0 the variable is left out and the one process serves the requests itself.
    if (forked_workers > 0) {
        launch.environment.insert(QStringLiteral("PHP_FCGI_CHILDREN"), QString::number(forked_workers));
    }
    return launch;
}

ServerLaunch php_job_launch(const AppLayout& layout, const QString& script, const QString& webroot,
                            const QString& error_log, const QList<PhpIniSetting>& settings) {
    ServerLaunch launch = php_instance_launch(layout, layout.PHP_EXE, error_log, settings);
    launch.arguments += {QStringLiteral("-f"), absolute(script)};
    // Replaces the PHP folder set by the shared base, so relative paths in the script start at the
    // web root.
    launch.working_dir = absolute(webroot);
    return launch;
}

ServerLaunch php_builtin_server_launch(const AppLayout& layout, const QString& host, int port,
                                       const QString& document_root) {
    ServerLaunch launch;
    launch.program = layout.PHP_EXE;
    launch.arguments = {QStringLiteral("-S"), QStringLiteral("%1:%2").arg(host).arg(port),
                        QStringLiteral("-t"), absolute(document_root)};
    launch.working_dir = layout.PHP_DIR;
    launch.environment = php_runtime_environment();
#ifndef Q_OS_WIN
    // php.exe on Windows reads the php.ini beside it; Debian's php reads /etc/php instead, so it is named.
    launch.environment.insert(QStringLiteral("PHPRC"), absolute(layout.PHP_INI));
#endif
    return launch;
}

ToolRun php_opcache_probe_run(const AppLayout& layout) {
    ToolRun run;
    run.program = layout.PHP_EXE;
    // The -c option names the php.ini that ensure_opcache_config writes, so the answer reflects
    // the managed block.
    run.arguments = {QStringLiteral("-c"), absolute(layout.PHP_INI), QStringLiteral("-r"),
                     QStringLiteral("echo extension_loaded(\"Zend OPcache\") ? \"ACTIVE\" : \"INACTIVE\";")};
    run.environment = php_runtime_environment();
    // In milliseconds: a php that hangs is given up after 15 seconds, which detect_opcache_status
    // reports as an error.
    run.timeout_ms = 15000;
    return run;
}
