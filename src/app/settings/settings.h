#pragma once

#include <cstdint>

#include <QString>

class QMenu;
class QWidget;

namespace app {

class Service;
class Window;

// The settings menu and its pages: PIN change (the PIN page in its change state), lock period, language.
class SettingsFlow {
public:
    explicit SettingsFlow(Service& service) : m_service(service) {}

    // The settings pop-up menu; it belongs to `owner`.
    [[nodiscard]] QMenu* settingMenu(Window* window, QWidget* owner);
    [[nodiscard]] QWidget* selectionLanguagePage(Window* window);
    [[nodiscard]] QWidget* selectionPINcodePeriodPage(Window* window);
    // The period in force as its option text.
    [[nodiscard]] QString choiseLabel() const;
    // Seconds of an option text; 0 for an unknown one.
    [[nodiscard]] static int64_t savePeriod(const QString& option);

private:
    Service& m_service;
};

}  // namespace app
