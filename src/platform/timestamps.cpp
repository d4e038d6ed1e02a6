/*
 * Both functions read the clock at each call, to the whole second.
 */
#include "platform/timestamps.h"

#include <QDateTime>

QString log_timestamp() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString status_time() { return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")); }
