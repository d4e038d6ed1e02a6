/*
 * Runs a callback and turns whatever it throws into a warning in the debug output.
 */
#include "platform/guarded_call.h"

#include <QDebug>
#include <exception>

#include "platform/app_error.h"

void run_guarded(const QString& what, const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        qWarning().noquote() << what << QStringLiteral("abgebrochen:") << error_message(error);
    } catch (...) {
        // Something not derived from std::exception offers no message to read, so only the name is
        // noted.
        qWarning().noquote() << what << QStringLiteral("abgebrochen.");
    }
}
