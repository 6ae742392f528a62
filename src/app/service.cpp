#include "app/service.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QHBoxLayout>
#include <QPixmap>
#include <QPushButton>
#include <QToolBar>

#include "app/kit/entries.h"
#include "app/kit/generaldialog.h"
#include "app/kit/images.h"
#include "app/kit/quitsignals.h"
#include "app/kit/theme.h"
#include "app/kit/toolbars.h"
#include "app/kit/widgets.h"
#include "app/kit/window.h"
#include "global/log.h"

namespace app {

Service::Service(std::string configHome)
    : m_store(store::AppFolder(std::move(configHome))),
      m_gui(std::make_unique<QObject>()),
      m_tasks(std::make_unique<Tasks>()),
      m_clockNotes(std::make_unique<ClockNotes>(clock, popupIsActive)),
      m_push(std::make_unique<PushFlow>(*this)),
      m_pinSetup(std::make_unique<PinSetupFlow>(*this)),
      m_pinFlow(std::make_unique<PinFlow>(*this)),
      m_accounts(std::make_unique<AccountsFlow>(*this)),
      m_autoLock(std::make_unique<AutoLock>(*this)),
      m_removal(std::make_unique<RemovalFlow>(*this)),
      m_addFlow(std::make_unique<AddFlow>(*this)),
      m_settings(std::make_unique<SettingsFlow>(*this)) {
    exitProcess = [](int code) { QCoreApplication::exit(code); };
    addAccountHook = [this](Window* window) { openUrlPopUp(window); };
}

Service::~Service() {
    // The window and its pages go before the flows their callbacks name; answers still on their
    // way are dropped with the task runner.
    m_window.reset();
    m_tasks.reset();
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
        showPinPage(window, PinPageStart, std::move(*content));
    else
        window->setContent(setPinPage(window, false));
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

void Service::setContent(QWidget* page) {
    if (m_window) m_window->setContent(page);
}

void Service::stopMainPageWork() {
    m_autoLock->stop();
    m_accounts->stop();
    m_push->stopPolling();
}

QToolBar* Service::goBackToolBar(const QString& title, std::function<void()> onBack, Window* window) {
    return app::goBackToolBar(title, [this, window, onBack = std::move(onBack)] {
        MainPage(window);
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
            MainPage(window);
        if (onBack) onBack();
    };
    app::errorPage(message, error, std::move(back), window, flashDuration);
}

void Service::simpleErrorDialog(const QString& title, const QString& message, std::function<void()> callback,
                                Window* window) {
    app::simpleErrorDialog(title, message, std::move(callback), window);
}

}  // namespace app
