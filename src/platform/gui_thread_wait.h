#pragma once

#include <functional>

#include "platform/elevation.h"

// Runs work on a thread of its own and, until it is done, keeps the calling thread's events flowing
// (painting, timers) but not the user's input, so a long wait such as an elevation prompt or an installer
// neither freezes the window nor lets a second command start meanwhile. An exception of the work is
// thrown again on the calling thread.
void wait_without_freezing(const std::function<void()>& work);

// The elevated start, waited for that way.
ElevatedOutcome run_elevated_without_freezing(Elevation& elevation, const ElevatedStart& start);
