#include "app/service.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QMenu>
#include <QHBoxLayout>
#include <QPixmap>
#include <QPushButton>
#include <QToolBar>

#include "app/accounts/autolock.h"
#include "app/accounts/mainpage.h"
#include "app/accounts/removal.h"
#include "app/add/addflow.h"
#include "app/kit/clocknotes.h"
#include "app/kit/entries.h"
#include "app/kit/generaldialog.h"
#include "app/kit/images.h"
#include "app/kit/platform.h"
#include "app/kit/quitsignals.h"
#include "app/kit/theme.h"
#include "app/kit/toolbars.h"
#include "app/kit/tasks.h"
#include "app/kit/widgets.h"
#include "app/kit/window.h"
#include "app/push/push.h"
#include "app/settings/settings.h"
#include "app/unlock/pinpage.h"
#include "app/unlock/pinsetup.h"
#include "global/log.h"

namespace app {

Service::Service(std::string configHome)
    : m_store(store::AppFolder(std::move(configHome))),
      m_gui(std::make_unique<QObject>()),
      m_tasks(std::make_unique<Tasks>()),
      m_clockNotes(std::make_unique<ClockNotes>(clock, m_modals)),
      m_removal(std::make_unique<RemovalFlow>(m_store, *m_tasks, *this, m_modals, m_gui.get())),
      m_push(std::make_unique<PushFlow>(m_store, *m_tasks, *this, m_modals, clock, *m_clockNotes, *m_removal)),
      m_pinSetup(std::make_unique<PinSetupFlow>(m_store, *this)),
      m_pinFlow(std::make_unique<PinFlow>(m_store, *m_tasks, *this, m_session, m_modals, clock)),
      m_accounts(std::make_unique<AccountsFlow>(m_store, *this, m_session, m_modals, clock, *m_push, *m_clockNotes,
                                                m_gui.get())),
      m_autoLock(std::make_unique<AutoLock>(m_store, *this, m_session, m_modals, clock)),
      m_addFlow(std::make_unique<AddFlow>(m_store, *m_tasks, *this, m_modals, *m_push, *m_clockNotes, m_gui.get())),
      m_settings(std::make_unique<SettingsFlow>(m_store, *this, m_session, m_modals)) {
    exitProcess = [](int code) { QCoreApplication::exit(code); };
    connectSession();
}

void Service::connectSession() {
    // The page is the window's content by now: its servers are polled and its lock counts down.
    QObject::connect(&m_session, &Session::mainPageShown, m_push.get(),
                     [this](Window* window, QMenu*) { m_push->authSurvey(window); });
    QObject::connect(&m_session, &Session::mainPageShown, m_gui.get(),
                     [this](Window* window, QMenu* menu) { m_autoLock->startCountdown(menu, window); });
    QObject::connect(&m_session, &Session::mainPageLeft, m_gui.get(), [this] { stopMainPageWork(); });
    QObject::connect(&m_session, &Session::accountsForgotten, m_gui.get(), [this] { m_accounts->forget(); });
    QObject::connect(&m_session, &Session::unlocked, m_push.get(), [this](Window* window, PinPageState state) {
        // Withdrawn tokens are asked for after the start-up PIN; after a lock, only the servers
        // whose answer came while locked are asked again.
        if (state == PinPageStart)
            m_push->removeTokenSurvey(window);
        else if (state == PinPageLock)
            m_push->askAgainAfterUnlock(window);
    });
}

Service::~Service() { releaseAllButApplication(); }

void Service::releaseAllButApplication() {
    m_window.reset();
    m_tasks.reset();
    m_settings.reset();
    m_addFlow.reset();
    m_autoLock.reset();
    m_accounts.reset();
    m_pinFlow.reset();
    m_pinSetup.reset();
    m_push.reset();
    m_removal.reset();
    m_clockNotes.reset();
    m_gui.reset();
}

int Service::Finish(int status) {
    releaseAllButApplication();
    if (m_app != nullptr && platform::isWayland()) {
        // Qt 6.4's Wayland client can deadlock while the QApplication stops its event threads
        // (one waits in wl_display_read_events for a read that never ends, the main thread
        // waits for it): the process would stay, without a window, holding its instance slot.
        // By now every change is saved and the clipboard cleared; the accounts and the PIN leave
        // memory, the compositor takes what was sent (the clipboard's clear, the windows' end),
        // and the process ends without that teardown.
        m_store.lockAway();
        (void)platform::syncWithDisplay(std::chrono::seconds(1));
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

global::MaybeError Service::New(bool found) {
    if (QApplication::instance() == nullptr) {
        // The program reads no command-line arguments: Qt gets only the program name.
        static int argc = 1;
        static char name[] = "corvane-2fa-desktop";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
    }
    auto* application = qobject_cast<QApplication*>(QApplication::instance());
    if (application == nullptr) return global::Error("the widget application could not be created");
    applyTheme(*application);
    // Under a file size limit a write past it would end the program by a signal, in the middle of a
    // save; ignored, the write fails and the save reports it like any other error.
    std::signal(SIGXFSZ, SIG_IGN);
    if (const auto& folder = m_store.folder()) folder->LoadSettings();

    m_window = std::make_unique<Window>();
    m_window->setWindowTitle(QStringLiteral("Corvane 2FA Desktop"));
    m_window->closeQuestion = [this] { return closeQuestion(); };
    // Stored as pixels: decoding its PNG cost more than any other picture of the first page.
    if (const QPixmap pixmap = Pixels("app", 64); !pixmap.isNull()) m_window->setWindowIcon(QIcon(pixmap));
    if (found) {
        m_window->resizeFixed(kAlertSize);
        m_window->setContent(alertPage());
        m_window->show();
        return std::nullopt;
    }
    m_window->resizeFixed(kWindowSize);
    return Init(m_window.get());
}

global::MaybeError Service::Init(Window* window) {
    auto content = m_store.folder()->getData();
    if (!content) return content.error();
    if (!content->empty())
        pinPage(window, PinPageStart, std::move(*content));
    else
        window->setContent(setupPage(window, false));
    window->show();
    return std::nullopt;
}

QWidget* Service::alertPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("alertPage"));
    auto* form = new Form(page);
    form->setObjectName(QStringLiteral("alertForm"));
    form->setGeometry(0, 0, 250, 100);
    form->layout()->setContentsMargins(4, 4, 0, 0);  // the window's own padding
    form->addRow(wrapLabel(catalog("dubalert.attention"), Qt::AlignHCenter, true, form));
    auto* message = wrapLabel(catalog("dubalert.dublicate"), Qt::AlignHCenter, true, form);
    message->resize(400, 10);
    form->addRow(message);
    auto* row = new QWidget(form);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* close = button(catalog("dubalert.close"), Importance::danger, row);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setIcon(themeIcon("cancel"));
    rowLayout->addWidget(close);
    rowLayout->addStretch(1);
    form->addRow(row);
    QObject::connect(close, &QPushButton::clicked, page, [this] { exitProcess(0); });
    return page;
}

int Service::Run() {
    QuitSignals quitSignals;
    // A log-out or kill during an activation: the server may have spent the link already, so
    // its answer gets a few seconds to arrive and be saved.
    quitSignals.beforeQuit = [this](std::function<void()> quit) {
        m_addFlow->whenSettled(activationGrace, std::move(quit));
    };
    const int code = QApplication::exec();
    saveAtQuit();
    if (m_tasks->inFlight() > 0) {
        // A request still waits on the network: end now rather than wait for it, and rather than
        // let the libraries' exit handlers run under its feet. Every change has been saved.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

void Service::saveAtQuit() {
    if (m_store.unsavedWhileLocked()) {
        global::Log(
            "the program ends while locked: changes that waited for the unlock (an HOTP counter, the lock "
            "period or a new account) were not written to the data file, which needs the PIN");
        return;
    }
    if (auto err = m_store.saveUnsaved()) global::Log("the data file was not saved at the end: " + err->message());
}

QString Service::closeQuestion() const {
    if (m_addFlow->underWay()) return catalog("quit.activation");
    if (m_store.unsavedWhileLocked()) return catalog("quit.locked_unsaved");
    return {};
}

void Service::stopMainPageWork() {
    m_autoLock->stop();
    m_accounts->stop();
    m_push->stopPolling();
}

void Service::mainPage(Window* window) { m_accounts->MainPage(window); }

void Service::freshMainPage(Window* window) {
    m_autoLock->stop();
    m_accounts->stop();
    m_accounts->MainPage(window);
}

bool Service::updateMainPage() {
    if (!m_accounts->updatePageWithList) return false;
    m_accounts->updatePageWithList();
    return true;
}

bool Service::mainPageShown(const Window* window) const { return AccountsFlow::onScreen(window); }

void Service::pinPage(Window* window, PinPageState state, std::string data) {
    m_pinFlow->showPinPage(window, state, std::move(data));
}

QWidget* Service::setupPage(Window* window, bool pinChange) { return m_pinSetup->setPinPage(window, pinChange); }

QToolBar* Service::backToolBar(const QString& title, std::function<void()> onBack, Window* window) {
    return app::goBackToolBar(title, [this, window, onBack = std::move(onBack)] {
        mainPage(window);
        if (onBack) onBack();
    });
}

void Service::errorPage(bool stop, const QString& message, const std::optional<global::Error>& error,
                        std::function<void()> onBack, Window* window, PageBuilder destination) {
    if (stop && m_store.size() != 0) stopMainPageWork();
    auto back = [this, window, onBack = std::move(onBack), destination = std::move(destination)] {
        if (destination)
            destination(window);
        else
            mainPage(window);
        if (onBack) onBack();
    };
    app::errorPage(message, error, std::move(back), window, clock.flash);
}

void Service::errorDialog(const QString& title, const QString& message, std::function<void()> callback,
                          Window* window) {
    app::simpleErrorDialog(title, message, std::move(callback), window);
}

void Service::addDialog(Window* window) { m_addFlow->openUrlPopUp(window); }

QMenu* Service::settingsMenu(Window* window, QWidget* owner) { return m_settings->settingMenu(window, owner); }

void Service::deleteQuestion(const store::OtpPtr& account, Window* window) {
    m_removal->deleteQuestion(account, window);
}

}  // namespace app
