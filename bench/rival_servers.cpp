/*
 * Runs the servers the benchmark measures against: PHP's built-in server, nginx in front of a
 * FastCGI address, nginx with its own php-fpm pool, and Apache with mod_php. The nginx, php-fpm
 * and Apache starts share one path: find the program, write a configuration into the work folder,
 * launch it in the foreground as a ServerProcess, then poll until a connection succeeds. A failed
 * start throws std::runtime_error with a text that names the log. The three classes keep their
 * processes as members, so stop() or the destructor ends what start() launched, even when start()
 * threw halfway.
 */
#include "rival_servers.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <cerrno>
#include <functional>
#include <stdexcept>

#include "php/php_runtime.h"
#include "platform/atomic_text_file.h"
#include "platform/timestamps.h"

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

// The ceiling for a server to accept its first connection; the polling returns as soon as one
// succeeds or the process ends.
constexpr int LISTEN_WAIT_MS = 10000;
constexpr int TERMINATE_WAIT_MS = 3000;
constexpr int KILL_WAIT_MS = 2000;

std::runtime_error failure(const QString& text) {
    return std::runtime_error(text.toStdString());
}

// Looks in these two folders and not in PATH, so a differently set up shell does not change which
// server is measured. A missing program throws here, before the callers write a configuration or
// launch anything.
QString find_program(const QString& name) {
    const QString found =
        QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (found.isEmpty()) {
        throw failure(QStringLiteral("%1 not found (scripts/install-deps.sh installs it)").arg(name));
    }
    return found;
}

// Goes by the effective user, the one that decides whether a server may switch its children to
// another account. Elsewhere than on Unix the answer is false, which leaves the user lines out of
// the configurations.
bool running_as_root() {
#ifdef Q_OS_UNIX
    return ::geteuid() == 0;
#else
    return false;
#endif
}

QString user_name() {
#ifdef Q_OS_UNIX
    // The entry lies in storage that a later getpw call may overwrite, so the name is copied out
    // at once. The fallback fits the callers, which ask for the name only when running as root.
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
#else
    return {};
#endif
}

// Apache's children cannot run as root, so as root they run as Debian's web server user.
constexpr const char* APACHE_CHILD_USER = "www-data";
constexpr const char* APACHE_MODULES = "/usr/lib/apache2/modules";

// Hands the tree below dir to user (symbolic links themselves, never what they point to). Only the
// benchmark's throw-away application folder is given away: Apache's children need to read the web root
// and caches and write the sessions and temp files; everything else here runs as root and does not mind.
void give_tree_to(const QString& dir, const QString& user) {
#ifdef Q_OS_UNIX
    // The give lambda reads this entry for each path, and it lies in storage shared by the getpw
    // functions: another such lookup during the walk could change the owner being set.
    const passwd* entry = ::getpwnam(user.toLocal8Bit().constData());
    if (!entry) {
        throw failure(QStringLiteral("user %1 not found (the apache2 package adds it)").arg(user));
    }
    auto give = [&](const QString& path) {
        // The workers of the other stacks still end sessions and temp files while the tree is walked.
        if (::lchown(QFile::encodeName(path).constData(), entry->pw_uid, entry->pw_gid) != 0 &&
            errno != ENOENT) {
            // Errors other than a vanished path end the walk, and the entries handled before it
            // keep their new owner.
            throw failure(QStringLiteral("cannot hand %1 to %2").arg(path, user));
        }
    };
    // The iterator yields what lies below dir but not dir itself, so the top folder is handed over
    // separately.
    give(dir);
    // Hidden adds dot files, and System adds sockets, pipes and broken links, which a plain
    // listing would pass over. Without FollowSymlinks the walk does not descend into linked
    // folders, so trees outside dir stay untouched.
    for (QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        give(it.next());
    }
#else
    Q_UNUSED(dir);
    Q_UNUSED(user);
#endif
}

QString start_marker(const QString& what) {
    return QStringLiteral("\n--- %1 Start %2 ---\n").arg(what, log_timestamp());
}

}  // namespace

// Until connects() succeeds, the server ends, or timeout_ms have passed.
bool wait_until_connectable(ServerProcess& server, const std::function<bool()>& connects, int timeout_ms) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeout_ms) {
        // waitForFinished(0) lets QProcess notice an exit although no event loop runs here. It
        // returns false for a process already known to have ended, which is why is_running() is
        // asked too. Looking at the process before connecting means that, once the server has been
        // seen to end, another listener on the same port cannot pass for it.
        if (server.process()->waitForFinished(0) || !server.is_running()) {
            return false;
        }
        if (connects()) {
            return true;
        }
        // Keeps the loop from spinning when connections are refused at once. The limit is checked
        // between attempts, so one begun just before it can overrun by its own 200 ms.
        QThread::msleep(50);
    }
    return false;
}

