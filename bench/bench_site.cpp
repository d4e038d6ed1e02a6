/*
 * Builds a runnable application folder in a temporary directory, with all the work done in the
 * constructor. A script fills the folder first, then the layout object, the configuration files,
 * the web root and the link to phpMyAdmin are added on top of its result. The paths in the static
 * page list match the files and the link placed in the web root, so the two must change together.
 */
#include "bench_site.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

#include "database/phpmyadmin_service.h"
#include "php/opcache.h"
#include "platform/app_error.h"
#include "platform/atomic_text_file.h"
#include "platform/secure_random.h"
#include "platform/tool_runner.h"

namespace {

std::runtime_error failure(const QString& text) {
    return std::runtime_error(text.toStdString());
}

void copy_file(const QString& from, const QString& to) {
    // QFile::copy refuses to overwrite, so an older target has to go first. A target that does not
    // exist is the normal case, hence the ignored result.
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        throw failure(QStringLiteral("cannot copy %1 to %2").arg(from, to));
    }
}

}  // namespace

QList<BenchPage> BenchSite::pages() {
    return {
        {QStringLiteral("hello"), QStringLiteral("/hello.php"), QStringLiteral("Hallo Welt")},
        {QStringLiteral("report (own)"), QStringLiteral("/report.php"),
         QStringLiteral("Bericht vollständig.")},
        {QStringLiteral("phpMyAdmin login"), QStringLiteral("/phpmyadmin/index.php"),
         QStringLiteral("pma_username")},
    };
}

BenchSite::BenchSite() {
    if (!dir_.isValid()) {
        throw failure(QStringLiteral("no temporary folder: %1").arg(dir_.errorString()));
    }
    // Symbolic links are resolved here, so paths built from base_dir_ name the real folder.
    base_dir_ = QDir(dir_.path()).canonicalPath();

    ToolRun provision;
    provision.program = QStringLiteral("bash");
    provision.arguments = {QStringLiteral(APPSERVER_SOURCE_DIR "/scripts/provision-runtime.sh"), base_dir_};
    // Ten minutes.
    provision.timeout_ms = 600000;
    const ToolResult provisioned = run_tool(provision);
    // The exit code means something only for a program that started and ended in time.
    if (!provisioned.started || provisioned.timed_out || provisioned.exit_code != 0) {
        throw failure(
            QStringLiteral("provision-runtime.sh failed:\n%1%2%3")
                .arg(provisioned.error_text, provisioned.standard_output, provisioned.standard_error));
    }
    layout_ = std::make_unique<AppLayout>(base_dir_);
    create_working_folders(*layout_);

    const OpResult opcache = ensure_opcache_config(*layout_);
    if (!opcache.ok) {
        throw failure(QStringLiteral("OPcache block not written: %1").arg(opcache.message));
    }
    // The 32 random bytes become 64 hexadecimal characters, new for each site.
    write_file_atomically(layout_->PHPMYADMIN_CONFIG,
                          phpmyadmin_config_text(QString::fromLatin1(secure_random_bytes(32).toHex()),
                                                 QStringLiteral("127.0.0.1"), 3306)
                              .toUtf8());

    const QString pages_dir = QStringLiteral(APPSERVER_SOURCE_DIR "/bench/pages");
    // QFile::copy creates no folders, so the web root must exist before the pages are copied.
    // mkpath also succeeds for an existing folder.
    if (!QDir().mkpath(webroot()) || !QDir().mkpath(rivals_dir())) {
        throw failure(QStringLiteral("cannot create %1").arg(webroot()));
    }
    for (const QString& page :
         {QStringLiteral("hello.php"), QStringLiteral("report.php"), QStringLiteral("opcache.php")}) {
        copy_file(pages_dir + u'/' + page, webroot() + u'/' + page);
    }
    copy_file(pages_dir + QStringLiteral("/status.lua"), status_script());
    // phpMyAdmin keeps its own folder; PHP resolves the link, so it still finds its config and temp folder.
    if (!QFile::link(layout_->PHPMYADMIN_DIR, webroot() + QStringLiteral("/phpmyadmin"))) {
        throw failure(QStringLiteral("cannot link phpMyAdmin into %1").arg(webroot()));
    }
}
