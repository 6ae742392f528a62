#include <cstdio>
#include <optional>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>

#include "app/service.h"
#include "global/findprocess.h"
#include "global/log.h"

namespace {

// --help and --version print and end the process before the instance check, so they work
// while the program runs and never count as an instance. Any other argument is reported and
// otherwise ignored: the window takes no arguments, and a session manager may restore the
// program with options of its own.
std::optional<int> handleCommandLine(int argc, char** argv) {
    if (argc <= 1) return std::nullopt;
    QCoreApplication::setApplicationName(QStringLiteral("corvane-2fa-desktop"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Corvane 2FA Desktop: one-time codes (TOTP, HOTP) and push login approval, behind a PIN."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Print the version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const bool parsed = parser.parse(arguments);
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
    if (!parsed)
        global::Log(parser.errorText().toStdString() + " Ignored; see --help.");
    else if (!parser.positionalArguments().isEmpty())
        global::Log("Arguments ignored: the program takes none; see --help.");
    return std::nullopt;
}

}  // namespace

// One working instance per user: a second start shows a warning window, a third ends at once.
int main(int argc, char** argv) {
    if (auto status = handleCommandLine(argc, argv)) return *status;
    // Wayland names the window after the desktop entry; X11 matches its class to StartupWMClass.
    QGuiApplication::setDesktopFileName(QStringLiteral(CORVANE_APP_ID));
    app::Service service;
    const auto duplicates = global::FindDublicateProcess();
    if (duplicates.error) {
        global::Log(duplicates.error->message());
        return 0;
    }
    if (duplicates.count >= 2) return 1;
    if (auto error = service.New(duplicates.found)) global::Fatal(error->message());
    return service.Run();
}
