#pragma once

#include <chrono>
#include <functional>

namespace app {

// The program's time and the pace of its tickers; tests set them to run minutes in milliseconds.
struct Clock {
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    std::chrono::milliseconds tick{1000};
    // How long a pressed button shows its pressed colour before its page goes.
    std::chrono::milliseconds flash{500};
};

}  // namespace app
