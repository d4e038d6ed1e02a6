#include "php/php_runtime.h"

QString php_sendmail_path(const AppLayout&) {
    return {};
}
