/*
 * Looks up the effective account; the entry from getpwuid() lies in static storage, so its name is
 * copied at once.
 */
#include <pwd.h>
#include <unistd.h>

#include "platform/system_account.h"

SystemAccount current_system_account() {
    SystemAccount account;
    account.uid = ::geteuid();
    account.gid = ::getegid();
    const passwd* entry = ::getpwuid(::geteuid());
    account.name = entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString::number(account.uid);
    return account;
}
