#pragma once

#include <QString>

// The lines of a php_fastcgi block that deal requests to the workers, as this platform's Caddyfile has
// them, each after the indent.
inline QString caddy_balancing_text(const QString& indent) {
#ifdef Q_OS_WIN
    return indent + "lb_policy least_conn\n" + indent + "lb_try_duration 3s\n" + indent +
           "lb_try_interval 10ms\n" + indent + "dial_timeout 300ms\n";
#else
    return indent + "lb_policy least_conn\n" + indent + "lb_try_duration 1s\n" + indent +
           "lb_try_interval 10ms\n";
#endif
}