// An accepted TCP connection is enough; no HTTP request is sent, so this shows that the port is
// open and not that PHP answers. Each attempt uses a fresh socket, which closes when the lambda
// returns.
bool wait_until_listening(ServerProcess& server, int port, int timeout_ms) {
    return wait_until_connectable(
        server,
        [port] {
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
            return socket.waitForConnected(200);
        },
        timeout_ms);
}

// Connects instead of checking that the file exists, since a socket file can be left over from a
// process that is gone. The path has to be absolute for QLocalSocket to take it as it stands; a
// bare name would be looked for in the temp folder.
bool wait_until_socket_file_listens(ServerProcess& server, const QString& file, int timeout_ms) {
    return wait_until_connectable(
        server,
        [&file] {
            QLocalSocket socket;
            socket.connectToServer(file);
            return socket.waitForConnected(200);
        },
        timeout_ms);
}

std::unique_ptr<ServerProcess> start_php_builtin_server(const AppLayout& layout, const QString& webroot,
                                                        const QString& log_dir, int port) {
    ServerLaunch launch = php_builtin_server_launch(layout, QStringLiteral("127.0.0.1"), port, webroot);
    launch.log_path = log_dir + QStringLiteral("/php-builtin.log");
    launch.start_marker = start_marker(QStringLiteral("php -S"));
    std::unique_ptr<ServerProcess> server = ServerProcess::start(launch);
    // The caller never receives the pointer when this throws, so the process is stopped here
    // first, with no wait in the first phase. On success the ownership, and with it the duty to
    // stop the server, passes to the caller.
    if (!wait_until_listening(*server, port, LISTEN_WAIT_MS)) {
        server->stop(0, KILL_WAIT_MS);
        throw failure(
            QStringLiteral("php -S did not listen on port %1, see %2").arg(port).arg(launch.log_path));
    }
    return server;
}

// Only stores the settings. Nothing is written or launched until start(), which supplies the
// FastCGI address, so one front can be described before its workers exist.
NginxFront::NginxFront(const QString& webroot, const QString& work_dir, int http_port, bool compress)
    : webroot_(webroot), work_dir_(work_dir), http_port_(http_port), compress_(compress) {}

NginxFront::~NginxFront() {
    stop();
}

// As root, nginx would switch its workers to a built-in default user, so the user line keeps them
// on the current account, which can read the web root. For other accounts the line is left out,
// since the workers then run as the starting user anyway.
QString NginxFront::config(const QString& fastcgi_address) const {
    // Debian's nginx.conf defaults: one worker per core, epoll, sendfile; access log off like Caddy's.
    const QString user = running_as_root() ? QStringLiteral("user %1;\n").arg(user_name()) : QString();
    // arg() fills the lowest-numbered marker first, so the chain below follows the numbers and not
    // the places in the text: %6, the gzip block, stands before %3. The temp paths point into the
    // work folder so that no system folder has to be writable. try_files answers 404 for a missing
    // script without asking PHP. The gzip types do not name text/html because nginx compresses it
    // whenever gzip is on.
    return QStringLiteral(
               "%1"
               "worker_processes auto;\n"
               "pid %2/nginx.pid;\n"
               "error_log %2/nginx-error.log;\n"
               "events { worker_connections 1024; }\n"
               "http {\n"
               "    access_log off;\n"
               "    sendfile on;\n"
               "    tcp_nopush on;\n"
               "    keepalive_requests 100000;\n"
               "    client_body_temp_path %2/client_body;\n"
               "    proxy_temp_path %2/proxy;\n"
               "    fastcgi_temp_path %2/fastcgi;\n"
               "    uwsgi_temp_path %2/uwsgi;\n"
               "    scgi_temp_path %2/scgi;\n"
               "    default_type application/octet-stream;\n"
               "%6"
               "    server {\n"
               "        listen 127.0.0.1:%3;\n"
               "        root \"%4\";\n"
               "        index index.php index.html;\n"
               "        location ~ \\.php$ {\n"
               "            try_files $uri =404;\n"
               "            fastcgi_pass %5;\n"
               "            fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;\n"
               "            fastcgi_param QUERY_STRING $query_string;\n"
               "            fastcgi_param REQUEST_METHOD $request_method;\n"
               "            fastcgi_param CONTENT_TYPE $content_type;\n"
               "            fastcgi_param CONTENT_LENGTH $content_length;\n"
               "            fastcgi_param SCRIPT_NAME $fastcgi_script_name;\n"
               "            fastcgi_param REQUEST_URI $request_uri;\n"
               "            fastcgi_param DOCUMENT_URI $document_uri;\n"
               "            fastcgi_param DOCUMENT_ROOT $document_root;\n"
               "            fastcgi_param SERVER_PROTOCOL $server_protocol;\n"
               "            fastcgi_param REQUEST_SCHEME $scheme;\n"
               "            fastcgi_param GATEWAY_INTERFACE CGI/1.1;\n"
               "            fastcgi_param SERVER_SOFTWARE nginx;\n"
               "            fastcgi_param REMOTE_ADDR $remote_addr;\n"
               "            fastcgi_param REMOTE_PORT $remote_port;\n"
               "            fastcgi_param SERVER_ADDR $server_addr;\n"
               "            fastcgi_param SERVER_PORT $server_port;\n"
               "            fastcgi_param SERVER_NAME $server_name;\n"
               "            fastcgi_param HTTP_HOST $host;\n"
               "            fastcgi_param REDIRECT_STATUS 200;\n"
               "        }\n"
               "    }\n"
               "}\n")
        .arg(user, work_dir_)
        .arg(http_port_)
        .arg(webroot_)
        .arg(fastcgi_address)
        .arg(compress_ ? QStringLiteral("    gzip on;\n    gzip_types text/plain text/css application/json "
                                        "application/javascript text/xml application/xml image/svg+xml;\n")
                       : QString());
}

