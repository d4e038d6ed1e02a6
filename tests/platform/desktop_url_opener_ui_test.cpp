/*
 * Opens addresses through a scripted xdg-open and checks what the user gets to see. The fixture
 * points PATH at a temporary folder, the script writes its first argument into a file there and
 * ends with a chosen exit code, and a recording UI collects the message boxes. The opener returns
 * before the handler ends, so failures of a running handler arrive later through the event loop. A
 * missing handler is reported within the call itself.
 */
#include "platform/ui/desktop_url_opener.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "support/qstring_printer.h"
#include "support/recording_ui.h"

#ifndef Q_OS_WIN
namespace {

// xdg-open as the test scripts it: the only program on PATH, noting the address it was given.
class DesktopUrlOpenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bin.isValid());
        old_path = qgetenv("PATH");
        // PATH is replaced, not extended, so an xdg-open installed on the machine cannot be found
        // in its place.
        qputenv("PATH", QFile::encodeName(bin.path()));
    }
    void TearDown() override { qputenv("PATH", old_path); }

    void script_xdg_open(int exit_code) {
        QFile script(bin.path() + "/xdg-open");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1/given'\nexit %2\n")
                         .arg(bin.path())
                         .arg(exit_code)
                         .toUtf8());
        // Closed before it is run: the content must be on disk, and Linux refuses to execute a
        // file that is still open for writing.
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    // Empty as long as the script has not written its file, which lets a test wait for the handler
    // to have run.
    QString given() const {
        QFile file(bin.path() + "/given");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir bin;
    QByteArray old_path;
    RecordingUi ui;
    // Holds on to ui, which therefore has to be declared first: members are built in this order
    // and destroyed in reverse.
    DesktopUrlOpener opener{ui};
};

TEST_F(DesktopUrlOpenerTest, AHandlerThatFindsNoBrowserIsReportedWithTheAddressToCopy) {
    script_xdg_open(3);
    // Emptied first, so the address found there at the end can only have been put there during the
    // test.
    QGuiApplication::clipboard()->clear();
    opener.open_url(QStringLiteral("http://127.0.0.1:8085"));
    EXPECT_TRUE(ui.boxes.isEmpty()) << "the window does not wait for the handler";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.boxes.isEmpty(); }, 10000));
    EXPECT_EQ(given(), QStringLiteral("http://127.0.0.1:8085"));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_EQ(ui.boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(ui.boxes[0].title, QStringLiteral("Öffnen fehlgeschlagen"));
    EXPECT_EQ(
        ui.boxes[0].text,
        QStringLiteral("http://127.0.0.1:8085 konnte nicht geöffnet werden: Auf diesem System ist kein "
                       "Programm dafür eingerichtet (xdg-open, Exit-Code 3).\n\nDie Adresse steht in der "
                       "Zwischenablage:\nhttp://127.0.0.1:8085"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("http://127.0.0.1:8085"));
}

TEST_F(DesktopUrlOpenerTest, AFileIsReportedByItsPath) {
    // Exit code 4 leads to another text than 3: a program for the file exists but did not manage
    // to open it.
    script_xdg_open(4);
    const QString log = bin.path() + "/Shop-fcgi.log";
    opener.open_url(QUrl::fromLocalFile(log).toString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.boxes.isEmpty(); }, 10000));
    EXPECT_TRUE(ui.boxes[0].text.startsWith(log + " konnte nicht geöffnet werden: Das Programm dafür"))
        << ui.boxes[0].text.toStdString();
    EXPECT_TRUE(ui.boxes[0].text.endsWith("Der Pfad steht in der Zwischenablage:\n" + log));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), log);
}

TEST_F(DesktopUrlOpenerTest, AHandlerThatSucceedsShowsNothing) {
    script_xdg_open(0);
    opener.open_url(QStringLiteral("http://127.0.0.1:8085"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !given().isEmpty(); }, 10000));
    // The handler has written its file but may not have exited yet; the extra 200 ms give a
    // wrongly shown box time to appear.
    QTest::qWait(200);
    EXPECT_TRUE(ui.boxes.isEmpty());
}

TEST_F(DesktopUrlOpenerTest, WithoutXdgOpenTheBoxComesAtOnce) {
    // No script was written, so the folder on PATH is empty and the failed start is known before
    // open_url returns. Hence no waiting here.
    opener.open_url(QStringLiteral("http://127.0.0.1:8085"));
    ASSERT_EQ(ui.boxes.size(), 1);
    EXPECT_TRUE(ui.boxes[0].text.contains(QStringLiteral("xdg-open wurde nicht gefunden")))
        << ui.boxes[0].text.toStdString();
}

}  // namespace
#endif
