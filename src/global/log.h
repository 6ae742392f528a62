#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace global {

// Longest message a log line carries; texts that come from servers can be megabytes long.
inline constexpr size_t kMaxLogMessage = 1000;

// One line on stderr: "YYYY/MM/DD HH:MM:SS message" in local time. The message is kept to
// one line (control characters become blanks) and cut by LogText.
// Never pass secrets (PINs, keys, codes) here.
void Log(std::string_view message);

// The message as Log writes it: control characters as blanks, and beyond `limit` bytes cut
// at a character boundary with "... (N bytes more)".
[[nodiscard]] std::string LogText(std::string_view message, size_t limit = kMaxLogMessage);

// Logs and ends the process with status 1. Used only at start-up.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace global
