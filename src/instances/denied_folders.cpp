/*
 * Walks a web root folder by folder and collects the folders whose .htaccess text does nothing but
 * deny; a separate function turns such a URL path into path patterns. A text passes only with at
 * least one deny line and otherwise only harmless ones. Nothing is kept between calls, so each
 * scan reads the disk afresh.
 */
#include "instances/denied_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <deque>
#include <utility>

namespace {

constexpr qint64 MAX_HTACCESS_BYTES = 64 * 1024;

bool is_deny_line(const QString& line) {
    static const QRegularExpression deny(QStringLiteral(R"(^(deny\s+from\s+all|require\s+all\s+denied)$)"),
                                         QRegularExpression::CaseInsensitiveOption);
    return deny.match(line).hasMatch();
}

bool is_harmless_line(const QString& line) {
    static const QRegularExpression harmless(
        QStringLiteral(R"(^(order\s+(deny\s*,\s*allow|allow\s*,\s*deny)|satisfy\s+(all|any)|)"
                       R"(options\s+-indexes|<ifmodule\s+[^>]+>|</ifmodule>)$)"),
        QRegularExpression::CaseInsensitiveOption);
    return harmless.match(line).hasMatch();
}

QString read_htaccess(const QString& path) {
    QFile file(path);
    // An oversized or unreadable file yields an empty text, which denies_everything answers with
    // false, so the folder is not listed and its subfolders are still scanned.
    if (file.size() > MAX_HTACCESS_BYTES || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

}  // namespace

bool denies_everything(const QString& htaccess_text) {
    bool denies = false;
    for (QString line : htaccess_text.split(u'\n')) {
        // The patterns are anchored at both ends, so inner runs of blanks and a trailing carriage
        // return must go first: "Deny  from all\r" becomes "Deny from all".
        line = line.simplified();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        if (is_deny_line(line)) {
            denies = true;
        } else if (!is_harmless_line(line)) {
            // One unknown line decides for the whole text, even after a deny line.
            return false;
        }
    }
    return denies;
}

QStringList find_denied_folders(const QString& web_root) {
    QStringList denied;
    // Breadth first, so that what is found first lies closest to the root.
    std::deque<std::pair<QString, int>> folders{{QString(), 0}};
    int scanned = 0;
    while (!folders.empty() && scanned < MAX_SCANNED_FOLDERS) {
        const auto [relative, depth] = folders.front();
        folders.pop_front();
        const QString folder = relative.isEmpty() ? web_root : web_root + u'/' + relative;
        const QString htaccess = folder + QStringLiteral("/.htaccess");
        if (QFileInfo(htaccess).isFile() && denies_everything(read_htaccess(htaccess))) {
            // Everything below is refused with it.
            denied.append(u'/' + relative);
            continue;
        }
        // A folder at the limit has had its own .htaccess checked above; only its subfolders are
        // left out.
        if (depth >= MAX_SCAN_DEPTH) {
            continue;
        }
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
        scanned += int(entries.size());
        for (const QFileInfo& entry : entries) {
            folders.emplace_back(relative.isEmpty() ? entry.fileName() : relative + u'/' + entry.fileName(),
                                 depth + 1);
        }
    }
    return denied;
}

QStringList denied_folder_patterns(const QString& url_path) {
    QString path;
    for (const QChar c : url_path) {
        // For example, "/data{1}" becomes "/data*1*".
        const bool plain = c.isLetterOrNumber() || QStringLiteral("/._-~+@,()=&!' ").contains(c);
        path += plain ? c : u'*';
    }
    while (path.size() > 1 && path.endsWith(u'/')) {
        path.chop(1);
    }
    if (path == QStringLiteral("/")) {
        return {QStringLiteral("/*")};
    }
    return {path, path + QStringLiteral("/*")};
}
