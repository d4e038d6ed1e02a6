/*
 * Sets one environment variable on Windows and does nothing elsewhere.
 */
#include "platform/regex_engine.h"

#include <QByteArray>
#include <QtGlobal>

void use_interpreted_regular_expressions() {
#ifdef Q_OS_WIN
    qputenv("QT_ENABLE_REGEXP_JIT", QByteArray("0"));
#endif
}
