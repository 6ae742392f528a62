#include "app/kit/entries.h"

#include <QAction>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/kit/images.h"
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

}  // namespace

global::SecretString toSecret(const QString& text) {
    global::SecretString out;
    out.reserve(static_cast<size_t>(text.size()) * 3);  // no growth: no copy left behind
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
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

FormEntry::FormEntry(bool password, QWidget* parent) : QLineEdit(parent), m_password(password) {
    connect(this, &QLineEdit::textChanged, this, [this] {
        m_touched = true;
        validate();
    });
    if (password) {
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
    if (m_password) Wipe(this);
}

void FormEntry::togglePassword() {
    const bool show = echoMode() == QLineEdit::Password;
    setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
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
    m_error = m_check ? m_check(text()) : std::nullopt;
    emit validationChanged();
}

void FormEntry::SetText(const QString& value) {
    if (value == text()) {
        m_touched = true;
        validate();
    } else {
        setText(value);  // textChanged validates
    }
}

void FormEntry::keyPressEvent(QKeyEvent* event) {
    QLineEdit::keyPressEvent(event);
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
