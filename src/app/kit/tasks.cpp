#include "app/kit/tasks.h"

namespace app {

std::function<void()> makeStopFunction(std::function<void()> action) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto shared = std::make_shared<std::function<void()>>(std::move(action));
    return [done, shared] {
        if (!done->exchange(true) && *shared) (*shared)();
    };
}

Tasks::Tasks() : m_receiver(std::make_unique<QObject>()), m_box(std::make_shared<Postbox>(m_receiver.get())) {}

Tasks::~Tasks() {
    // Workers still running keep the postbox alive and find it closed; answers already queued
    // go with the receiver.
    m_box->close();
}

int Tasks::inFlight() const { return m_box->inFlight(); }

}  // namespace app
