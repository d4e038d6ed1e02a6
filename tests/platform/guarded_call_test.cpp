/*
 * Runs work that throws, or does not, through run_guarded and compares the warnings it leaves in
 * Qt's log. warnings_of swaps in a message handler for the length of one call and hands back what
 * it collected.
 */
#include "platform/guarded_call.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <stdexcept>

#include "platform/app_error.h"
#include "support/qstring_printer.h"

namespace {

// Global because Qt takes a plain function pointer as message handler, which cannot capture a
// local list.
QStringList g_warnings;

void record_warning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) {
        g_warnings.append(text);
    }
}

// The debug output of one guarded call.
QStringList warnings_of(const std::function<void()>& work) {
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(record_warning);
    run_guarded(QStringLiteral("poll_processes pools"), work);
    // Reached after throwing work as well, since run_guarded lets no exception out; later tests
    // then log as before.
    qInstallMessageHandler(previous);
    return g_warnings;
}

TEST(RunGuarded, KeepsEveryKindOfErrorInsideAndNamesTheStep) {
    const struct {
        const char* name;
        std::function<void()> work;
        QString warning;
    } cases[] = {
        {"AppError", [] { throw AppError(QStringLiteral("Port belegt.")); },
         QStringLiteral("poll_processes pools abgebrochen: Port belegt.")},
        {"StdException", [] { throw std::runtime_error("bad"); },
         QStringLiteral("poll_processes pools abgebrochen: bad")},
        {"Other", [] { throw 7; }, QStringLiteral("poll_processes pools abgebrochen.")},
    };
    // The step's name comes first, then the error's own text if it has one. The thrown 7 carries
    // none, so its line ends after "abgebrochen" with a full stop and no colon.
    for (const auto& c : cases) {
        EXPECT_EQ(warnings_of(c.work), QStringList{c.warning}) << c.name;
    }
}

TEST(RunGuarded, RunsTheWorkAndIsSilentWhenItSucceeds) {
    bool ran = false;
    EXPECT_TRUE(warnings_of([&ran] { ran = true; }).isEmpty());
    // An empty list alone would also result if the work had been skipped.
    EXPECT_TRUE(ran);
}

}  // namespace
