// The lines that say the local clock is off from a server's, or that a login request follows a
// burst of others.
#include "app/kit/clocknotes.h"

#include <algorithm>
#include <array>
#include <mutex>

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/kit/generaldialog.h"
#include "app/kit/popup.h"
#include "app/kit/theme.h"
#include "app/kit/widgets.h"
#include "app/kit/window.h"
#include "i18n/i18n.h"

namespace app {
namespace {

// Where the dialog's lines begin: below its buttons (which end at 290), inside its panel.
constexpr int kLinesTop = 300;
constexpr int kLinesLeft = 10;
constexpr int kLinesWidth = 240;
constexpr int kDialogWidth = 260;
constexpr int kDialogHeight = 320;

QString warningStyle() { return QStringLiteral("color: %1;").arg(toQColor(red).name()); }

QLabel* noteLabel(const QString& name, QWidget* parent) {
    auto* label = wrapLabel(QString(), Qt::AlignLeft | Qt::AlignTop, false, parent);
    label->setObjectName(name);
    label->setStyleSheet(warningStyle());
    return label;
}

// "третий" / "third"; numbers past ten as figures.
QString ordinal(size_t n) {
    if (n >= 3 && n <= 10) return catalog("auth.ordinal_" + std::to_string(n));
    const QString figure = QString::number(n);
    if (i18n::Current() != i18n::Language::en) return figure + QStringLiteral("-й");
    const size_t tens = n % 100;
    const char* suffix = "th";
    if (tens < 11 || tens > 13) {
        if (n % 10 == 1) suffix = "st";
        if (n % 10 == 2) suffix = "nd";
        if (n % 10 == 3) suffix = "rd";
    }
    return figure + QLatin1String(suffix);
}

// "2 минуты" / "2 minutes".
QString minutes(int64_t n) {
    const char* key = "auth.minutes_5";
    if (i18n::Current() == i18n::Language::en) {
        key = n == 1 ? "auth.minutes_1" : "auth.minutes_2";
    } else if (n % 10 == 1 && n % 100 != 11) {
        key = "auth.minutes_1";
    } else if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14)) {
        key = "auth.minutes_2";
    }
    return QString::number(n) + QLatin1Char(' ') + catalog(key);
}

}  // namespace

// The ClockNotes that replies are handed to, cleared when it goes: replies come on workers that
// may outlive it.
struct ClockNotes::Relay {
    std::mutex mutex;
    ClockNotes* target = nullptr;
};

ClockNotes::ClockNotes(const Clock& clock, ModalGuard& modals)
    : m_clock(clock), m_modals(modals), m_relay(std::make_shared<Relay>()) {
    m_relay->target = this;
    m_clocks->SetListener([relay = m_relay] {
        std::lock_guard guard(relay->mutex);
        if (relay->target == nullptr) return;
        // Queued to the GUI thread; an event for an object that has gone meanwhile is dropped.
        QMetaObject::invokeMethod(
            relay->target, [target = relay->target] { emit target->changed(); }, Qt::QueuedConnection);
    });
}

ClockNotes::~ClockNotes() {
    std::lock_guard guard(m_relay->mutex);
    m_relay->target = nullptr;
}

QString ClockNotes::offsetText(std::chrono::milliseconds offset) {
    const std::array<std::string, 4> units = {
        catalog("clock.unit_d").toStdString(), catalog("clock.unit_h").toStdString(),
        catalog("clock.unit_min").toStdString(), catalog("clock.unit_s").toStdString()};
    const int64_t seconds = std::chrono::round<std::chrono::seconds>(offset).count();
    const QString size = QString::fromStdString(global::DurationText(seconds, units));
    // Positive: the server is ahead, so the local clock is behind.
    return catalog(seconds > 0 ? "clock.behind" : "clock.ahead").arg(size);
}

QString ClockNotes::fixText() { return catalog("clock.fix"); }

