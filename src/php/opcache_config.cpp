/*
 * Keeps one marked block of OPcache settings at the end of php.ini. The file's bytes are read,
 * earlier blocks are cut out, remaining lines that load OPcache are commented out, and a new block
 * is appended before the whole file is written back. Running this on its own output with the same
 * paths gives the same bytes, so it can be repeated at will.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include "php/opcache.h"
#include "platform/atomic_text_file.h"
#include "platform/timestamps.h"

namespace {

// A later run finds the block by these tags, so changing one would leave blocks already written in
// place. They are ASCII, which lets them match in the Latin-1 text.
const QString START_TAG = QStringLiteral("; >>> VELTRANE OPCACHE >>>");
const QString END_TAG = QStringLiteral("; <<< VELTRANE OPCACHE <<<");
const QString DISABLED_SUFFIX =
    QStringLiteral("  ; deaktiviert durch Veltrane, um Doppelladung zu vermeiden");

// The text is handled in Latin-1 form so that every byte maps to one character and back unchanged. Only
// ASCII white space counts, since bytes such as 0xA0 are parts of UTF-8 sequences.
bool is_ascii_space(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

QString trimmed_ascii(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && is_ascii_space(text[begin])) {
        ++begin;
    }
    while (end > begin && is_ascii_space(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString chopped_trailing_space(QString text) {
    qsizetype end = text.size();
    while (end > 0 && is_ascii_space(text[end - 1])) {
        --end;
    }
    text.truncate(end);
    return text;
}

// Removes each stretch from a start tag to the nearest end tag after it, with the white space behind it.
// A start tag that meets another start tag (or the end of the file) before any end tag is the remainder
// of a damaged block: only that tag line goes, so the lines after it are not swallowed up to the next
// block's end tag.
QString without_managed_blocks(const QString& text) {
    // For the lines x=1, start, y=2, start, z, end, w=3 the first start meets the second before
    // the end tag, so only its own line goes. The second takes z and the end tag with it, which
    // leaves x=1, an empty line, y=2 and w=3.
    QString result;
    qsizetype pos = 0;
    while (true) {
        const qsizetype start = text.indexOf(START_TAG, pos, Qt::CaseInsensitive);
        if (start < 0) {
            result += text.mid(pos);
            return result;
        }
        result += text.mid(pos, start - pos);
        const qsizetype after_start = start + START_TAG.size();
        const qsizetype end = text.indexOf(END_TAG, after_start, Qt::CaseInsensitive);
        const qsizetype next_start = text.indexOf(START_TAG, after_start, Qt::CaseInsensitive);
        if (end < 0 || (next_start >= 0 && next_start < end)) {
            qsizetype line_end = after_start;
            while (line_end < text.size() && text[line_end] != u'\n' && text[line_end] != u'\r') {
                ++line_end;
            }
            // Stops at the line break, not behind it, so text in front of the tag on the same line
            // is not joined to the next line.
            pos = line_end;
            continue;
        }
        pos = end + END_TAG.size();
        while (pos < text.size() && is_ascii_space(text[pos])) {
            ++pos;
        }
    }
}

// The line has to begin with zend_extension, after white space, and name opcache behind the equals
// sign: zend_extension=php_opcache.dll matches, opcache.enable=1 does not. Lines already commented
// out do not match either, so the suffix is not added twice.
bool loads_opcache(const QString& line) {
    static const QRegularExpression loader(QStringLiteral("^zend_extension[ \\t\\n\\r\\f\\v]*=.*opcache"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QString stripped = trimmed_ascii(line);
    return !stripped.isEmpty() && !stripped.startsWith(u';') && loader.match(stripped).hasMatch();
}

QStringList managed_block(const QString& dll_path, const QString& cache_dir) {
    return {
        START_TAG,
        QStringLiteral("; Automatisch verwaltet vom Veltrane-Network Anwendungsserver."),
        QStringLiteral("zend_extension=\"%1\"").arg(dll_path),
        QString(),
        QStringLiteral("opcache.enable=1"),
        QStringLiteral("opcache.enable_cli=1"),
        QStringLiteral("opcache.memory_consumption=128"),
        QStringLiteral("opcache.interned_strings_buffer=16"),
        QStringLiteral("opcache.max_accelerated_files=20000"),
        QStringLiteral("opcache.max_wasted_percentage=10"),
        QString(),
        QStringLiteral("; Änderungen an PHP-Dateien werden weiterhin automatisch erkannt."),
        QStringLiteral("opcache.validate_timestamps=1"),
        QStringLiteral("opcache.revalidate_freq=2"),
        QString(),
        QStringLiteral("; Zusätzlicher Dateicache für den portablen Windows-Betrieb."),
        QStringLiteral("opcache.file_cache=\"%1\"").arg(cache_dir),
        QStringLiteral("opcache.file_cache_only=0"),
        QStringLiteral("opcache.file_cache_consistency_checks=1"),
        QString(),
        QStringLiteral("; Sinnvolle Produktionswerte für normale WebApps."),
        QStringLiteral("opcache.save_comments=1"),
        QStringLiteral("opcache.enable_file_override=0"),
        END_TAG,
    };
}

}  // namespace

QString normalize_php_ini_path(const QString& path) {
    const QFileInfo info(path);
    QString resolved = info.canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist; the absolute path then takes its
    // place, with links unresolved.
    if (resolved.isEmpty()) {
        resolved = info.absoluteFilePath();
    }
    return resolved.replace(u'\\', u'/');
}

QByteArray php_ini_with_opcache_block(const QByteArray& original, const QString& dll_path,
                                      const QString& cache_dir) {
    // The CR LF pair comes first in the pattern so that it counts as one break; otherwise a
    // Windows file would gain an empty line after each line.
    static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = without_managed_blocks(QString::fromLatin1(original)).split(line_break);
    for (QString& line : lines) {
        if (loads_opcache(line)) {
            line = QStringLiteral("; ") + line + DISABLED_SUFFIX;
        }
    }
    const QString line_end = QString::fromLatin1(LINE_END);
    // Trailing white space is cut before the two line ends are added, so the gap above the block
    // does not grow with each run.
    QByteArray result = chopped_trailing_space(lines.join(line_end)).toLatin1();
    result += (line_end + line_end).toLatin1();
    for (const QString& line : managed_block(dll_path, cache_dir)) {
        // Encoded as UTF-8, unlike the text above: umlauts and other non-ASCII characters are real
        // characters here, not single bytes of the file.
        result += (line + line_end).toUtf8();
    }
    result += line_end.toLatin1();
    return result;
}

OpResult ensure_opcache_config(const AppLayout& layout) {
    try {
        // Has to exist before its path is normalized below, since links are resolved only for
        // existing paths.
        if (!QDir().mkpath(layout.PHP_OPCACHE_DIR)) {
            return OpResult::failure(QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.")
                                         .arg(QDir::toNativeSeparators(layout.PHP_OPCACHE_DIR)));
        }
        // Without a php.ini or the DLL there is nothing to set up, which counts as success and
        // leaves php.ini untouched.
        if (!QFileInfo(layout.PHP_INI).isFile() || !QFileInfo::exists(layout.PHP_OPCACHE_DLL)) {
            return OpResult::success();
        }
        QFile ini(layout.PHP_INI);
        if (!ini.open(QIODevice::ReadOnly)) {
            return OpResult::failure(
                QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(layout.PHP_INI), ini.errorString()));
        }
        const QByteArray original = ini.readAll();
        ini.close();
        write_file_atomically(layout.PHP_INI, php_ini_with_opcache_block(
                                                  original, normalize_php_ini_path(layout.PHP_OPCACHE_DLL),
                                                  normalize_php_ini_path(layout.PHP_OPCACHE_DIR)));
        return OpResult::success();
    } catch (const AppError& error) {
        return OpResult::failure(error.message());
    }
}
