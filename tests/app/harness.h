#pragma once

#include <memory>
#include <string>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolBar>
#include <QTest>
#include <QWidget>

#include "app/accounts/autolock.h"
#include "app/accounts/mainpage.h"
#include "app/accounts/removal.h"
#include "app/add/addflow.h"
#include "app/kit/clocknotes.h"
#include "app/kit/entries.h"
#include "app/kit/popup.h"
#include "app/kit/tasks.h"
#include "app/kit/window.h"
#include "app/push/push.h"
#include "app/service.h"
#include "app/settings/settings.h"
#include "app/unlock/pinpage.h"
#include "app/unlock/pinsetup.h"
#include "i18n/i18n.h"
#include "store/files.h"
#include "support/temp_dir.h"

namespace apptest {

// A Service on a pretend machine: its own config folder and machine id, millisecond ticks.
struct Harness {
    testsupport::FakeMachine machine;
    std::unique_ptr<app::Service> service;

    Harness() { reset(); }

    // A fresh Service on the same folder, as after a restart of the program.
    void reset() {
        service.reset();
        service = std::make_unique<app::Service>(machine.configHome);
        service->SetMachineIDPaths(machine.machineID);
        service->clock.tick = std::chrono::milliseconds(1);
        service->clock.flash = std::chrono::milliseconds(20);
    }

    [[nodiscard]] bool start() {
        if (service->New(false)) return false;
        // Keyboard focus needs an active window, also on the offscreen platform.
        window()->activateWindow();
        return QTest::qWaitForWindowActive(window());
    }

    [[nodiscard]] app::Window* window() const { return service->window(); }
    [[nodiscard]] QWidget* page() const { return window()->content(); }

    template <typename T = QWidget>
    [[nodiscard]] T* find(const char* name) const {
        QWidget* p = page();
        if (p == nullptr) return nullptr;
        if (p->objectName() == QLatin1String(name)) return qobject_cast<T*>(p);
        return p->findChild<T*>(QLatin1String(name));
    }

    // Writes a data file that `pin` opens, holding `accounts` TOTP accounts.
    void writeVault(const std::string& pin, int accounts = 0) {
        store::Service vault;
        vault.SetMachineIDPaths(machine.machineID);
        for (int i = 0; i < accounts; ++i) {
            auto account = std::make_shared<parseurl::OtpURL>();
            account->Type = "totp";
            account->Issuer = "Issuer " + std::to_string(i);
            account->Account = "user" + std::to_string(i);
            account->RawSecret = "JBSWY3DPEHPK3PXP";
            account->Algorithm = "SHA1";
            account->Digits = 6;
            (void)vault.mutate([&](store::UserData& d) { d.Tickets.push_back(account); });
        }
        store::AppFolder folder(machine.configHome);
        if (auto err = store::SaveTickets(vault, folder, pin, store::kApplicationSalt)) QFAIL(err->message().c_str());
    }
};

inline QString u8(const char* s) { return QString::fromUtf8(s); }

// Types `text` key by key, as a keyboard would; also letters that QTest's key table lacks.
inline void type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 128)
            QTest::keyClick(widget, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}
inline QString catalogText(const char* key) { return QString::fromStdString(i18n::T(key)); }

// The pop-up currently over the window, if any.
inline app::ModalPopup* shownPopup() { return app::ModalPopup::topmost(); }

}  // namespace apptest
