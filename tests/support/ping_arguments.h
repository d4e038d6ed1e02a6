#pragma once

#include <QString>
#include <QStringList>

// One request with a wait of 1.5 s, the option that names the source address, and the line of an echo
// reply, as each system's ping spells them.
#ifdef Q_OS_WIN
inline const QStringList PING_ONE_SHORT_REQUEST = {"-n", "1", "-w", "1500"};
inline const QString PING_SOURCE_OPTION = QStringLiteral("-S");
inline const QString PING_REPLY = QStringLiteral("Antwort von 127.0.0.1: Bytes=32 Zeit<1ms TTL=64");
#else
inline const QStringList PING_ONE_SHORT_REQUEST = {"-c", "1", "-W", "1.5"};
inline const QString PING_SOURCE_OPTION = QStringLiteral("-I");
inline const QString PING_REPLY = QStringLiteral("64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.05 ms");
#endif
