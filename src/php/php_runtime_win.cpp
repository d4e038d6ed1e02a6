/*
 * Gives empty answers on Windows: neither a sendmail command nor socket arguments for PHP.
 */
#include "php/php_runtime.h"

QString php_sendmail_path(const AppLayout&) {
    return {};
}

QStringList php_database_socket_arguments(const AppLayout&) {
    return {};
}
