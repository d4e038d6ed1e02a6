#pragma once

#include <QTest>

#include "instances/instance_control.h"

// Lets the event loop run until the instance control has done every command given to it, as the
// window's loop would; false when that takes longer than a minute.
inline bool instance_commands_done(const InstanceControl& control) {
    return QTest::qWaitFor([&control] { return !control.busy(); }, 60000);
}
