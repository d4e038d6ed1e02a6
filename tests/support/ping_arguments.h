#pragma once

#include <QString>
#include <QStringList>

// One request with a wait of 1.5 s, and the option that names the source address, as each system's ping
// spells them.
#ifdef Q_OS_WIN
inline const QStringList PING_ONE_SHORT_REQUEST = {"-n", "1", "-w", "1500"};
inline const QString PING_SOURCE_OPTION = QStringLiteral("-S");
#else
inline const QStringList PING_ONE_SHORT_REQUEST = {"-c", "1", "-W", "1.5"};
inline const QString PING_SOURCE_OPTION = QStringLiteral("-I");
#endif
