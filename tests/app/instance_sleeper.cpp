// Stands in for a running instance of the program in the single-instance tests:
// it only waits until it is ended.
#include <unistd.h>

int main() {
    for (;;) ::pause();
}
