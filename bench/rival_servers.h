#pragma once

#include <QString>
#include <memory>

#include "platform/server_process.h"
#include "settings/app_layout.h"

// The servers the instance is compared against, on the same web root and the same php.ini.

// PHP's built-in web server in the form the manager starts it. Throws AppError.
std::unique_ptr<ServerProcess> start_php_builtin_server(const AppLayout& layout, const QString& webroot,
                                                        const QString& log_dir, int port);

// nginx from Debian in front of a FastCGI server, with its configuration files below
// work_dir. With compress it gzips text answers for clients that ask, as the instance's front server
// does. The process ends with the object.
class NginxFront {
  public:
    NginxFront(const QString& webroot, const QString& work_dir, int http_port, bool compress);
    ~NginxFront();

    // Starts nginx passing PHP requests to fastcgi_address in nginx's form (127.0.0.1:<port>,
    // unix:<file>). Throws std::runtime_error or AppError.
    void start(const QString& fastcgi_address);
    void stop();

    QString config(const QString& fastcgi_address) const;
    // Where nginx passes requests to while it runs, else empty.
    QString fastcgi_address() const { return nginx_ ? fastcgi_address_ : QString(); }
    qint64 pid() const { return nginx_ ? nginx_->pid() : 0; }

  private:
    QString webroot_;
    QString work_dir_;
    int http_port_;
    bool compress_;
    QString fastcgi_address_;
    std::unique_ptr<ServerProcess> nginx_;
};

// nginx in front of php-fpm with a static pool of fpm_children that serve the same request quota as the
// instance's workers, both from Debian, each with its own configuration files below work_dir; fpm listens
// on a socket file there, as Debian's own pool does. Both processes end with the object.
class NginxPhpFpm {
  public:
    NginxPhpFpm(const AppLayout& layout, const QString& webroot, const QString& work_dir, int http_port,
                int fpm_children, bool compress);
    ~NginxPhpFpm();

    // Throws std::runtime_error or AppError; what was started stays owned and is stopped by stop().
    void start();
    void stop();

    QString php_fpm_config() const;
    qint64 nginx_pid() const { return nginx_.pid(); }

  private:
    QString socket_file() const;

    AppLayout layout_;
    QString work_dir_;
    int fpm_children_;
    std::unique_ptr<ServerProcess> php_fpm_;
    NginxFront nginx_;
};

// Apache 2.4 from Debian with the prefork MPM and mod_php, as the common Windows PHP bundles run PHP:
// max_workers child processes, each front server and PHP in one, on the same web root and php.ini, with
// its configuration files below work_dir. The process and its children end with the object.
class ApacheModPhp {
  public:
    ApacheModPhp(const AppLayout& layout, const QString& webroot, const QString& work_dir, int http_port,
                 int max_workers, bool compress);
    ~ApacheModPhp();

    // Throws std::runtime_error or AppError; what was started stays owned and is stopped by stop().
    void start();
    void stop();
    // As root, Apache's children run as another user: they get the application folder again with what
    // the root processes have written into it meanwhile (phpMyAdmin's template cache above all, which
    // they would otherwise compile anew on every request). Call before each measurement. Throws
    // std::runtime_error.
    void open_application_folder();

    QString config() const;
    qint64 pid() const { return apache_ ? apache_->pid() : 0; }

  private:
    AppLayout layout_;
    QString webroot_;
    QString work_dir_;
    int http_port_;
    int max_workers_;
    bool compress_;
    std::unique_ptr<ServerProcess> apache_;
};

// Waits until 127.0.0.1:port accepts a connection; false when timeout_ms passed or the server ended.
bool wait_until_listening(ServerProcess& server, int port, int timeout_ms);
