/*
 * Sends two mails with the runtime's own PHP and reads them back through list_caught_mail and
 * read_caught_mail. The PHP process gets the runtime's environment, ini file and sendmail command,
 * so the mails land in the folder that php_mail_dir names. Nothing here is built on Windows.
 */
#include "logs/caught_mail.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "php/php_runtime.h"
#include "support/qstring_printer.h"
#include "support/require_runtime.h"
#include "support/temp_app_dir.h"

namespace {

#ifndef Q_OS_WIN
// What the runtime's PHP really hands the catcher, read back as the mail tab shows it: plain mail() and
// mb_send_mail(), which encodes the subject as an encoded word and the body as base64.
TEST(CaughtMailReal, MailSentByPhpIsListedAndReadWithItsHeadersAndBody) {
    TempAppDir app(TempAppDir::Runtime::Provisioned);
    REQUIRE_RUNTIME(app);
    const AppLayout& layout = app.layout();
    // The listing is newest first, so the second between the two sends settles which mail is
    // entries[0] and which is entries[1].
    const QString script =
        "var_export(mail('kunde@example.org', 'Bestellung 42', \"Guten Tag,\\nIhre Bestellung.\", "
        "'From: shop@example.org'));"
        "sleep(1);"
        "mb_language('uni'); mb_internal_encoding('UTF-8');"
        "var_export(mb_send_mail('büro@example.org', 'Grüße aus Köln', 'Schöne Grüße', "
        "'From: shop@example.org'));";
    QProcess php;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QMap<QString, QString> runtime = php_runtime_environment();
    // insert replaces a variable of the same name, so the runtime's values win over the inherited
    // ones.
    for (auto it = runtime.begin(); it != runtime.end(); ++it) {
        environment.insert(it.key(), it.value());
    }
    php.setProcessEnvironment(environment);
    php.start(layout.PHP_EXE, {"-c", QFileInfo(layout.PHP_INI).absoluteFilePath(), "-d",
                               "sendmail_path=" + php_sendmail_path(layout), "-r", script});
    ASSERT_TRUE(php.waitForFinished(60000));
    // var_export prints no line break, so two successful sends give exactly "truetrue".
    ASSERT_EQ(php.readAllStandardOutput(), "truetrue") << php.readAllStandardError().toStdString();

    const QList<CaughtMailEntry> entries = list_caught_mail(php_mail_dir(layout));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1].to, QStringLiteral("kunde@example.org"));
    EXPECT_EQ(entries[1].from, QStringLiteral("shop@example.org"));
    EXPECT_EQ(entries[1].subject, QStringLiteral("Bestellung 42"));
    EXPECT_LE(qAbs(entries[1].received.secsTo(QDateTime::currentDateTime())), 120);
    // The script's text has no final line break, but the caught body ends with one.
    EXPECT_EQ(read_caught_mail(entries[1].path).body, QStringLiteral("Guten Tag,\nIhre Bestellung.\n"));

    EXPECT_EQ(entries[0].subject, QStringLiteral("Grüße aus Köln"));
    const CaughtMail encoded = read_caught_mail(entries[0].path);
    EXPECT_TRUE(encoded.problem.isEmpty()) << encoded.problem.toStdString();
    // Trimmed, so that line ends around the decoded text do not matter.
    EXPECT_EQ(encoded.body.trimmed(), QStringLiteral("Schöne Grüße"));
}
#endif

}  // namespace
