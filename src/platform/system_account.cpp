/*
 * Fills in the effective user and group on Unix; on Windows the defaults stay, so is_root() is
 * false there.
 */
#include "platform/system_account.h"

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

SystemAccount current_system_account() {
    SystemAccount account;
#ifndef Q_OS_WIN
    account.uid = ::geteuid();
    account.gid = ::getegid();
    const passwd* entry = ::getpwuid(::geteuid());
    account.name = entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString::number(account.uid);
#endif
    return account;
}
