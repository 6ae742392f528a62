#include "global/log.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace global {

std::string LogText(std::string_view message, size_t limit) {
    size_t keep = message.size();
    if (keep > limit) {
        keep = limit;
        // Back up to the start of a UTF-8 character so the line stays valid text.
        while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
    }
    std::string out(message.substr(0, keep));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    if (keep < message.size()) out += "... (" + std::to_string(message.size() - keep) + " bytes more)";
    return out;
}

void Log(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    std::string line;
    line.reserve(std::min(message.size(), kMaxLogMessage) + 48);
    line.append(stamp).append(" ").append(LogText(message)).push_back('\n');
    // One write call so concurrent lines do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void Fatal(std::string_view message) {
    Log(message);
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): only at start-up, before any thread
}

}  // namespace global
