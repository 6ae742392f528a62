#pragma once

#include <string_view>

namespace global {

// One line on stderr: "YYYY/MM/DD HH:MM:SS message" in local time.
// Never pass secrets (PINs, keys, codes) here.
void Log(std::string_view message);

// Logs and ends the process with status 1. Used only at start-up.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace global
