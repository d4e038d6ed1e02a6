#include "database/create_db_user.h"

// Until the provisioning work is wired in, the subcommand reports failure rather than pretend success.
int run_create_db_user(const AppLayout&, const CreateDbUserOptions&) {
    return 2;
}