void NginxFront::start(const QString& fastcgi_address) {
    const QString program = find_program(QStringLiteral("nginx"));
    QDir().mkpath(work_dir_);
    write_file_atomically(work_dir_ + QStringLiteral("/nginx.conf"), config(fastcgi_address).toUtf8());
    ServerLaunch nginx;
    nginx.program = program;
    // "daemon off;" keeps the master as the launched process. If nginx detached itself, the
    // launched process would exit and the wait below would report a failed start. -e sends errors
    // to the work folder even before the configuration has been read.
    nginx.arguments = {QStringLiteral("-p"), work_dir_,
                       QStringLiteral("-c"), work_dir_ + QStringLiteral("/nginx.conf"),
                       QStringLiteral("-e"), work_dir_ + QStringLiteral("/nginx-error.log"),
                       QStringLiteral("-g"), QStringLiteral("daemon off;")};
    nginx.working_dir = work_dir_;
    nginx.log_path = work_dir_ + QStringLiteral("/nginx.log");
    nginx.start_marker = start_marker(QStringLiteral("nginx"));
    nginx_ = ServerProcess::start(nginx);
    fastcgi_address_ = fastcgi_address;
    // On a timeout the process stays in nginx_, so the caller can throw the object away or call
    // stop() to end it.
    if (!wait_until_listening(*nginx_, http_port_, LISTEN_WAIT_MS)) {
        throw failure(
            QStringLiteral("nginx did not listen on port %1, see %2").arg(http_port_).arg(nginx.log_path));
    }
}

// The reset makes a second call do nothing, so the destructor can follow an explicit stop().
void NginxFront::stop() {
    if (nginx_) {
        nginx_->stop(TERMINATE_WAIT_MS, KILL_WAIT_MS);
        nginx_.reset();
    }
}

// The front and the pool share one work folder; their configuration, log and pid files have
// different names and do not collide.
NginxPhpFpm::NginxPhpFpm(const AppLayout& layout, const QString& webroot, const QString& work_dir,
                         int http_port, int fpm_children, bool compress)
    : layout_(layout),
      work_dir_(work_dir),
      fpm_children_(fpm_children),
      nginx_(webroot, work_dir, http_port, compress) {}

NginxPhpFpm::~NginxPhpFpm() {
    stop();
}

// The pool's listen line, the wait in start() and nginx's address all take the path from here and
// so agree. Linux limits a socket path to about a hundred bytes, so the work folder must not be
// nested too deeply.
QString NginxPhpFpm::socket_file() const {
    return work_dir_ + QStringLiteral("/php-fpm.sock");
}

