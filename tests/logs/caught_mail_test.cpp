/*
 * Checks how raw mail bytes become headers, body and an optional problem text, and how a folder of
 * such files becomes a list. The parser tests pass bytes straight to parse_mail; the folder tests
 * write files into a temporary directory and go through list_caught_mail and read_caught_mail.
 * Broken input is expected to yield readable text plus a hint in problem, which stays empty for a
 * mail that parses well.
 */
#include "logs/caught_mail.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/qstring_printer.h"

// Beside MailHeader, so GoogleTest finds it for failure messages.
inline void PrintTo(const MailHeader& header, std::ostream* out) {
    *out << header.name.toStdString() << ": " << header.value.toStdString();
}

namespace {

// What PHP's mail() hands the catcher: To and Subject first, then the extra headers, a blank line, the body.
const QByteArray PHP_MAIL =
    "To: kunde@example.test\n"
    "Subject: =?UTF-8?B?QmVzdGVsbHVuZyBlaW5nZWdhbmdlbg==?=\n"
    "From: Shop <shop@example.test>\n"
    "X-Long: first part\n"
    "\tsecond part\n"
    "   third part\n"
    "\n"
    "Hallo,\n"
    "\n"
    "danke.\n";

// The tab and the three spaces that open the continuation lines each shrink to one space in the
// joined value. The body starts after the first blank line, and the later blank line belongs to
// it.
TEST(CaughtMailTest, HeadersInOrderWithContinuationsJoinedAndTheBody) {
    const CaughtMail mail = parse_mail(PHP_MAIL);
    EXPECT_EQ(mail.headers, (QList<MailHeader>{{"To", "kunde@example.test"},
                                               {"Subject", "Bestellung eingegangen"},
                                               {"From", "Shop <shop@example.test>"},
                                               {"X-Long", "first part second part third part"}}));
    EXPECT_EQ(mail.body, QStringLiteral("Hallo,\n\ndanke.\n"));
    EXPECT_TRUE(mail.problem.isEmpty());
    // Header names are looked up without regard to case. An absent header gives an empty value,
    // and as QString compares null and empty as equal, this does not tell the two apart.
    EXPECT_EQ(mail.header(QStringLiteral("subject")), QStringLiteral("Bestellung eingegangen"));
    EXPECT_EQ(mail.header(QStringLiteral("Cc")), QString());
}

TEST(CaughtMailTest, CrLfLinesAndEncodedBodies) {
    struct Case {
        const char* what;
        QByteArray raw;
        QString subject;
        QString body;
    };
    // White space between two adjacent encoded words is dropped, hence "ausKöln", while the
    // underscore inside the first word is a space. The "=" at a line end in quoted-printable joins
    // "langer " and "Satz". The multipart case declares base64 on the outer mail, yet its body
    // must come through undecoded. A mail that ends after its headers, without a blank line, is no
    // problem and has an empty body.
    const QList<Case> cases = {
        {"CR LF line ends", "Subject: Test\r\n\r\nZeile 1\r\nZeile 2\r\n", "Test", "Zeile 1\nZeile 2\n"},
        {"quoted-printable words, adjacent words joined, Latin-1",
         "Subject: =?ISO-8859-1?Q?Gr=FC=DFe_aus?= =?UTF-8?Q?K=C3=B6ln?=\n"
         "Content-Type: text/plain; charset=ISO-8859-1\n"
         "Content-Transfer-Encoding: quoted-printable\n\n"
         "Gr=FC=DFe, ein sehr langer =\nSatz\n",
         "Grüße ausKöln", "Grüße, ein sehr langer Satz\n"},
        {"base64 body in UTF-8", "Subject: x\nContent-Transfer-Encoding: base64\n\nw5xiZXJzaWNodA==\n", "x",
         "Übersicht"},
        {"unknown charset stays as written", "Subject: =?x-unknown?B?QUJD?=\n\nText",
         "=?x-unknown?B?QUJD?=", "Text"},
        // An HTML mail is text to read, never rendered.
        {"HTML body", "Subject: h\nContent-Type: text/html; charset=UTF-8\n\n<p>Hallo <b>Welt</b></p>\n", "h",
         "<p>Hallo <b>Welt</b></p>\n"},
        {"several parts as written",
         "Subject: m\nContent-Type: multipart/alternative; boundary=\"b\"\nContent-Transfer-Encoding: "
         "base64\n\n"
         "--b\nContent-Type: text/plain\n\nText\n--b--\n",
         "m", "--b\nContent-Type: text/plain\n\nText\n--b--\n"},
        {"headers only", "Subject: leer\n", "leer", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CaughtMail mail = parse_mail(c.raw);
        EXPECT_EQ(mail.header(QStringLiteral("Subject")), c.subject);
        EXPECT_EQ(mail.body, c.body);
        EXPECT_TRUE(mail.problem.isEmpty()) << mail.problem.toStdString();
    }
}

// Text that cannot be read as headers is moved into the body instead of being dropped, and problem
// says why.
TEST(CaughtMailTest, ABrokenFileIsShownAsTextWithAHint) {
    const CaughtMail empty = parse_mail("");
    EXPECT_EQ(empty.problem, QStringLiteral("Die Datei ist leer."));

    const CaughtMail no_headers = parse_mail("\x01\x02 keine Mail\nzweite Zeile\n");
    EXPECT_TRUE(no_headers.headers.isEmpty());
    EXPECT_EQ(no_headers.body, QStringLiteral("\x01\x02 keine Mail\nzweite Zeile\n"));
    EXPECT_TRUE(no_headers.problem.contains(QStringLiteral("unverändert als Text")));

    // A continuation before any header is no header either.
    EXPECT_FALSE(parse_mail(" eingerückt\n\nText").problem.isEmpty());

    const CaughtMail cut_head = parse_mail("To: a@example.test\nSubject: s\nkein Kopf\n\nText\n");
    EXPECT_EQ(cut_head.headers.size(), 2);
    EXPECT_EQ(cut_head.body, QStringLiteral("kein Kopf\n\nText\n"));
    EXPECT_TRUE(cut_head.problem.contains(QStringLiteral("Zeile 3"))) << cut_head.problem.toStdString();
}

class CaughtMailFolderTest : public ::testing::Test {
  protected:
    // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
    // line. The file is closed when the helper returns, so the bytes are on disk before a test
    // reads them.
    void write(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QTemporaryDir dir;
};

// Five files give three entries: the hidden .part file, which stands for a mail still being
// written, and the .txt file are left out, while the empty .eml is listed although it has no
// headers.
TEST_F(CaughtMailFolderTest, TheListIsNewestFirstWithoutFilesBeingWritten) {
    write(QStringLiteral("2026-12-21_101500_aaaa0001.eml"), PHP_MAIL);
    write(QStringLiteral("2026-12-21_111500_aaaa0002.eml"), "To: b@example.test\nSubject: Zweite\n\nText");
    write(QStringLiteral(".2026-12-21_121500_aaaa0003.eml.part"), "To: c@example.test\n\n");
    write(QStringLiteral("notiz.txt"), "kein Mail");
    write(QStringLiteral("kaputt.eml"), "");

    const QList<CaughtMailEntry> entries = list_caught_mail(dir.path());
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(QFileInfo(entries[0].path).fileName(), QStringLiteral("kaputt.eml"));  // sorts after digits
    EXPECT_EQ(entries[1].subject, QStringLiteral("Zweite"));
    // The time comes from the file name, 2026-12-21_111500, and is taken as local time. The mail
    // itself carries no Date header.
    EXPECT_EQ(entries[1].received, QDateTime(QDate(2026, 12, 21), QTime(11, 15, 0)));
    EXPECT_EQ(entries[2].from, QStringLiteral("Shop <shop@example.test>"));
    EXPECT_EQ(entries[2].to, QStringLiteral("kunde@example.test"));
    EXPECT_EQ(entries[2].subject, QStringLiteral("Bestellung eingegangen"));
    // A name without the catcher's time takes the file's.
    EXPECT_EQ(entries[0].received, QFileInfo(entries[0].path).lastModified());

    // A folder that does not exist gives an empty list, the same as a folder without mail.
    EXPECT_TRUE(list_caught_mail(dir.filePath(QStringLiteral("fehlt"))).isEmpty());
}

TEST_F(CaughtMailFolderTest, AMessageLargerThanTheReadBoundIsCutAndSaysSo) {
    write(QStringLiteral("gross.eml"), "Subject: gross\n\n" + QByteArray(MAIL_READ_BYTES * 2, 'x'));
    const CaughtMail mail = read_caught_mail(dir.filePath(QStringLiteral("gross.eml")));
    EXPECT_EQ(mail.header(QStringLiteral("Subject")), QStringLiteral("gross"));
    // The bound covers the whole file and not just the body: "Subject: gross" is 14 bytes and the
    // two line breaks make 16, so that much less is left for the body. The body is plain ASCII,
    // one character for one byte.
    EXPECT_EQ(mail.body.size(), MAIL_READ_BYTES - 16);
    EXPECT_TRUE(mail.problem.contains(QStringLiteral("1 MiB")));

    // A file that is gone by the time it is read is reported through problem too.
    const CaughtMail gone = read_caught_mail(dir.filePath(QStringLiteral("fehlt.eml")));
    EXPECT_TRUE(gone.problem.contains(QStringLiteral("konnte nicht gelesen werden")));
}

}  // namespace
