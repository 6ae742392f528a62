#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <QMetaObject>
#include <QObject>

namespace app::push {

// Where workers hand their answers to the GUI thread. The owner closes it (on the GUI
// thread) before its context object goes, so a late answer is dropped, never delivered to
// a dead object; workers are never joined.
class Relay {
public:
    explicit Relay(QObject* context) : m_context(context) {}

    void close() {
        std::lock_guard lock(m_mutex);
        m_context = nullptr;
    }

    // Runs `fn` on the context's thread unless the relay has been closed.
    template <typename Fn>
    void post(Fn&& fn) {
        std::lock_guard lock(m_mutex);
        if (m_context != nullptr) QMetaObject::invokeMethod(m_context, std::forward<Fn>(fn), Qt::QueuedConnection);
    }

private:
    std::mutex m_mutex;
    QObject* m_context;
};

// Runs `work` on a worker of its own and `done(result)` on the GUI thread through `relay`.
// Each call carries its own state in the closures; nothing is shared between calls.
template <typename Work, typename Done>
void runInBackground(const std::shared_ptr<Relay>& relay, Work work, Done done) {
    std::thread([relay, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        relay->post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    }).detach();
}

}  // namespace app::push