QString NginxPhpFpm::php_fpm_config() const {
    // As root fpm needs a user for its children and -R; as anyone else it runs them as itself.
    const QString pool_user =
        running_as_root() ? QStringLiteral("user = %1\ngroup = %1\n").arg(user_name()) : QString();
    // A static pool forks its children up front and keeps their number, so no scaling happens
    // during a measurement. With 4 children, four PHP requests run at once and further ones queue
    // on the socket. A child is replaced after pm.max_requests requests. No listen owner is set:
    // nginx's workers run as the same user as the pool, so they can open the socket.
    return QStringLiteral(
               "[global]\n"
               "pid = %1/php-fpm.pid\n"
               "error_log = %1/php-fpm-error.log\n"
               "daemonize = no\n"
               "\n"
               "[bench]\n"
               "%2"
               "listen = %3\n"
               "pm = static\n"
               "pm.max_children = %4\n"
               "pm.max_requests = %5\n"
               "catch_workers_output = yes\n")
        .arg(work_dir_, pool_user, socket_file())
        .arg(fpm_children_)
        .arg(QLatin1String(PHP_FCGI_MAX_REQUESTS));
}

void NginxPhpFpm::start() {
    const QString fpm_program = find_program(QStringLiteral("php-fpm8.2"));
    QDir().mkpath(work_dir_);
    write_file_atomically(work_dir_ + QStringLiteral("/php-fpm.conf"), php_fpm_config().toUtf8());
    // The same php.ini and module loading as the instance's workers.
    ServerLaunch fpm;
    fpm.program = fpm_program;
    // The php.ini path is made absolute because the process starts in the work folder, where a
    // relative one would point elsewhere.
    fpm.arguments = {QStringLiteral("--nodaemonize"), QStringLiteral("--fpm-config"),
                     work_dir_ + QStringLiteral("/php-fpm.conf"), QStringLiteral("-c"),
                     QFileInfo(layout_.PHP_INI).absoluteFilePath()};
    if (running_as_root()) {
        fpm.arguments.append(QStringLiteral("--allow-to-run-as-root"));
    }
    fpm.environment = php_runtime_environment();
    fpm.working_dir = work_dir_;
    fpm.log_path = work_dir_ + QStringLiteral("/php-fpm.log");
    fpm.start_marker = start_marker(QStringLiteral("php-fpm"));
    php_fpm_ = ServerProcess::start(fpm);
    // The pool has to accept connections before nginx starts; otherwise nginx would come up and
    // answer the first PHP requests with 502.
    if (!wait_until_socket_file_listens(*php_fpm_, socket_file(), LISTEN_WAIT_MS)) {
        throw failure(
            QStringLiteral("php-fpm did not listen on %1, see %2").arg(socket_file()).arg(fpm.log_path));
    }

    // "unix:" is nginx's prefix for a socket file. If this throws, php-fpm is already running and
    // stays so until stop() or the destructor.
    nginx_.start(QStringLiteral("unix:") + socket_file());
}

// Goes in the reverse order of start(): with the front gone first, no request is passed on to a
// pool that is shutting down.
void NginxPhpFpm::stop() {
    nginx_.stop();
    if (php_fpm_) {
        php_fpm_->stop(TERMINATE_WAIT_MS, KILL_WAIT_MS);
        php_fpm_.reset();
    }
}

ApacheModPhp::ApacheModPhp(const AppLayout& layout, const QString& webroot, const QString& work_dir,
                           int http_port, int max_workers, bool compress)
    : layout_(layout),
      webroot_(webroot),
      work_dir_(work_dir),
      http_port_(http_port),
      max_workers_(max_workers),
      compress_(compress) {}

ApacheModPhp::~ApacheModPhp() {
    stop();
}

