#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include "global/error.h"
#include "global/secret.h"

namespace app {

// A stop function that runs `action` once, however often and from whichever thread it is called.
[[nodiscard]] std::function<void()> makeStopFunction(std::function<void()> action);

// One request in flight, as its starter holds it: cancel() asks the work to stop and turns its
// answer into global::ErrCanceled. Copies share the request; dropping every copy cancels nothing.
class Task {
public:
    Task() = default;
    void cancel() const {
        if (m_stop) m_stop->request_stop();
    }
    [[nodiscard]] bool canceled() const { return m_stop && m_stop->stop_requested(); }

private:
    friend class Tasks;
    explicit Task(std::shared_ptr<std::stop_source> stop) : m_stop(std::move(stop)) {}
    std::shared_ptr<std::stop_source> m_stop;
};

// Runs blocking work (exchanges, key derivations) on worker threads and hands each answer to the
// GUI thread. Every request carries its own state: the work closure, its stop source and the
// answer's callback; nothing is shared between two requests.
//
// Workers are detached and never joined: closing a page or the window never waits for the network,
// and the process may end while a request is still in flight. The work closure must therefore own
// everything it touches (copies or shared pointers, never a page or the service). Answers go through
// a postbox that the runner empties when it is destroyed, so a late worker posts nowhere.
class Tasks {
public:
    Tasks();
    ~Tasks();
    Tasks(const Tasks&) = delete;
    Tasks& operator=(const Tasks&) = delete;

    // Runs `work(stop_token)` on a worker; then, on the GUI thread and only while `context` lives,
    // `done(answer)`, where the answer is global::ErrCanceled once cancel() was called.
    template <typename T>
    Task run(QObject* context, std::function<global::Result<T>(std::stop_token)> work,
             std::function<void(global::Result<T>)> done) {
        auto stop = std::make_shared<std::stop_source>();
        QPointer<QObject> target(context);
        auto box = m_box;
        box->started();
        std::thread([box, stop, target, work = std::move(work), done = std::move(done)]() mutable {
            global::Result<T> answer = work(stop->get_token());
            // What the work's callees left below this frame (a decrypted text, a key) goes now,
            // not when the C library hands this stack to a later thread.
            global::WipeStack();
            box->post([stop, target, answer = std::move(answer), done = std::move(done)]() mutable {
                if (target.isNull()) return;  // the page that asked is gone
                if (stop->stop_requested())
                    done(global::ErrCanceled);
                else
                    done(std::move(answer));
            });
        }).detach();
        return Task(std::move(stop));
    }

    // Runs `fn` on the GUI thread, from any thread; dropped once the runner is gone.
    void post(std::function<void()> fn) {
        m_box->started();
        m_box->post(std::move(fn));
    }

    // Requests whose work has not finished yet.
    [[nodiscard]] int inFlight() const;

private:
    // Where workers leave their answers: a GUI-thread object while the runner lives, nothing after.
    class Postbox {
    public:
        explicit Postbox(QObject* receiver) : m_receiver(receiver) {}
        void started() { ++m_inFlight; }
        // Queues `answer` for the GUI thread, or drops it once the runner is gone.
        template <typename Fn>
        void post(Fn&& answer) {
            std::lock_guard guard(m_mutex);
            --m_inFlight;
            if (m_receiver != nullptr)
                QMetaObject::invokeMethod(m_receiver, std::forward<Fn>(answer), Qt::QueuedConnection);
        }
        void close() {
            std::lock_guard guard(m_mutex);
            m_receiver = nullptr;
        }
        [[nodiscard]] int inFlight() const { return m_inFlight.load(); }

    private:
        std::mutex m_mutex;
        QObject* m_receiver;  // guarded by m_mutex
        std::atomic<int> m_inFlight{0};
    };

    std::unique_ptr<QObject> m_receiver;
    std::shared_ptr<Postbox> m_box;
};

}  // namespace app
