#include "global/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace global {

void Log(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    std::string line;
    line.reserve(message.size() + 21);
    line.append(stamp).append(" ").append(message);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    // One write call so concurrent lines do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void Fatal(std::string_view message) {
    Log(message);
    std::exit(1);
}

}  // namespace global
