#pragma once

#include <atomic>
#include <memory>

namespace app {

// Whether a pop-up of the program is open. Whoever opens one holds the guard until it closes;
// the automatic lock and the login-request poller wait while any hold lives.
class ModalGuard {
public:
    // One pop-up's hold. Copies share it: `release()` on any copy, or the last copy going, ends it
    // (once). An empty hold holds nothing.
    class Hold {
    public:
        Hold() = default;
        void release();
        [[nodiscard]] bool held() const;

    private:
        friend class ModalGuard;
        struct Token;
        explicit Hold(std::shared_ptr<Token> token) : m_token(std::move(token)) {}
        std::shared_ptr<Token> m_token;
    };

    ModalGuard();
    [[nodiscard]] Hold hold();
    // True while any hold lives; callable from any thread.
    [[nodiscard]] bool active() const;

private:
    std::shared_ptr<std::atomic<int>> m_count;
};

}  // namespace app
