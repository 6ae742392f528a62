#include "app/push/push.h"

namespace app {

// The polling chains arrive with their own change; until then the main page has nothing to start.
void PushFlow::authSurvey(Window*) {}

void PushFlow::stopPolling() {
    std::lock_guard guard(workClientMutex);
    for (auto& [address, keepPolling] : workClientMap) keepPolling = false;
}

void PushFlow::keepPolling(const std::string& address) {
    std::lock_guard guard(workClientMutex);
    workClientMap[address] = true;
}

StateColor PushFlow::state(const std::string& address) const {
    std::lock_guard guard(SMMutex);
    const auto it = SM.find(address);
    return it == SM.end() ? StateColor{} : it->second;
}

}  // namespace app
