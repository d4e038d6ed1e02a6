/*
 * Checks a PHP worker count against its limits and words the German message.
 */
#include "instances/worker_count.h"

QString worker_count_problem(int count) {
    if (count >= 1 && count <= MAX_PHP_WORKERS) {
        return {};
    }
    return QStringLiteral("Die Zahl der PHP-Worker muss eine ganze Zahl von 1 bis %1 sein.")
        .arg(MAX_PHP_WORKERS);
}
