/*
 * Checks that an uncaught PHP error and an explicit error_log() call both reach the PHP log of the
 * instance that served them. One script calls an undefined function and must answer 500, the other
 * logs a note and must answer 200; the log is read only after both replies.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "instances/safe_name.h"
#include "instances/serving_stack.h"
#include "platform/atomic_text_file.h"

namespace {

using PhpErrorLogReal = ServingStack;

TEST_F(PhpErrorLogReal, FatalErrorsAndErrorLogCallsLandInTheInstancesPhpLog) {
    const QString www = app.path() + "/instances/anwendung/www";
    write_file_atomically(www + "/kaputt.php", "<?php\nnicht_vorhandene_funktion();\n");
    write_file_atomically(www + "/notiz.php", "<?php\nerror_log('Notiz aus dem Skript');\necho 'ok';\n");
    const int index = add_instance(QStringLiteral("Mein Shop"));
    start_instance(index);

    EXPECT_EQ(http_get(url(index, QStringLiteral("/kaputt.php"))).status, 500);
    const HttpReply note = http_get(url(index, QStringLiteral("/notiz.php")));
    EXPECT_EQ(note.status, 200) << note.error.toStdString();

    // Named after the instance as its worker log is; the file is written by PHP itself.
    const QString log_path = instance_php_log_path(app.layout(), QStringLiteral("Mein Shop"));
    EXPECT_EQ(log_path, app.layout().LOG_DIR + "/Mein_Shop-php.log");
    // Declared outside the wait so that the last text read remains for the failure output and for
    // the check of the fatal error.
    QString log;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            log = read_text(log_path);
            return log.contains("Notiz aus dem Skript");
        },
        5000))
        << log.toStdString();
    EXPECT_TRUE(log.contains("Call to undefined function nicht_vorhandene_funktion()")) << log.toStdString();
}

}  // namespace
