#include <cstdio>
#include <optional>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>

#include "app/kit/startfailure.h"
#include "app/push/notice.h"
#include "app/service.h"
#include "global/findprocess.h"
#include "global/log.h"
#include "global/secret.h"

namespace {

// --help and --version print and end the process before the instance check, so they work
// while the program runs and never count as an instance. Anything else on the command line is
// a mistake the window could not show: it is reported and ends the process with status 1,
// also before the instance check. Only a session manager's "-session <id>", which restores the
// program after a log-in, is accepted and otherwise ignored.
std::optional<int> handleCommandLine(int argc, char** argv) {
    if (argc <= 1) return std::nullopt;
    QCoreApplication::setApplicationName(QStringLiteral("corvane-2fa-desktop"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Corvane 2FA Desktop: one-time codes (TOTP, HOTP) and push login approval, behind a PIN."));
    // "-session" and "--session" alike, as Qt's own options are written.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Print the version and exit."));
    QCommandLineOption session(QStringLiteral("session"), QString(), QStringLiteral("id"));
    session.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(session);
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QString error;
    if (!parser.parse(arguments))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error = QStringLiteral("Unexpected argument '%1': the program takes none.")
                    .arg(parser.positionalArguments().constFirst());
    if (!error.isEmpty()) {
        std::fprintf(stderr, "corvane-2fa-desktop: %s\nTry 'corvane-2fa-desktop --help' for more information.\n",
                     error.toLocal8Bit().constData());
        return 1;
    }
    if (parser.isSet(version)) {
        std::printf("corvane-2fa-desktop %s\n", CORVANE_VERSION);
        return 0;
    }
    if (parser.isSet(help)) {
        // The usage line names the program as it was started; that needs an application object,
        // which lives only for this print.
        QCoreApplication application(argc, argv);
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    return std::nullopt;
}

}  // namespace

// One working instance per user: a second start shows a warning window, a third ends at once.
int main(int argc, char** argv) {
    global::ProtectProcessMemory();
    if (auto status = handleCommandLine(argc, argv)) return *status;
    // Wayland names the window after the desktop entry; X11 matches its class to StartupWMClass.
    QGuiApplication::setDesktopFileName(QStringLiteral(CORVANE_APP_ID));
    app::push::Notice::keepOffAbsentBus();
    app::Service service;
    // Holds this start's instance slot for as long as the process lives.
    const auto others = global::FindOtherInstances();
    if (others.count >= 2) return 1;
    if (auto error = service.New(others.found)) return service.Finish(app::FailStart(*error));
    return service.Finish(service.Run());
}