QString ClockNotes::burstText(const global::LoginBurst::Seen& seen) {
    if (!seen.burst()) return {};
    // Whole minutes, counted up: 90 seconds are "2 minutes", never less than one.
    const int64_t ms = std::max<int64_t>(seen.span.count(), 1);
    const int64_t span = std::max<int64_t>((ms + 59'999) / 60'000, 1);
    return catalog("auth.burst").arg(ordinal(seen.ordinal()), minutes(span));
}

QString ClockNotes::mainText() const {
    const auto worst = m_clocks->WorstOff();
    return worst ? offsetText(worst->second.offset) : QString();
}

QString ClockNotes::serverText(const std::string& address) const {
    const auto state = m_clocks->Server(address);
    return state && state->off ? offsetText(state->estimate.offset) : QString();
}

QLabel* ClockNotes::mainPageLine(Window* window, QWidget* page) {
    auto* line = noteLabel(QStringLiteral("clockWarning"), page);
    line->setTextFormat(Qt::RichText);
    line->setContentsMargins(6, 4, 6, 4);
    line->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    line->setFocusPolicy(Qt::TabFocus);
    QPointer<QLabel> shown(line);
    auto update = [this, shown] {
        if (!shown) return;
        const QString text = mainText();
        shown->setVisible(!text.isEmpty());
        // Our own words only: no text from outside goes into this rich text.
        const QString rich = text.isEmpty() ? QString()
                                            : text.toHtmlEscaped() + QStringLiteral(" <a href=\"fix\">") +
                                                  catalog("clock.more").toHtmlEscaped() + QStringLiteral("</a>");
        if (shown->text() != rich) {
            shown->setText(rich);
            shown->setAccessibleName(text);
            shown->setAccessibleDescription(text.isEmpty() ? QString() : fixText());
        }
    };
    update();
    connect(this, &ClockNotes::changed, line, update);
    QPointer<Window> win(window);
    connect(line, &QLabel::linkActivated, line, [this, win] {
        if (!win || m_modals.active()) return;
        // Holds the lock and keeps a login dialog from opening over it, as every pop-up does.
        simpleErrorDialog(
            catalog("clock.fix_title"), fixText(), [hold = m_modals.hold()]() mutable { hold.release(); }, win);
    });
    return line;
}

QString ClockNotes::addDialogLines(ModalPopup* popup, QWidget* content, const std::string& address,
                                   const QString& burst) {
    auto* lines = new QWidget(content);
    lines->setObjectName(QStringLiteral("loginNotes"));
    auto* layout = new QVBoxLayout(lines);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* clock = noteLabel(QStringLiteral("loginClockWarning"), lines);
    clock->setToolTip(fixText());
    layout->addWidget(clock);
    auto* many = noteLabel(QStringLiteral("loginBurstWarning"), lines);
    many->setText(burst);
    many->setVisible(!burst.isEmpty());
    layout->addWidget(many);

    QPointer<ModalPopup> shown(popup);
    QPointer<QWidget> box(lines);
    auto update = [this, shown, box, clock, many, address] {
        if (!shown || !box) return;
        const QString text = serverText(address);
        if (clock->text() != text) clock->setText(text);
        clock->setVisible(!text.isEmpty());
        const bool any = !text.isEmpty() || !many->text().isEmpty();
        box->setVisible(any);
        int height = 0;
        if (any) {
            height = box->layout()->totalHeightForWidth(kLinesWidth);
            box->setGeometry(kLinesLeft, kLinesTop, kLinesWidth, height);
        }
        // The panel grows below the buttons; what the dialog shows above keeps its place.
        const QSize inner(kDialogWidth, any ? std::max(kDialogHeight, kLinesTop + height + 6) : kDialogHeight);
        if (shown->innerSize() == inner) return;
        shown->content()->setMinimumSize(inner);
        shown->setInnerSize(inner);
    };
    update();
    connect(this, &ClockNotes::changed, lines, update);
    QStringList spoken;
    if (!clock->text().isEmpty()) spoken << clock->text() << fixText();
    if (!burst.isEmpty()) spoken << burst;
    return spoken.join(QStringLiteral(". "));
}

}  // namespace app
