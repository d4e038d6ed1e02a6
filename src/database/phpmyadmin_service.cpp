/*
 * Writes phpMyAdmin's configuration, runs phpMyAdmin under PHP's built-in web server and follows
 * that process from launch to end. start_phpmyadmin checks and launches, watch_start waits for the
 * port to accept, and a queued conclude_start reports success or turns the log into an error.
 * While start_watch_ is set the start is undecided; open_once_started_ keeps a browser request
 * until that decision. Stopping, or poll_process finding an ended server, leads back to the
 * stopped state. After a change of state, state_changed is emitted so that status_text is read
 * anew.
 */
#include "database/phpmyadmin_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <utility>

#include "database/server_log_excerpt.h"
#include "php/php_runtime.h"
#include "platform/atomic_text_file.h"
#include "platform/secure_random.h"
#include "platform/text_lines.h"
#include "platform/timestamps.h"
#include "settings/port_probe.h"

namespace {

bool is_hex_key(const QString& secret) {
    static const QRegularExpression hex_key(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    return hex_key.match(secret).hasMatch();
}

}  // namespace

QString php_single_quoted(const QString& value) {
    QString escaped = value;
    // Backslashes come first: it's becomes it\'s. In the other order the backslash added before
    // the quote would itself be doubled, and the quote would end the PHP string.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return escaped;
}

QString phpmyadmin_config_text(const QString& secret, const QString& database_host, int database_port) {
    // Escaped in both forms, as a secret written by hand may hold quotes or backslashes.
    const QString quoted_secret = QLatin1Char('\'') + php_single_quoted(secret) + QLatin1Char('\'');
    // A secret of another form (written by hand) is passed as it is.
    const QString secret_value =
        is_hex_key(secret) ? QStringLiteral("hex2bin(%1)").arg(quoted_secret) : quoted_secret;
    // Each value is filled in by a single arg() on its own line, so a %1 inside a host or secret
    // is not replaced a second time.
    const QStringList lines = {
        QStringLiteral("<?php"),
        QStringLiteral("$cfg['blowfish_secret'] = %1;").arg(secret_value),
        QString(),
        QStringLiteral("$i = 1;"),
        QStringLiteral("$cfg['Servers'][$i]['auth_type'] = 'cookie';"),
        QStringLiteral("$cfg['Servers'][$i]['host'] = '%1';").arg(php_single_quoted(database_host)),
        QStringLiteral("$cfg['Servers'][$i]['port'] = '%1';")
            .arg(php_single_quoted(QString::number(database_port))),
        QStringLiteral("$cfg['Servers'][$i]['connect_type'] = 'tcp';"),
        QStringLiteral("$cfg['Servers'][$i]['AllowNoPassword'] = false;"),
    };
    const QString line_end = QString::fromLatin1(LINE_END);
    // join() puts line ends only between the lines; the last line gets its own here.
    return lines.join(line_end) + line_end;
}

QString phpmyadmin_browser_url(const DbSettings& db_settings) {
    const QString host = db_settings.phpmyadmin_host == QStringLiteral("0.0.0.0")
                             ? QStringLiteral("127.0.0.1")
                             : db_settings.phpmyadmin_host;
    return QStringLiteral("http://%1:%2").arg(host, QString::number(db_settings.phpmyadmin_port));
}

PhpMyAdminService::PhpMyAdminService(const AppLayout& layout, const DbSettings& db_settings,
                                     UserInterface& ui, UrlOpener& url_opener, TimerScheduler& scheduler)
    : layout_(layout), db_settings_(db_settings), ui_(ui), url_opener_(url_opener), scheduler_(scheduler) {}

PhpMyAdminService::~PhpMyAdminService() {
    // The watch was built on a reference to the server's process, so it goes before the process
    // does. Without it, the stop below is not taken for a start that failed.
    start_watch_.reset();
    if (server_) {
        server_->stop(3000, 2000);
    }
}

QString PhpMyAdminService::log_path() const {
    return layout_.LOG_DIR + QStringLiteral("/phpmyadmin.log");
}

QString PhpMyAdminService::secret_path() const {
    return layout_.PHPMYADMIN_SECRET;
}

// phpMyAdmin encrypts its login cookies with this value, so an existing file is reused: a new
// secret on each start would make the browser's cookies unreadable.
QString PhpMyAdminService::read_or_create_secret() {
    const QString path = secret_path();
    if (QFileInfo::exists(path)) {
        QFile file(path);
        // A file that exists but cannot be read is an error rather than a reason to make a new
        // secret, so it is not replaced. ensure_phpmyadmin_config turns the exception into its
        // result.
        if (!file.open(QIODevice::ReadOnly)) {
            throw AppError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        }
        // Trimmed, so a line end left by an editor does not become part of the secret.
        return QString::fromUtf8(file.readAll()).trimmed();
    }
    // 32 random bytes give 64 hexadecimal characters, the form that is_hex_key recognises.
    const QString secret = QString::fromLatin1(secure_random_bytes(32).toHex());
    // Stored before it is returned: when the write throws, no configuration is made with a secret
    // that the next start could not find again.
    write_file_atomically(path, secret.toUtf8(), true);
    return secret;
}

// Runs before each launch, so a changed database host or port reaches phpMyAdmin with the next
// start. The folder and host are checked before any file is written, and an AppError from reading
// or writing comes back as a failed result.
OpResult PhpMyAdminService::ensure_phpmyadmin_config() {
    const QString folder = layout_.PHPMYADMIN_DIR;
    if (!QFileInfo(folder).isDir()) {
        return OpResult::failure(
            QStringLiteral("phpMyAdmin-Ordner fehlt:\n%1").arg(QDir::toNativeSeparators(folder)));
    }
    if (!QFileInfo(folder + QStringLiteral("/index.php")).isFile()) {
        return OpResult::failure(QStringLiteral("phpMyAdmin wurde im Ordner nicht erkannt:\n%1")
                                     .arg(QDir::toNativeSeparators(folder)));
    }
    // server.ini is read as written by hand; a control character has no place in the generated file.
    if (has_control_character(db_settings_.database_host)) {
        return OpResult::failure(
            QStringLiteral("Der Datenbank-Host in server.ini enthält Steuerzeichen und kann nicht in die "
                           "phpMyAdmin-Konfiguration geschrieben werden."));
    }
    try {
        const QString secret = read_or_create_secret();
        const QString text =
            phpmyadmin_config_text(secret, db_settings_.database_host, db_settings_.database_port);
        // The file carries the cookie secret; the web server runs as the same user.
        write_file_atomically(layout_.PHPMYADMIN_CONFIG, text.toUtf8(), true);
    } catch (const AppError& error) {
        return OpResult::failure(error.message());
    }
    return OpResult::success();
}

void PhpMyAdminService::fail_start(bool silent, const QString& title, const QString& text) {
    // The row shows one line, so line breaks and runs of blanks become single blanks. Stored
    // before state_changed, because status_text reads it when the row is refreshed.
    last_failure_ = text.simplified();
    if (!silent) {
        ui_.show_error(title, text);
    }
    emit state_changed();
}

bool PhpMyAdminService::start_phpmyadmin(bool silent) {
    if (!db_settings_.phpmyadmin_enabled) {
        if (!silent) {
            ui_.show_info(QStringLiteral("phpMyAdmin"), QStringLiteral("phpMyAdmin ist deaktiviert."));
        }
        return false;
    }
    // Also true while an earlier start is still waiting, so a second call launches nothing and
    // leaves that wait alone.
    if (is_running()) {
        return true;
    }
    if (!QFileInfo(layout_.PHP_EXE).isFile()) {
        fail_start(silent, QStringLiteral("PHP fehlt"),
                   QStringLiteral("php%1 fehlt:\n%2")
                       .arg(QLatin1String(EXE_SUFFIX), QDir::toNativeSeparators(layout_.PHP_EXE)));
        return false;
    }
    const OpResult config = ensure_phpmyadmin_config();
    if (!config.ok) {
        fail_start(silent, QStringLiteral("phpMyAdmin"), config.message);
        return false;
    }

    const QString host = db_settings_.phpmyadmin_host;
    const int port = db_settings_.phpmyadmin_port;
    qint64 log_offset = 0;
    try {
        // Tested before the launch, so a taken port gets its own message instead of a server that
        // ends at once.
        if (!port_is_free(host, port)) {
            fail_start(silent, QStringLiteral("phpMyAdmin-Port belegt"), port_taken_message(host, port));
            return false;
        }
        // Taken before the launch, which writes to the same log. With 5000 bytes there already, a
        // failure's excerpt begins at offset 5000 and leaves out earlier starts; a log that does
        // not exist yet gives 0.
        log_offset = QFileInfo(log_path()).size();
        ServerLaunch launch = php_builtin_server_launch(layout_, host, port, layout_.PHPMYADMIN_DIR);
        launch.log_path = log_path();
        launch.start_marker = QStringLiteral("\n--- phpMyAdmin Start %1 ---\n").arg(log_timestamp());
        server_ = ServerProcess::start(launch);
    } catch (const AppError& error) {
        // An unresolvable host, a log that cannot be written or PHP that cannot be started all end the
        // start here, with no process held.
        server_.reset();
        fail_start(silent, QStringLiteral("phpMyAdmin Start fehlgeschlagen"), error.message());
        return false;
    }
    // An earlier failure is cleared once the launch succeeds, before watch_start emits
    // state_changed. From here a failure is reported by conclude_start, not by the return value.
    last_failure_.clear();
    watch_start(silent, log_offset);
    return true;
}

// Needs server_ to be set, as the watch takes a reference to its process. The callback carries
// silent and log_offset along, so the conclusion knows how this start was asked for.
void PhpMyAdminService::watch_start(bool silent, qint64 log_offset) {
    const int start = ++starts_;
    start_watch_ = std::make_unique<AcceptWatch>(
        *server_->process(), db_settings_.phpmyadmin_host, static_cast<quint16>(db_settings_.phpmyadmin_port),
        START_WAIT_MS, QStringLiteral("phpmyadmin_start_wait"), scheduler_,
        [this, silent, log_offset, start](AcceptOutcome outcome) {
            // A fresh event, outside the signal of the socket or process that the conclusion destroys. A
            // stop or another start meanwhile has ended this wait, and with it its conclusion.
            QMetaObject::invokeMethod(
                &timer_context_,
                [this, silent, log_offset, outcome, start] {
                    // Suppose the conclusion of start 1 is queued and the service is then stopped
                    // and started again: starts_ is 2, so 1 is dropped although a watch exists.
                    // After a stop alone the number still matches, but start_watch_ is empty.
                    if (start == starts_ && start_watch_) {
                        conclude_start(silent, log_offset, outcome);
                    }
                },
                Qt::QueuedConnection);
        });
    emit state_changed();
}

void PhpMyAdminService::conclude_start(bool silent, qint64 log_offset, AcceptOutcome outcome) {
    // Cleared before anything is reported: while it is set, status_text says the service is
    // starting.
    start_watch_.reset();
    // Taken and reset in one step, so a request to open the browser serves this start only.
    const bool open = std::exchange(open_once_started_, false);
    // The process may also have ended between the outcome and this queued call, so it is asked
    // again. Any other outcome with a running process counts as started.
    if (outcome == AcceptOutcome::Ended || !is_running()) {
        const QString excerpt = server_log_excerpt(log_path(), log_offset);
        // Dropped before fail_start emits state_changed, so the row finds no server and shows the
        // failure.
        forget_process();
        // Both values go into one arg() call, so a %2 within the log excerpt is not taken for a
        // placeholder.
        fail_start(silent, QStringLiteral("phpMyAdmin Start fehlgeschlagen"),
                   QStringLiteral("phpMyAdmin wurde direkt nach dem Start beendet.%1\n\nDetails: %2")
                       .arg(excerpt.isEmpty() ? QString() : QStringLiteral("\n\n") + excerpt,
                            QDir::toNativeSeparators(log_path())));
        return;
    }
    ui_.set_status(
        QStringLiteral("phpMyAdmin wurde auf Port %1 gestartet.").arg(db_settings_.phpmyadmin_port));
    emit state_changed();
    if (open) {
        url_opener_.open_url(phpmyadmin_browser_url(db_settings_));
    }
}

void PhpMyAdminService::start_phpmyadmin_from_button() {
    // During a start in flight this message would be premature; start_phpmyadmin then returns at
    // once without a box.
    if (is_running() && !start_watch_) {
        ui_.set_status(
            QStringLiteral("phpMyAdmin läuft bereits auf Port %1.").arg(db_settings_.phpmyadmin_port));
        return;
    }
    start_phpmyadmin(false);
}

// Lets go of a process that has ended, without stopping it and without a signal; the callers
// report the change. The watch goes first because it refers to the process.
void PhpMyAdminService::forget_process() {
    start_watch_.reset();
    open_once_started_ = false;
    server_.reset();
}

void PhpMyAdminService::stop_phpmyadmin() {
    const bool was_running = is_running();
    // Ends the wait before the process is stopped, so a deliberate stop during a start is not
    // shown as a failed one. The pending browser request goes too, or a later start would open the
    // browser unasked.
    start_watch_.reset();
    open_once_started_ = false;
    if (was_running) {
        server_->stop(3000, 2000);
    }
    server_.reset();
    emit state_changed();
}

void PhpMyAdminService::open_phpmyadmin() {
    // Asked before is_running, since a starting process runs already but may not accept
    // connections yet.
    if (start_watch_) {
        open_once_started_ = true;
        return;
    }
    if (is_running()) {
        // The address is fixed now; a settings change during the delay does not alter it.
        const QString url = phpmyadmin_browser_url(db_settings_);
        scheduler_.single_shot(350, QStringLiteral("open_phpmyadmin_url"), &timer_context_,
                               [this, url] { url_opener_.open_url(url); });
        return;
    }
    if (start_phpmyadmin(false)) {
        // Setting this after the call is early enough: conclude_start comes through the event
        // queue and cannot run before this method returns. A failed launch leaves no request
        // behind.
        open_once_started_ = true;
    }
}

void PhpMyAdminService::poll_process() {
    // During a start the watch reports the end with the log's message. Forgetting the process here
    // would destroy the watch and lose that message.
    if (!start_watch_ && server_ended()) {
        forget_process();
        emit state_changed();
    }
}

QString PhpMyAdminService::status_text() const {
    const int port = db_settings_.phpmyadmin_port;
    if (!db_settings_.phpmyadmin_enabled) {
        return QStringLiteral("phpMyAdmin: deaktiviert");
    }
    // The order of the cases matters: a starting server may already be running, and a stored
    // failure is shown only when nothing starts or runs.
    if (start_watch_) {
        return QStringLiteral("phpMyAdmin wird auf Port %1 gestartet...").arg(port);
    }
    if (is_running()) {
        return QStringLiteral("phpMyAdmin läuft auf Port %1 \u2013 %2")
            .arg(QString::number(port), phpmyadmin_browser_url(db_settings_));
    }
    if (!last_failure_.isEmpty()) {
        return QStringLiteral("phpMyAdmin: Start fehlgeschlagen \u2013 %1").arg(last_failure_);
    }
    return QStringLiteral("phpMyAdmin: gestoppt \u2013 Port %1").arg(port);
}
