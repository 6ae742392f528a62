#include "app/kit/entries.h"

#include <algorithm>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/kit/images.h"
#include "app/kit/platform.h"
#include "app/kit/pinprivacy.h"
#include "app/kit/theme.h"
#include "global/text.h"

namespace app {
namespace {

// The line under an entry: empty until there is something to say. While empty it asks nothing
// of its font, so that a page does not load the small font before a message needs it.
class MessageLine : public QLabel {
public:
    using QLabel::QLabel;
    [[nodiscard]] QSize sizeHint() const override { return text().isEmpty() ? QSize(0, height()) : QLabel::sizeHint(); }
    [[nodiscard]] QSize minimumSizeHint() const override {
        return text().isEmpty() ? QSize(0, height()) : QLabel::minimumSizeHint();
    }
};

// What a hidden PIN field's line edit holds for each character of the PIN.
constexpr QChar kMask(u'\u2022');

// A key that types text: printable characters, no Ctrl or Meta shortcut.
bool typesText(const QKeyEvent* event) {
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
    const QString text = event->text();
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (!c.isPrint() && !c.isSurrogate()) return false;
    return true;
}

}  // namespace

global::SecretString toSecret(const QString& text) {
    global::SecretString out;
    out.reserve(static_cast<size_t>(text.size()) * 3);  // no growth: no copy left behind
    // constData, not utf16: a view of secret storage (fromRawData) must not be copied to end it in 0.
    const auto* p = reinterpret_cast<const char16_t*>(text.constData());
    const auto n = static_cast<size_t>(text.size());
    for (size_t i = 0; i < n; ++i) {
        char32_t c = p[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = '?';  // a lone surrogate, as Qt's own conversion (toUtf8) gives it: the same PIN bytes
        }
        global::AppendRune(out, c);
    }
    return out;
}

void Wipe(QString& text) {
    // Only a buffer of its own on the heap: a literal's characters are read-only and no secret.
    if (!text.isEmpty() && text.data_ptr().isMutable()) {
        // Through the shared buffer on purpose: a copy that shares it (the entry's own text,
        // behind text()) is cleared in place too.
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
        global::Wipe(const_cast<QChar*>(text.constData()), static_cast<size_t>(text.size()) * sizeof(QChar));
    }
    text.clear();
}

void Wipe(QLineEdit* entry) {
    if (entry == nullptr) return;
    QString text = entry->text();  // shares the entry's own buffer
    Wipe(text);
    const QSignalBlocker quiet(entry);  // an emptied PIN field asks for no validation
    entry->clear();
}

bool checkPasStr(const QString& text) { return text.contains(QChar(u' ')); }

bool isEnterKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

bool isLetterKey(const QKeyEvent& event, Qt::Key latin, QChar russian, quint32 xkbKeycode) {
    if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    if (event.key() == latin || event.key() == russian.toUpper().unicode()) return true;
    const QString text = event.text();
    if (text.size() == 1 && text.at(0).toLower() == russian.toLower()) return true;
    // Any other layout (Greek, Hebrew…): the key's code names its place. It means a place only
    // where the key codes are xkb's.
    static const bool xkbCodes = platform::hasXkbKeyCodes();
    return xkbCodes && event.nativeScanCode() == xkbKeycode;
}

FormEntry::FormEntry(bool password, QWidget* parent) : QLineEdit(parent), m_password(password) {
    connect(this, &QLineEdit::textChanged, this, [this] {
        // Our own edits validate once the secret and the mask agree again.
        if (m_applying) return;
        if (m_password) absorbChange();
        m_touched = true;
        validate();
    });
    if (password) {
        // Nothing may put text into the line edit behind the secret's back, nor take it out.
        setContextMenuPolicy(Qt::NoContextMenu);
        setAcceptDrops(false);
        setDragEnabled(false);
        guardPinField(this);
        setEchoMode(QLineEdit::Password);
        reapplyPinFieldHints(this);
        m_toggle = addAction(themeIcon("visibility"), QLineEdit::TrailingPosition);
        m_toggle->setObjectName(QStringLiteral("passwordToggle"));
        m_toggle->setText(iconLabel("visibility"));
        m_toggle->setToolTip(iconLabel("visibility"));
        connect(m_toggle, &QAction::triggered, this, &FormEntry::togglePassword);
    }
}

FormEntry::~FormEntry() {
    if (m_password) wipe();
}

QString FormEntry::value() const {
    if (!m_password) return text();
    return QString::fromRawData(reinterpret_cast<const QChar*>(m_secret.data()), secretLength());
}

void FormEntry::wipe() {
    Wipe(this);
    m_secret.release();
}

void FormEntry::replaceSecret(int from, int count, QStringView with) {
    const int length = secretLength();
    from = std::clamp(from, 0, length);
    count = std::clamp(count, 0, length - from);
    constexpr size_t unit = sizeof(char16_t);
    global::SecretString next;
    next.reserve((static_cast<size_t>(length - count) + static_cast<size_t>(with.size())) * unit);
    next.append(std::string_view(m_secret.data(), static_cast<size_t>(from) * unit));
    next.append(std::string_view(reinterpret_cast<const char*>(with.utf16()), static_cast<size_t>(with.size()) * unit));
    next.append(std::string_view(m_secret.data() + static_cast<size_t>(from + count) * unit,
                                 static_cast<size_t>(length - from - count) * unit));
    m_secret = std::move(next);
}

QString FormEntry::display() const {
    // A deep copy when shown: the line edit must never refer to storage that is wiped under it.
    if (shown()) return QString(reinterpret_cast<const QChar*>(m_secret.data()), secretLength());
    return QString(secretLength(), kMask);
}

void FormEntry::showSecret(int cursor) {
    const QScopedValueRollback applying(m_applying, true);
    QString old = text();  // shares the line edit's own buffer
    Wipe(old);
    setText(display());
    setCursorPosition(cursor);
}

void FormEntry::absorbChange() {
    QString now = text();  // shares the line edit's own buffer
    if (!shown() && now.size() == secretLength() && now.count(kMask) == now.size()) return;
    // Text set by code (setText, clear, a paste the toolkit made): it is the entry's new text.
    const int cursor = cursorPosition();
    m_secret.release();
    replaceSecret(0, 0, now);
    if (!shown()) showSecret(cursor);
}

void FormEntry::insertSecret(const QString& typed) {
    const bool selected = hasSelectedText();
    const int from = selected ? selectionStart() : cursorPosition();
    replaceSecret(from, selected ? selectionLength() : 0, typed);
    {
        const QScopedValueRollback applying(m_applying, true);
        insert(shown() ? typed : QString(typed.size(), kMask));
    }
    if (text().size() != secretLength()) showSecret(from + static_cast<int>(typed.size()));
    m_touched = true;
    validate();
}

void FormEntry::togglePassword() {
    const bool show = echoMode() == QLineEdit::Password;
    const int cursor = cursorPosition();
    {
        const QScopedValueRollback applying(m_applying, true);
        QString old = text();  // the shown PIN leaves the line edit wiped
        Wipe(old);
        setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    }
    showSecret(cursor);
    reapplyPinFieldHints(this);
    const char* icon = show ? "visibilityOff" : "visibility";
    m_toggle->setIcon(themeIcon(icon));
    m_toggle->setText(iconLabel(icon));
    m_toggle->setToolTip(iconLabel(icon));
}

QVariant FormEntry::inputMethodQuery(Qt::InputMethodQuery query) const { return inputMethodQuery(query, QVariant()); }

QVariant FormEntry::inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const {
    if (m_password) {
        if (auto answer = pinInputMethodAnswer(query)) return *answer;
    }
    return QLineEdit::inputMethodQuery(query, std::move(argument));
}

void FormEntry::validate() {
    m_error = m_check ? m_check(value()) : std::nullopt;
    emit validationChanged();
}

void FormEntry::revalidate() {
    m_touched = true;
    validate();
}

void FormEntry::SetText(const QString& text) {
    if (text == value())
        revalidate();
    else
        setText(text);  // textChanged validates
}

void FormEntry::mouseReleaseEvent(QMouseEvent* event) {
    // The middle button pastes the selection: into the secret, not the line edit.
    if (m_password && event->button() == Qt::MiddleButton) {
        if (QGuiApplication::clipboard()->supportsSelection()) {
            QString pasted = QGuiApplication::clipboard()->text(QClipboard::Selection);
            if (!pasted.isEmpty()) insertSecret(pasted);
            Wipe(pasted);
        }
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void FormEntry::keyPressEvent(QKeyEvent* event) {
    if (m_password) {
        // No undo (it would bring back mask characters), no copy of the PIN.
        if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
            event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Copy)) {
            event->accept();
            return;
        }
        if (event->matches(QKeySequence::Paste)) {
            QString pasted = QGuiApplication::clipboard()->text();
            if (!pasted.isEmpty()) insertSecret(pasted);
            Wipe(pasted);
            event->accept();
            return;
        }
        if (typesText(event)) {
            insertSecret(event->text());
            event->accept();
            return;
        }
        // Moves and deletions: the line edit does them on the mask; a deletion removes the same
        // characters from the secret (they always start where the cursor ends up).
        const auto before = text().size();
        {
            const QScopedValueRollback applying(m_applying, true);
            QLineEdit::keyPressEvent(event);
        }
        const auto after = text().size();
        if (after != before) {
            if (after < before)
                replaceSecret(cursorPosition(), static_cast<int>(before - after), {});
            else
                wipe();  // text from a path we do not know: nothing of it is taken
            revalidate();
        }
    } else {
        QLineEdit::keyPressEvent(event);
    }
    if (isEnterKey(event->key())) {
        event->accept();
        TypedEnter();
    }
}

void PasEntry::TypedEnter() {
    if (item) item->setFocus(Qt::OtherFocusReason);
}

void ValidPasEntry::TypedEnter() {
    if (valid && onEnter) onEnter();
}

void ValidPasswordEntry::TypedEnter() {
    if (valid && !blockEnter && !checking && onEnter) onEnter();
}

Form::Form(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(static_cast<int>(myTheme{}.Size("padding")));
    layout->addStretch(1);
}

void Form::addRow(QWidget* widget) {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->insertWidget(layout->count() - 1, widget);
}

void Form::addEntry(FormEntry* entry) {
    QLabel* message = new MessageLine(this);
    message->setObjectName(QStringLiteral("validationMessage"));
    const myTheme theme;
    const int helperPixels = static_cast<int>(theme.Size("helperText"));
    QPalette palette = message->palette();
    palette.setColor(QPalette::WindowText, theme.Color("error"));  // in every colour group
    message->setPalette(palette);
    QFont font = message->font();
    font.setPixelSize(helperPixels);
    message->setFont(font);
    message->setFixedHeight(helperPixels + 4);
    auto* row = new QWidget(this);
    auto* rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(1);
    rowLayout->addWidget(entry);
    rowLayout->addWidget(message);
    addRow(row);
    m_entries.emplace_back(entry, message);
    connect(entry, &FormEntry::validationChanged, message, [entry, message] {
        const auto& error = entry->validationError();
        message->setText(entry->touched() && error ? *error : QString());
    });
}

void Form::runFirstValidation() {
    for (auto& [entry, message] : m_entries) entry->validate();
}

QLabel* Form::messageFor(const FormEntry* entry) const {
    for (const auto& [e, m] : m_entries)
        if (e == entry) return m;
    return nullptr;
}

}  // namespace app
