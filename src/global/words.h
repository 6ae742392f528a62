#pragma once

#include <cstdint>
#include <string>

namespace global {

// "n" and the counted word for "times" in the current language.
[[nodiscard]] std::string CheckConter(int64_t n);
// "n" and the counted word for "seconds" in the current language.
[[nodiscard]] std::string CheckSecond(int64_t n);
// Nearest integer; halves go away from zero.
[[nodiscard]] int64_t Round(double x);

}  // namespace global
