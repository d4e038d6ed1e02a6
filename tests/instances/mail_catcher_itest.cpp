/*
 * Requests a page that calls mail() through a started instance and checks what becomes of the
 * message. The page prints the result with var_export, so the reply body is the text true or
 * false. In the first case each request must leave its own .eml file in the folder from
 * php_mail_dir; in the second a plain file occupies that path and mail() must report failure.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "instances/serving_stack.h"
#include "php/php_runtime.h"
#include "platform/atomic_text_file.h"

namespace {

using MailCatcherReal = ServingStack;

#ifndef Q_OS_WIN
TEST_F(MailCatcherReal, MailFromAPageIsKeptAsAFileWithHeadersAndBody) {
    write_file_atomically(app.path() + "/instances/anwendung/www/senden.php",
                          "<?php var_export(mail('kunde@example.org', 'Bestellung 42', \"Guten Tag,\\nIhre "
                          "Bestellung ist unterwegs.\", 'From: shop@example.org'));\n");
    const int index = add_instance("Shop");
    start_instance(index);

    const HttpReply first = http_get(url(index, "/senden.php"));
    // The same page again: two identical messages must give two files, so the second may not
    // overwrite the first.
    const HttpReply second = http_get(url(index, "/senden.php"));

    EXPECT_EQ(first.body, "true");
    EXPECT_EQ(second.body, "true");
    const QDir mail(php_mail_dir(app.layout()));
    const QStringList files = mail.entryList({"*.eml"}, QDir::Files, QDir::Name);
    // An assertion that ends the test, because files[0] is read next and would be out of range in
    // an empty list.
    ASSERT_EQ(files.size(), 2) << mail.entryList(QDir::AllEntries | QDir::Hidden).join(' ').toStdString();
    // Kept as PHP hands it over; PHP ends header lines with CR LF.
    const QString message = read_text(mail.filePath(files[0])).replace("\r\n", "\n");
    EXPECT_TRUE(message.startsWith("To: kunde@example.org\n")) << message.toStdString();
    EXPECT_TRUE(message.contains("\nSubject: Bestellung 42\n")) << message.toStdString();
    EXPECT_TRUE(message.contains("\nFrom: shop@example.org\n")) << message.toStdString();
    EXPECT_TRUE(message.contains("\n\nGuten Tag,\nIhre Bestellung ist unterwegs.")) << message.toStdString();
    EXPECT_FALSE(read_text(app.layout().LOG_DIR + "/Shop-fcgi.log").contains("sendmail"));
}

TEST_F(MailCatcherReal, MailThatCannotBeKeptIsReportedAsNotSent) {
    write_file_atomically(app.path() + "/instances/anwendung/www/senden.php",
                          "<?php var_export(mail('kunde@example.org', 'Test', 'Text'));\n");
    // A file where the mail folder belongs.
    write_file_atomically(php_mail_dir(app.layout()), "kein Ordner");
    const int index = add_instance("Shop");
    start_instance(index);

    EXPECT_EQ(http_get(url(index, "/senden.php")).body, "false");
}
#endif

}  // namespace
