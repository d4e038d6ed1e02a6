#pragma once

#include <QString>
#include <functional>

// A callback of the event loop or one step of a periodic task must not let an error through: into Qt it
// would end the program, and in a sequence of steps it would skip the ones after it. The error ends work
// only and is noted in the debug output as "{what} abgebrochen: {message}".
void run_guarded(const QString& what, const std::function<void()>& work);
