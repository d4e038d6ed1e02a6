#include "logs/log_tail.h"

#include <QFile>
#include <utility>

namespace {

constexpr qsizetype FINGERPRINT_BYTES = 64;

}  // namespace

LogTail::LogTail(QString path, qint64 bound) : path_(std::move(path)), bound_(bound) {}

LogTail::Update LogTail::poll() {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        offset_ = -1;
        if (missing_reported_) {
            return {};
        }
        missing_reported_ = true;
        return {Update::Kind::Missing, {}, false};
    }
    missing_reported_ = false;
    const qint64 size = file.size();
    if (offset_ < 0 || !still_same_file(file, size) || size - offset_ > bound_) {
        return restart_at_end(file, size);
    }
    if (size == offset_ || !file.seek(offset_)) {
        return {};
    }
    const QByteArray appended = file.read(size - offset_);
    offset_ += appended.size();
    fingerprint_ = (fingerprint_ + appended).right(FINGERPRINT_BYTES);
    if (appended.isEmpty()) {
        return {};
    }
    return {Update::Kind::Appended, decode(appended), false};
}

bool LogTail::still_same_file(QFile& file, qint64 size) {
    if (size < offset_) {
        return false;
    }
    return file.seek(offset_ - fingerprint_.size()) && file.read(fingerprint_.size()) == fingerprint_;
}

LogTail::Update LogTail::restart_at_end(QFile& file, qint64 size) {
    const qint64 start = qMax<qint64>(0, size - bound_);
    // One byte before the bound tells whether it falls at the start of a line.
    const qint64 read_from = qMax<qint64>(0, start - 1);
    QByteArray bytes;
    if (file.seek(read_from)) {
        bytes = file.read(size - read_from);
    }
    offset_ = read_from + bytes.size();
    fingerprint_ = bytes.right(FINGERPRINT_BYTES);
    decoder_.resetState();
    const bool cut = start > 0;
    if (cut) {
        // The view begins with the first whole line after the bound, never inside a line or a character.
        const qsizetype line_end = bytes.indexOf('\n');
        if (line_end >= 0) {
            bytes.remove(0, line_end + 1);
        }
    }
    return {Update::Kind::Restarted, decode(bytes), cut};
}

QString LogTail::decode(const QByteArray& bytes) {
    QString text = decoder_.decode(bytes);
    // Logs written on Windows end their lines with CR LF; the view shows one line break.
    text.remove(u'\r');
    return text;
}
