/*
 * Builds a throw-away application folder, either bare or filled from a runtime template shared by
 * test processes. The template is provisioned under a file lock and marked when done; each
 * provisioned folder is then a copy whose php.ini is rewritten to its own path. A failure on the
 * way leaves its reason in the problem text and the folder not ready, yet the layout and the
 * working folders are still made.
 */
#include "support/temp_app_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>

#include "settings/app_layout.h"

QString runtime_template_dir(QString* problem) {
    const QString dir = QStringLiteral(APPSERVER_RUNTIME_TEMPLATE);
    const QString done_mark = dir + QStringLiteral("/.provisioned");
    QLockFile lock(dir + QStringLiteral(".lock"));
    // Zero turns off expiry by age. Provisioning may take ten minutes, longer than the default of
    // 30 seconds, and another process could otherwise take the lock over halfway. The lock is held
    // until this function returns.
    lock.setStaleLockTime(0);
    lock.lock();
    const QString provision_script = QStringLiteral(APPSERVER_SOURCE_DIR "/scripts/provision-runtime.sh");
    // A template older than its script lacks what the script has learnt since; the script only adds.
    if (!QFile::exists(done_mark) ||
        QFileInfo(provision_script).lastModified() > QFileInfo(done_mark).lastModified()) {
        QProcess script;
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral("bash"), {provision_script, dir});
        // On failure the mark is left missing or older than the script, so the next caller
        // provisions again.
        if (!script.waitForFinished(600000) || script.exitCode() != 0) {
            *problem = QStringLiteral("provision-runtime.sh failed: ") +
                       QString::fromUtf8(script.readAll()).right(2000);
            return {};
        }
        // Made anew, so its time is the provisioning's.
        QFile::remove(done_mark);
        QFile mark(done_mark);
        mark.open(QIODevice::WriteOnly);
    }
    return dir;
}

namespace {

// php.ini names its extension and working folders absolutely; point them at the copy.
bool repoint_php_ini(const QString& source, const QString& target, QString* problem) {
    QFile ini(target + QStringLiteral("/php/php.ini"));
    if (!ini.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("php.ini missing in the runtime copy");
        return false;
    }
    QByteArray text = ini.readAll();
    ini.close();
    // Replaces the template's path wherever it occurs: with a template in /build/rt and a copy in
    // /tmp/a, "/build/rt/php/ext" becomes "/tmp/a/php/ext".
    text.replace(source.toUtf8(), target.toUtf8());
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate) || ini.write(text) != text.size()) {
        *problem = QStringLiteral("php.ini of the runtime copy not writable");
        return false;
    }
    return true;
}

}  // namespace

TempAppDir::TempAppDir(Runtime runtime) {
    dir_.setAutoRemove(true);
    // Resolves symbolic links in the temporary folder's path, which needs the folder to exist
    // already.
    path_ = QDir(dir_.path()).canonicalPath();
    if (runtime == Runtime::Provisioned) {
        const QString source = runtime_template_dir(&problem_);
        if (!source.isEmpty()) {
            // cp -a keeps the symbolic links to the system's binaries.
            QProcess copy;
            copy.setProcessChannelMode(QProcess::MergedChannels);
            // The trailing "/." copies the template's contents, hidden files included, into the
            // existing folder instead of creating a subfolder there.
            copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), source + QStringLiteral("/."), path_});
            if (copy.waitForFinished(120000) && copy.exitCode() == 0) {
                QFile::remove(path_ + QStringLiteral("/.provisioned"));
                ready_ = repoint_php_ini(source, path_, &problem_);
            } else {
                problem_ = QStringLiteral("copying the runtime failed: ") + QString::fromUtf8(copy.readAll());
            }
        }
    } else {
        ready_ = true;
    }
    // Made after a failed copy as well, because layout() dereferences the pointer without asking
    // ready().
    layout_ = std::make_unique<AppLayout>(path_);
    create_working_folders(*layout_);
}
