#include "app/kit/widgets.h"

#include <cmath>
#include <utility>

#include <QHBoxLayout>
#include <QSizePolicy>
#include <QStyle>
#include <QVBoxLayout>

#include "app/kit/access.h"
#include "i18n/i18n.h"

namespace app {
namespace {
const char* const kBoxHeight = "corvaneBoxHeight";

// Base size of a Markdown label; headings scale from it: 2x for "#", 1.5x for "##", 1.2x for
// "###", which gives the theme's heading sizes 24 and 18.
constexpr int kMarkdownBasePixels = 12;
constexpr double kHeadingScale[] = {2.0, 1.5, 1.2};

// The level and words of a one-line heading that Markdown would draw as it stands ("## Words"),
// or level 0: emphasis, links, escapes, entities or more lines need the Markdown reader.
std::pair<int, QString> plainHeading(const QString& text) {
    int level = 0;
    while (level < text.size() && text[level] == u'#') ++level;
    if (level < 1 || level > 3 || level + 1 >= text.size() || text[level] != u' ') return {0, {}};
    QString words = text.mid(level + 1);
    static const QString kMarkup = QStringLiteral("\\`*_[]<>&!|~#\n\r");
    for (const QChar c : words)
        if (kMarkup.contains(c)) return {0, {}};
    if (words.trimmed() != words) return {0, {}};
    return {level, std::move(words)};
}
}  // namespace

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString catalog(std::string_view key) { return QString::fromStdString(i18n::T(key)); }

QLabel* markdownLabel(const QString& text, QWidget* parent, bool wrap) {
    auto* label = new QLabel(parent);
    label->setWordWrap(wrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont f = label->font();
    // A heading line on one line is drawn as plain text in the heading's font, pixel for pixel
    // what the Markdown reader draws, without building a text document; the first page of every
    // start has one. Wrapped labels keep the reader: their size hints differ.
    if (auto [level, words] = plainHeading(text); level > 0 && !wrap) {
        f.setPixelSize(static_cast<int>(std::lround(kMarkdownBasePixels * kHeadingScale[level - 1])));
        f.setBold(true);
        label->setTextFormat(Qt::PlainText);
        label->setFont(f);
        label->setText(words);
        return label;
    }
    label->setTextFormat(Qt::MarkdownText);
    f.setPixelSize(kMarkdownBasePixels);
    label->setFont(f);
    label->setText(text);
    // A screen reader would read the markup ("### …") aloud.
    label->setAccessibleName(plainFromMarkdown(text));
    return label;
}

QLabel* wrapLabel(const QString& text, Qt::Alignment align, bool bold, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(align | Qt::AlignTop);
    label->setText(text);
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    return label;
}

void place(QWidget* widget, QRect box) {
    widget->setProperty(kBoxHeight, box.height());
    widget->setGeometry(box);
    if (auto* label = qobject_cast<QLabel*>(widget)) refit(label);
}

void refit(QLabel* label) {
    const QVariant boxHeight = label->property(kBoxHeight);
    if (!boxHeight.isValid()) return;
    if (label->wordWrap()) {
        const int needed = label->heightForWidth(label->width());
        label->resize(label->width(), std::max(boxHeight.toInt(), needed));
        return;
    }
    // A line that does not wrap is drawn whole, past its box if need be.
    const QSize hint = label->sizeHint();
    label->resize(std::max(label->width(), hint.width()), std::max(boxHeight.toInt(), hint.height()));
}

QString shownText(const QString& text, qsizetype most) {
    if (text.size() <= most) return text;
    qsizetype keep = most;
    if (keep > 0 && text.at(keep - 1).isHighSurrogate()) --keep;
    return text.left(keep) + QChar(0x2026);
}

QPushButton* button(const QString& text, Importance importance, QWidget* parent) {
    auto* btn = new QPushButton(text, parent);
    switch (importance) {
        case Importance::high:
            btn->setProperty("importance", QStringLiteral("high"));
            break;
        case Importance::danger:
            btn->setProperty("importance", QStringLiteral("danger"));
            break;
        case Importance::low:
            btn->setProperty("importance", QStringLiteral("low"));
            break;
        case Importance::medium:
            break;
    }
    return btn;
}

QWidget* backedButton(QPushButton* btn, QSize size, QWidget* parent) {
    auto* stack = new QWidget(parent);
    stack->setFixedSize(size);
    auto* backing = new QWidget(stack);
    backing->setObjectName(QStringLiteral("buttonBacking"));
    backing->setAttribute(Qt::WA_StyledBackground);  // the theme's style paints it by its name
    backing->setGeometry(0, 0, size.width(), size.height());
    btn->setParent(stack);
    btn->setGeometry(0, 0, size.width(), size.height());
    return stack;
}

QWidget* hSpacer(QWidget* parent) {
    auto* spacer = new QWidget(parent);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return spacer;
}

QWidget* pageWithToolbar(QWidget* top, QWidget* body) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(top);
    layout->addWidget(body, 1);
    return page;
}

}  // namespace app
