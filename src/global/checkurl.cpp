/*
 * True only when the text holds each of three fixed substrings, in any position and order.
 */
#include "global/checkurl.h"

namespace global {

bool CheckUrl(std::string_view text) {
    return text.find("mavticket") != std::string_view::npos && text.find("address") != std::string_view::npos &&
           text.find("http") != std::string_view::npos;
}

}  // namespace global
