#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// A message as the mail catcher keeps it (scripts/mail-catcher.php): the header lines PHP's mail() wrote,
// a blank line, the body. Only read, never rendered: an HTML body is shown as its text.
struct MailHeader {
    QString name;
    QString value;  // continuation lines joined, encoded words (=?charset?B|Q?...?=) decoded

    bool operator==(const MailHeader&) const = default;
};

struct CaughtMail {
    QList<MailHeader> headers;  // in file order
    // A message of one part with its transfer encoding (base64, quoted-printable) undone and decoded
    // with its charset; a message of several parts as written.
    QString body;
    // German, for the user: what was wrong with the file; empty when nothing was.
    QString problem;

    // The first header of that name, compared without regard to case; empty when there is none.
    QString header(const QString& name) const;
};

CaughtMail parse_mail(const QByteArray& raw);

// One line of the list of caught mail.
struct CaughtMailEntry {
    QString path;
    QDateTime received;  // from the catcher's file name, else the file's modification time
    QString from;
    QString to;
    QString subject;
};

// The catcher's files in folder (*.eml; the hidden files it is still writing are left out), newest first.
// Reads only the first MAIL_HEAD_BYTES of each. A missing folder gives an empty list.
QList<CaughtMailEntry> list_caught_mail(const QString& folder);

// The message in path, at most MAIL_READ_BYTES of it; a longer one is cut and says so in problem.
CaughtMail read_caught_mail(const QString& path);

inline constexpr qint64 MAIL_HEAD_BYTES = 64 * 1024;
inline constexpr qint64 MAIL_READ_BYTES = 1024 * 1024;
