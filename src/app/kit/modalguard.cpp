/*
 * Counts live holds on a guard. Each Hold owns a Token that raises a shared atomic count when made
 * and lowers it once, on release or destruction, whichever comes first. active() is true while any
 * hold is live, and the shared count outlives the guard.
 */
#include "app/kit/modalguard.h"

namespace app {

struct ModalGuard::Hold::Token {
    explicit Token(std::shared_ptr<std::atomic<int>> count) : count(std::move(count)) { ++*this->count; }
    ~Token() { end(); }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    void end() {
        if (!ended.exchange(true)) --*count;
    }
    std::shared_ptr<std::atomic<int>> count;
    std::atomic<bool> ended{false};
};

void ModalGuard::Hold::release() {
    if (m_token) m_token->end();
    m_token.reset();
}

bool ModalGuard::Hold::held() const { return m_token && !m_token->ended; }

ModalGuard::ModalGuard() : m_count(std::make_shared<std::atomic<int>>(0)) {}

ModalGuard::Hold ModalGuard::hold() { return Hold(std::make_shared<Hold::Token>(m_count)); }

bool ModalGuard::active() const { return *m_count > 0; }

}  // namespace app
