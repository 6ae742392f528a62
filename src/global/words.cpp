/*
 * Builds counted phrases of the form "n word" by choosing among catalog keys in the current
 * language. The choice depends on the number and its last decimal digit.
 */
#include "global/words.h"

#include <cmath>

#include "i18n/i18n.h"

namespace global {
namespace {

// digits comes from std::to_string, so it is never empty and back() always has a character to
// read.
bool endsIn234(const std::string& digits) {
    const char last = digits.back();
    return last == '2' || last == '3' || last == '4';
}

}  // namespace

std::string CheckConter(int64_t n) {
    const std::string digits = std::to_string(n);
    const char* key = nullptr;
    if (i18n::Current() == i18n::Language::en) {
        key = n == 1 ? "check.time" : "check.times";
    } else {
        // Apart from English, only 3 and numbers above 21 that end in 2, 3 or 4 take
        // "check.times".
        key = ((n == 3 || n > 21) && endsIn234(digits)) ? "check.times" : "check.time";
    }
    return digits + " " + i18n::T(key);
}

std::string CheckSecond(int64_t n) {
    const std::string digits = std::to_string(n);
    const char* key = "check.second_3";
    // Checked in this order, 21 gives "check.second_1", 11 gives "check.second_3" and 23 gives
    // "check.second_2".
    if (n == 1 || n == 21) {
        key = "check.second_1";
    } else if (n >= 10 && n <= 20) {
        key = "check.second_3";
    } else if (endsIn234(digits)) {
        key = "check.second_2";
    }
    return digits + " " + i18n::T(key);
}

int64_t Round(double x) { return static_cast<int64_t>(std::round(x)); }

}  // namespace global