// Loads only the modules the site needs instead of the distribution's full set. AllowOverride None
// spares Apache the search for .htaccess files on each request. The five process limits share one
// number, so a value of 4 means four children from start to end.
QString ApacheModPhp::config() const {
    const QString modules = QLatin1String(APACHE_MODULES);
    const QString user = running_as_root()
                             ? QStringLiteral("User %1\nGroup %1\n").arg(QLatin1String(APACHE_CHILD_USER))
                             : QString();
    // AddOutputFilterByType comes from mod_filter, so both modules are loaded together, and only
    // for a compressed run. This text fills its own %1 before it is inserted, so the marker cannot
    // be mistaken for the work folder's %1 in the main text.
    const QString deflate = compress_
                                ? QStringLiteral(
                                      "LoadModule filter_module %1/mod_filter.so\n"
                                      "LoadModule deflate_module %1/mod_deflate.so\n"
                                      "AddOutputFilterByType DEFLATE text/html text/plain text/css "
                                      "application/json application/javascript text/xml application/xml "
                                      "image/svg+xml\n")
                                      .arg(modules)
                                : QString();
    // A fixed set of max_workers children, like php-fpm's static pool. Keep-alive is off: with as many
    // children as PHP processes, each kept-alive client would hold a child and the other clients would
    // wait until it leaves; a prefork server with few children serves a connection per request.
    // MaxConnectionsPerChild stays 0 as in Debian's configuration: mod_php has no request quota.
    return QStringLiteral(
               "ServerRoot \"%1\"\n"
               "DefaultRuntimeDir \"%1\"\n"
               "PidFile \"%1/apache.pid\"\n"
               "ErrorLog \"%1/apache-error.log\"\n"
               "LogLevel warn\n"
               "ServerName 127.0.0.1\n"
               "Listen 127.0.0.1:%2\n"
               "LoadModule mpm_prefork_module %3/mod_mpm_prefork.so\n"
               "LoadModule authz_core_module %3/mod_authz_core.so\n"
               "LoadModule dir_module %3/mod_dir.so\n"
               "LoadModule mime_module %3/mod_mime.so\n"
               "LoadModule php_module %3/libphp8.2.so\n"
               "%4"
               "StartServers %5\n"
               "MinSpareServers %5\n"
               "MaxSpareServers %5\n"
               "ServerLimit %5\n"
               "MaxRequestWorkers %5\n"
               "MaxConnectionsPerChild 0\n"
               "KeepAlive Off\n"
               "TypesConfig /etc/mime.types\n"
               "PHPIniDir \"%6\"\n"
               "php_admin_value error_log \"%1/php-error.log\"\n"
               "%7"
               "DocumentRoot \"%8\"\n"
               "<Directory \"%8\">\n"
               "    AllowOverride None\n"
               "    Require all granted\n"
               "</Directory>\n"
               "DirectoryIndex index.php index.html\n"
               "<FilesMatch \"\\.php$\">\n"
               "    SetHandler application/x-httpd-php\n"
               "</FilesMatch>\n")
        .arg(work_dir_)
        .arg(http_port_)
        .arg(modules, user)
        .arg(max_workers_)
        .arg(QFileInfo(layout_.PHP_INI).absolutePath(), deflate, webroot_);
}

void ApacheModPhp::start() {
    const QString program = find_program(QStringLiteral("apache2"));
    QDir().mkpath(work_dir_);
    write_file_atomically(work_dir_ + QStringLiteral("/apache2.conf"), config().toUtf8());
    // Has to come before the launch: the children run as another user when started as root and
    // could otherwise be refused the web root on the first request.
    open_application_folder();
    ServerLaunch apache;
    apache.program = program;
    // -DFOREGROUND keeps the Apache parent as the launched process; a detached parent would look
    // like a server that ended.
    apache.arguments = {QStringLiteral("-f"), work_dir_ + QStringLiteral("/apache2.conf"),
                        QStringLiteral("-DFOREGROUND")};
    // The same php.ini as the instance's workers, and none of Debian's conf.d files.
    apache.environment = php_runtime_environment();
    // Names the ini file itself, while PHPIniDir in the configuration takes its folder; both come
    // from layout_.PHP_INI and have to stay in step.
    apache.environment.insert(QStringLiteral("PHPRC"), QFileInfo(layout_.PHP_INI).absoluteFilePath());
    apache.working_dir = work_dir_;
    apache.log_path = work_dir_ + QStringLiteral("/apache.log");
    apache.start_marker = start_marker(QStringLiteral("Apache"));
    apache_ = ServerProcess::start(apache);
    if (!wait_until_listening(*apache_, http_port_, LISTEN_WAIT_MS)) {
        throw failure(QStringLiteral("Apache did not listen on port %1, see %2 and %3/apache-error.log")
                          .arg(http_port_)
                          .arg(apache.log_path, work_dir_));
    }
}

// Started by an ordinary user, the children run as that same user and nothing changes hands. The
// walk covers what exists at this moment: files that root processes create later keep root as
// their owner. stop() does not return the ownership, so the folder stays with Apache's user after
// the run.
void ApacheModPhp::open_application_folder() {
    if (running_as_root()) {
        give_tree_to(layout_.BASE_DIR, QLatin1String(APACHE_CHILD_USER));
    }
}

// Ends the parent through its ServerProcess and forgets it, so start() can be called again with a
// new one.
void ApacheModPhp::stop() {
    if (apache_) {
        apache_->stop(TERMINATE_WAIT_MS, KILL_WAIT_MS);
        apache_.reset();
    }
}
