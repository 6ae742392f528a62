#include "app/kit/startfailure.h"

#include <memory>

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/widgets.h"
#include "global/log.h"

namespace app {
namespace {

constexpr QSize kSize{320, 200};

// A platform to show a window on: the one the application runs on, or a display named in the
// environment. Without one Qt would end the process itself, and the log line is all we can give.
bool displayAvailable() {
    if (qobject_cast<QApplication*>(QApplication::instance()) != nullptr) return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

}  // namespace

bool ShowStartFailure(const global::Error& error) {
    if (!displayAvailable()) return false;
    std::unique_ptr<QApplication> own;
    if (QApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "corvane-2fa-desktop";
        static char* argv[] = {name, nullptr};
        own = std::make_unique<QApplication>(argc, argv);
    }

    QDialog window;
    window.setObjectName(QStringLiteral("startFailure"));
    window.setWindowTitle(QStringLiteral("Corvane 2FA Desktop"));
    window.setFixedSize(kSize);
    auto* layout = new QVBoxLayout(&window);
    auto* heading = markdownLabel(catalog("error.header"), &window);
    heading->setObjectName(QStringLiteral("startFailureHeading"));
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    auto* message = wrapLabel(catalog("pinpage.get_data"), Qt::AlignHCenter, true, &window);
    message->setObjectName(QStringLiteral("startFailureMessage"));
    layout->addWidget(message);
    // The error itself, to be read whole and copied into a report.
    auto* text = new QPlainTextEdit(QString::fromStdString(error.message()), &window);
    text->setObjectName(QStringLiteral("startFailureText"));
    text->setReadOnly(true);
    text->setAccessibleName(catalog("pinpage.get_data"));
    layout->addWidget(text, 1);
    auto* close = button(catalog("dubalert.close"), Importance::danger, nullptr);
    close->setObjectName(QStringLiteral("startFailureClose"));
    close->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(close);
    layout->addLayout(row);
    QObject::connect(close, &QPushButton::clicked, &window, &QDialog::accept);
    close->setFocus(Qt::OtherFocusReason);
    window.exec();
    return true;
}

int FailStart(const global::Error& error) {
    global::Log(error.message());
    (void)ShowStartFailure(error);
    return 1;
}

}  // namespace app
