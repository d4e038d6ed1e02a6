/*
 * Converts between the paths stored in the settings and absolute paths, with the application
 * folder as the reference point. Relative input and paths about to be stored go through
 * resolve_physically, which follows symbolic links step by step, so that two spellings of one
 * place compare equal in path_below.
 */
#include "settings/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity PATH_CASE = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity PATH_CASE = Qt::CaseSensitive;
#endif

// The root of an absolute path in '/' form: "/", "C:/" or "//server/share/".
qsizetype root_length(const QString& path) {
    // For "//server/share/www" the slashes at 8 and 14 end the server and the share, so the root
    // is 15 characters long; without a slash after the share the whole path is the root.
    if (path.startsWith(QStringLiteral("//"))) {
        const qsizetype share = path.indexOf(QLatin1Char('/'), 2);
        const qsizetype end = share < 0 ? -1 : path.indexOf(QLatin1Char('/'), share + 1);
        return end < 0 ? path.size() : end + 1;
    }
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':')) {
        return path.size() >= 3 ? 3 : 2;
    }
    return path.startsWith(QLatin1Char('/')) ? 1 : 0;
}

}  // namespace

QString resolve_physically(const QString& absolute_path) {
    const QString path = QDir::fromNativeSeparators(absolute_path);
    const qsizetype root_size = root_length(path);
    QString root = path.left(root_size);
    if (!root.endsWith(QLatin1Char('/'))) {
        root += QLatin1Char('/');
    }
    QString current = root;
    for (const QString& step : path.mid(root_size).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (step == QLatin1String(".")) {
            continue;
        }
        if (step == QLatin1String("..")) {
            if (current.size() > root.size()) {
                // Existing links in current are already replaced, so its textual parent is the
                // real one: a step linked to /data/web and followed by ".." gives /data.
                current = QFileInfo(current).path();
            }
            continue;
        }
        const QString candidate =
            current.endsWith(QLatin1Char('/')) ? current + step : current + QLatin1Char('/') + step;
        const QString canonical = QFileInfo(candidate).canonicalFilePath();
        current = canonical.isEmpty() ? candidate : canonical;
    }
    return current;
}

Qt::CaseSensitivity path_case() {
    return PATH_CASE;
}

std::optional<QString> path_below(const QString& base, const QString& path, Qt::CaseSensitivity cs) {
    if (path.compare(base, cs) == 0) {
        return QStringLiteral(".");
    }
    // The closing slash keeps "/srv/app2" from counting as lying below "/srv/app".
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    if (!path.startsWith(prefix, cs) || path.size() == prefix.size()) {
        return std::nullopt;
    }
    return path.mid(prefix.size());
}

QString resolve_app_path(const AppLayout& layout, const QString& path_value) {
    if (path_value.isEmpty()) {
        return layout.BASE_DIR;
    }
    if (QDir::isAbsolutePath(path_value)) {
        return path_value;
    }
    return resolve_physically(layout.BASE_DIR + QLatin1Char('/') + path_value);
}

QString make_relative_to_app(const AppLayout& layout, const QString& path_value) {
    const QString absolute =
        path_value.isEmpty() ? QDir::currentPath() : QFileInfo(path_value).absoluteFilePath();
    const QString resolved = resolve_physically(absolute);
    // The base is resolved as well: if it were reached through a link, its unresolved form would
    // not be a prefix of the resolved path.
    const std::optional<QString> inside =
        path_below(resolve_physically(layout.BASE_DIR), resolved, PATH_CASE);
    return QDir::toNativeSeparators(inside ? *inside : resolved);
}
