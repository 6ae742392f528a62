#include "app/service.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/entries.h"
#include "app/images.h"
#include "app/theme.h"
#include "app/widgets.h"
#include "app/window.h"

namespace app {

std::function<void()> makeStopFunction(std::function<void()> action) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto shared = std::make_shared<std::function<void()>>(std::move(action));
    return [done, shared] {
        if (!done->exchange(true) && *shared) (*shared)();
    };
}

Service::Service(std::string configHome) : m_folder(std::move(configHome)), m_gui(std::make_unique<QObject>()) {
    exitProcess = [](int code) { QCoreApplication::exit(code); };
    addAccountHook = [this](Window* window) { openUrlPopUp(window); };
}

Service::~Service() {
    // Workers deliver through m_gui; finish them first. A pending activation is cancelled.
    if (m_pinCheck.joinable()) m_pinCheck.join();
    if (m_activation.joinable()) {
        m_activation.request_stop();
        m_activation.join();
    }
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
    LoadSettings();

    m_window = std::make_unique<Window>();
    m_window->setWindowTitle(QStringLiteral("Corvane 2FA Desktop"));
    if (auto icon = NewResource("app.png", "app")) {
        QPixmap pixmap;
        if (pixmap.loadFromData(icon->bytes, "PNG")) m_window->setWindowIcon(QIcon(pixmap));
    }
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
    auto content = getData();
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

int Service::Run() { return QApplication::exec(); }

void Service::setContent(QWidget* page) {
    if (m_window) m_window->setContent(page);
}

void Service::stopMainPageWork() {
    if (stopVerifyPassword) stopVerifyPassword();
    if (stopUpdateList) stopUpdateList();
    std::lock_guard guard(workClientMutex);
    for (auto& [address, keepPolling] : workClientMap) keepPolling = false;
}

QWidget* Service::StartPage(Window* window) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("startPage"));
    auto* layout = new QVBoxLayout(page);
    const int pad = static_cast<int>(myTheme{}.Size("padding"));
    layout->setContentsMargins(pad, pad, pad, pad);
    layout->setSpacing(pad);

    auto* bar = new QToolBar(page);
    bar->setObjectName(QStringLiteral("startToolbar"));
    auto* settings = bar->addAction(themeIcon("settings"), iconLabel("settings"));
    settings->setObjectName(QStringLiteral("settingsAction"));
    settings->setToolTip(iconLabel("settings"));
    // A new menu at every tap; it goes once it has closed.
    QObject::connect(settings, &QAction::triggered, page, [this, window, page] {
        QMenu* menu = settingMenu(window, page);
        QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
        menu->popup(window->mapToGlobal(QPoint(6, 40)));
    });
    layout->addWidget(bar);

    auto* body = new QWidget(page);
    body->setObjectName(QStringLiteral("startBody"));
    layout->addWidget(body, 1);
    // The picture is centred in the 320-wide window, above the texts.
    auto* picture = NewImage("magnifier.png", "magnifier", body);
    picture->setObjectName(QStringLiteral("magnifier"));
    picture->setMinimumSize(130, 130);
    place(picture, {95, 20, 130, 130});
    auto* heading = markdownLabel(catalog("main.no_accounts"), body, true);
    heading->setObjectName(QStringLiteral("noAccounts"));
    place(heading, {60, 180, 210, 50});
    auto* hint = wrapLabel(catalog("main.add_first"), Qt::AlignHCenter, false, body);
    hint->setObjectName(QStringLiteral("addFirst"));
    place(hint, {50, 210, 235, 50});
    auto* add = button(catalog("main.add_btn"), Importance::high, body);
    add->setObjectName(QStringLiteral("addButton"));
    place(add, {100, 310, 120, 50});
    QObject::connect(add, &QPushButton::clicked, page, [this, window] {
        if (addAccountHook) addAccountHook(window);
    });
    return page;
}

}  // namespace app
