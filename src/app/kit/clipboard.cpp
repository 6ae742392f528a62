#include "app/kit/clipboard.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QWidget>

#include "app/kit/platform.h"

namespace app {
namespace {

// Literal data: building these allocates nothing and cannot throw.
// Klipper (and CopyQ from 8.0) keep a copy marked with this out of their history.
const QString kHintFormat = QStringLiteral("x-kde-passwordManagerHint");  // NOLINT(cert-err58-cpp)
const QByteArray kHintSecret = QByteArrayLiteral("secret");               // NOLINT(cert-err58-cpp)
// CopyQ before 8.0 (Debian 12 has 6.4) knows only its own mark of a copy not to store.
const QString kCopyqHiddenFormat = QStringLiteral("application/x-copyq-hidden");  // NOLINT(cert-err58-cpp)
const QByteArray kCopyqHidden = QByteArrayLiteral("1");                           // NOLINT(cert-err58-cpp)

QClipboard* clipboard() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr ? QGuiApplication::clipboard()
                                                                                   : nullptr;
}

// Events that come with an input serial from a Wayland compositor: each makes a new selection
// count again.
bool isFreshInput(const QObject* watched, const QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TouchEnd:
            return true;
        case QEvent::Enter:
            // The pointer entering the window, not moving between its widgets: the window itself
            // or its top-level widget is entered. (The latter is what comes where the pointer
            // enters over Qt's own title bar and moves on into the page.) Gaining the keyboard
            // focus alone is not enough: Qt keeps the serial of input events only.
            return watched->isWindowType() ||
                   (watched->isWidgetType() && static_cast<const QWidget*>(watched)->isWindow());
        default:
            return false;
    }
}

}  // namespace

SecretClipboard::SecretClipboard(std::chrono::milliseconds clearAfter, QObject* parent)
    : QObject(parent), m_needsFreshInput(needsFreshInput()) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(clearAfter);
    QObject::connect(&m_timer, &QTimer::timeout, this, &SecretClipboard::clearIfOurs);
    if (auto* application = QCoreApplication::instance()) {
        // At exit the clear is tried whatever the input: there is no later chance.
        QObject::connect(application, &QCoreApplication::aboutToQuit, this, [this] { clear(true); });
        setNeedsFreshInput(m_needsFreshInput);
    }
}

SecretClipboard::~SecretClipboard() { clear(true); }

SecretClipboard& SecretClipboard::forApplication() {
    auto* application = QCoreApplication::instance();
    Q_ASSERT(application != nullptr);
    auto* existing = application->findChild<SecretClipboard*>(QString(), Qt::FindDirectChildrenOnly);
    if (existing != nullptr) return *existing;
    return *new SecretClipboard(kClearAfter, application);
}

bool SecretClipboard::needsFreshInput() { return platform::isWayland(); }

void SecretClipboard::setNeedsFreshInput(bool needs) {
    m_needsFreshInput = needs;
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr) return;
    application->removeEventFilter(this);
    QObject::disconnect(application, &QGuiApplication::applicationStateChanged, this, nullptr);
    if (!needs) return;
    application->installEventFilter(this);
    QObject::connect(application, &QGuiApplication::applicationStateChanged, this, [this] {
        if (!m_pending) return;
        if (canClearNow())
            clearIfOurs();
        else
            emit waitChanged();  // from the focus to input, or back
    });
}

void SecretClipboard::copy(const QString& code) {
    QClipboard* board = clipboard();
    if (board == nullptr || code.isEmpty()) return;
    auto* data = new QMimeData;
    data->setText(code);
    data->setData(kHintFormat, kHintSecret);
    data->setData(kCopyqHiddenFormat, kCopyqHidden);
    board->setMimeData(data, QClipboard::Clipboard);
    m_code = code;
    m_tracksOwner = board->ownsClipboard();
    m_inputSinceCopy = false;
    setPending(false);
    m_timer.start();
}

bool SecretClipboard::holdsOurCopy() const {
    QClipboard* board = clipboard();
    if (board == nullptr || m_code.isEmpty()) return false;
    if (m_tracksOwner && !board->ownsClipboard()) return false;
    const QMimeData* data = board->mimeData(QClipboard::Clipboard);
    return data != nullptr && data->text() == m_code && data->data(kHintFormat) == kHintSecret;
}

bool SecretClipboard::canClearNow() const {
    if (!m_needsFreshInput) return true;
    // The serial of the last input is all Qt can offer: a compositor that finds it stale ignores
    // the request.
    return m_inputSinceCopy && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void SecretClipboard::clearIfOurs() { clear(false); }

void SecretClipboard::clear(bool atExit) {
    m_timer.stop();
    if (!holdsOurCopy()) {
        m_code.clear();
        setPending(false);
        return;
    }
    if (!atExit && !canClearNow()) {
        setPending(true);
        return;
    }
    overwrite();
    m_code.clear();
    setPending(false);
}

void SecretClipboard::overwrite() {
    QClipboard* board = clipboard();
    if (board == nullptr) return;
    auto* empty = new QMimeData;
    empty->setText(QString());
    board->setMimeData(empty, QClipboard::Clipboard);
    // The request must reach the display server before the process may end.
    QGuiApplication::sync();
}

void SecretClipboard::setPending(bool pending) {
    if (m_pending == pending) return;
    m_pending = pending;
    emit pendingChanged(pending);
    emit waitChanged();
}

bool SecretClipboard::waitsForFocus() const {
    return m_pending && QGuiApplication::applicationState() != Qt::ApplicationActive;
}

bool SecretClipboard::eventFilter(QObject* watched, QEvent* event) {
    if (!m_code.isEmpty() && isFreshInput(watched, event)) {
        m_inputSinceCopy = true;
        // Queued: the input is being delivered, and the clear must not run inside its delivery.
        if (m_pending && canClearNow())
            QMetaObject::invokeMethod(this, &SecretClipboard::clearIfOurs, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace app
