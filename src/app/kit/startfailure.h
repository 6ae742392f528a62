#pragma once

#include "global/error.h"

namespace app {

// Shows why the program cannot start in a small window of its own, in the current interface
// language, and waits until the user closes it. A user who started the program from a menu sees
// no standard error stream. False, showing nothing, when there is no display to show it on.
bool ShowStartFailure(const global::Error& error);

// A start that cannot go on: the log line on the standard error stream first, then the window
// wherever a display is there. Returns the exit status (1), for the process to end with the way
// it ends after a quit (app::Service::Finish), not from inside a call with Qt's threads running.
[[nodiscard]] int FailStart(const global::Error& error);

}  // namespace app
