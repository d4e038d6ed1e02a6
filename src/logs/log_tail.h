#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

class QFile;

// Follows the end of a log file without ever reading more than a bound of it: the first read takes the
// last bound bytes, later reads take what was appended since. A file that became shorter, or whose bytes
// before the read position changed (replaced by another file), is read from its end again. Growth larger
// than the bound between two reads is treated the same way, so one read never exceeds the bound. Text is
// UTF-8; a character split across two reads arrives whole with the second.
class LogTail {
  public:
    static constexpr qint64 DEFAULT_BOUND = 256 * 1024;

    struct Update {
        enum class Kind {
            Unchanged,  // nothing new
            Appended,   // text follows what was shown
            Restarted,  // text replaces what was shown
            Missing,    // the file is gone or cannot be read; reported once, then Unchanged
        };
        Kind kind = Kind::Unchanged;
        QString text;
        // Restarted only: the file holds more than the bound, so text begins at a line inside it.
        bool cut = false;
    };

    explicit LogTail(QString path, qint64 bound = DEFAULT_BOUND);

    Update poll();

    const QString& path() const { return path_; }
    qint64 bound() const { return bound_; }

  private:
    Update restart_at_end(QFile& file, qint64 size);
    bool still_same_file(QFile& file, qint64 size);
    QString decode(const QByteArray& bytes);

    QString path_;
    qint64 bound_;
    // Where the next read starts; -1 before the first read and after the file went missing.
    qint64 offset_ = -1;
    bool missing_reported_ = false;
    // The last bytes before offset_, to tell an appended file from one replaced by another.
    QByteArray fingerprint_;
    QStringDecoder decoder_{QStringDecoder::Utf8};
};
