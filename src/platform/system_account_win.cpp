/*
 * Returns the defaults: uid and gid -1, an empty name.
 */
#include "platform/system_account.h"

SystemAccount current_system_account() {
    return {};
}
