#pragma once

namespace app {

// Makes the account list read as a list of every account (rows out of view included, named by
// the list's model) and its cards as the items in view, named by the account and its code. Once
// per process; the list calls it when it is made.
void installListAccessibility();

}  // namespace app
