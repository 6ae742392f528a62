#pragma once

#include <cstdint>

#include <QString>

class QMenu;
class QWidget;

namespace store {
class Service;
}

namespace app {

class ModalGuard;
class Navigator;
class Session;
class Window;

// The settings menu and its pages: PIN change (the PIN page in its change state), lock period, language.
class SettingsFlow {
public:
    SettingsFlow(store::Service& store, Navigator& pages, Session& session, ModalGuard& modals)
        : m_store(store), m_pages(pages), m_session(session), m_modals(modals) {}

    // The settings pop-up menu; it belongs to `owner`.
    [[nodiscard]] QMenu* settingMenu(Window* window, QWidget* owner);
    [[nodiscard]] QWidget* selectionLanguagePage(Window* window);
    [[nodiscard]] QWidget* selectionPINcodePeriodPage(Window* window);
    // The period in force as its option text.
    [[nodiscard]] QString periodLabel() const;
    // Seconds of an option text; 0 for an unknown one.
    [[nodiscard]] static int64_t savePeriod(const QString& option);

private:
    store::Service& m_store;
    Navigator& m_pages;
    Session& m_session;
    ModalGuard& m_modals;
};

}  // namespace app
