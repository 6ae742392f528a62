#include "app/service.h"
#include "global/findprocess.h"
#include "global/log.h"

// One working instance per user: a second start shows a warning window, a third ends at once.
int main() {
    app::Service service;
    const auto duplicates = global::FindDublicateProcess();
    if (duplicates.error) {
        global::Log(duplicates.error->message());
        return 0;
    }
    if (duplicates.count >= 2) return 1;
    if (auto error = service.New(duplicates.found)) global::Fatal(error->message());
    return service.Run();
}
