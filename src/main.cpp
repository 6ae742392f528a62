#include <cstdio>

// The window is not built yet; the entry point says so plainly.
int main() {
    std::fputs("corvane-2fa-desktop: the window is not built yet; only the core library and its tests exist.\n",
               stderr);
    return 1;
}
