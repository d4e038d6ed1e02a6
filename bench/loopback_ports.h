#pragma once

#include <QList>

// Ports on 127.0.0.1 that were free a moment ago, all different: the listeners are held until each has
// one. Throws std::runtime_error.
QList<int> free_loopback_ports(int count);
