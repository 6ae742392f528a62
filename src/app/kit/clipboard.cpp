#include "app/kit/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace app {
namespace {

// Literal data: building these allocates nothing and cannot throw.
const QString kHintFormat = QStringLiteral("x-kde-passwordManagerHint");  // NOLINT(cert-err58-cpp)
const QByteArray kHintSecret = QByteArrayLiteral("secret");               // NOLINT(cert-err58-cpp)

QClipboard* clipboard() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr ? QGuiApplication::clipboard()
                                                                                   : nullptr;
}

}  // namespace

SecretClipboard::SecretClipboard(std::chrono::milliseconds clearAfter, QObject* parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(clearAfter);
    QObject::connect(&m_timer, &QTimer::timeout, this, &SecretClipboard::clearIfOurs);
    if (auto* application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, this, &SecretClipboard::clearIfOurs);
}

SecretClipboard::~SecretClipboard() { clearIfOurs(); }

SecretClipboard& SecretClipboard::forApplication() {
    auto* application = QCoreApplication::instance();
    Q_ASSERT(application != nullptr);
    auto* existing = application->findChild<SecretClipboard*>(QString(), Qt::FindDirectChildrenOnly);
    if (existing != nullptr) return *existing;
    return *new SecretClipboard(kClearAfter, application);
}

void SecretClipboard::copy(const QString& code) {
    QClipboard* board = clipboard();
    if (board == nullptr || code.isEmpty()) return;
    auto* data = new QMimeData;
    data->setText(code);
    data->setData(kHintFormat, kHintSecret);
    board->setMimeData(data, QClipboard::Clipboard);
    m_code = code;
    m_tracksOwner = board->ownsClipboard();
    m_timer.start();
}

bool SecretClipboard::holdsOurCopy() const {
    QClipboard* board = clipboard();
    if (board == nullptr || m_code.isEmpty()) return false;
    if (m_tracksOwner && !board->ownsClipboard()) return false;
    const QMimeData* data = board->mimeData(QClipboard::Clipboard);
    return data != nullptr && data->text() == m_code && data->data(kHintFormat) == kHintSecret;
}

void SecretClipboard::clearIfOurs() {
    m_timer.stop();
    if (holdsOurCopy()) {
        if (QClipboard* board = clipboard()) board->clear(QClipboard::Clipboard);
    }
    m_code.clear();
}

}  // namespace app
