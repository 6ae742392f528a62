#pragma once

#include "global/error.h"

namespace app {

// Shows why the program cannot start in a small window of its own, in the current interface
// language, and waits until the user closes it. A user who started the program from a menu sees
// no standard error stream. False, showing nothing, when there is no display to show it on.
bool ShowStartFailure(const global::Error& error);

// Ends a start that cannot go on: the log line on the standard error stream first, then the
// window wherever a display is there, then exit status 1.
[[noreturn]] void FailStart(const global::Error& error);

}  // namespace app
