// The login request dialog, the answer sent while the checking pop-up shows, and the result pop-up.
#include <algorithm>
#include <cmath>
#include <limits>

#include <QDateTime>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/kit/access.h"
#include "app/kit/clocknotes.h"
#include "app/kit/images.h"
#include "app/kit/popup.h"
#include "app/kit/widgets.h"
#include "app/kit/window.h"
#include "app/kit/tasks.h"
#include "app/push/push.h"
#include "app/views.h"
#include "global/words.h"
#include "store/otpcodes.h"
#include "store/store.h"

namespace app {
namespace push {
namespace {

constexpr QSize kDialogSize{260, 320};
constexpr QSize kSmallPopupSize{260, 120};
constexpr int kCloseCount = 3;
constexpr int kMostDetailLines = 3;
// The data file keeps times with four-digit years: 9999-12-30T23:59:59Z is still in the year
// 9999 in every time zone.
constexpr int64_t kLatestKeptTime = 253'402'214'399;

int64_t unixSeconds(std::chrono::system_clock::time_point t) {
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

QPushButton* iconOnly(const char* icon, Importance importance) {
    auto* b = button(QString(), importance, nullptr);
    b->setIcon(themeIcon(icon));
    b->setIconSize(QSize(32, 32));
    b->setAccessibleName(iconLabel(icon));
    b->setToolTip(iconLabel(icon));
    return b;
}

// `text` as `label` wraps it at its width, cut so that it takes at most `most` lines: a longer
// text ends in "…" on its last shown line, and no part of a further line is ever drawn.
QString clipToLines(QLabel* label, const QString& text, int most) {
    // Measured in the font the label is drawn with: the style sheet's, set at polishing.
    label->ensurePolished();
    const QFontMetrics metrics = label->fontMetrics();
    const int limit = most * metrics.lineSpacing();
    const QRect box(0, 0, label->width(), std::numeric_limits<int>::max() / 2);
    auto fits = [&](const QString& t) {
        return metrics.boundingRect(box, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, t).height() <= limit;
    };
    if (fits(text)) return text;
    const QChar ellipsis(0x2026);
    // The longest beginning that fits with the mark after it.
    qsizetype low = 0;
    qsizetype high = text.size();
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (fits(text.left(mid) + ellipsis))
            low = mid;
        else
            high = mid - 1;
    }
    if (low > 0 && text.at(low - 1).isHighSurrogate()) --low;
    return text.left(low).trimmed() + ellipsis;
}

}  // namespace

void updateAuthTimer(int64_t seconds, const QString& text, QLabel* label) {
    if (label == nullptr) return;
    label->setText(text + QLatin1Char(' ') + QString::fromStdString(global::CheckSecond(seconds)));
    // The text wraps onto more lines than the label's box: the count of seconds comes last.
    refit(label);
}

global::Time stepEnd(int64_t period, std::chrono::system_clock::time_point now) {
    // A period of 0 has no step to wait for: the next request may be answered at once.
    if (period <= 0) return global::Time{};
    const int64_t t = unixSeconds(now);
    const int64_t start = (t >= 0 ? t / period : -((-t + period - 1) / period)) * period;
    // A step of centuries ends past any time the data file can keep, and a time it cannot
    // read back would lock every account out at the next start: no wait, as for a period of 0.
    if (start > kLatestKeptTime - period) return global::Time{};
    return global::Time::FromUnixLocal(start + period);
}

int64_t waitSeconds(const global::Time& until, std::chrono::system_clock::time_point now) {
    if (until.IsZero()) return 0;
    const auto nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // Whole seconds and the rest apart, so large times keep their nanoseconds.
    const int64_t nowSeconds = nowNs / 1'000'000'000;
    const int64_t nowNanos = nowNs % 1'000'000'000;
    const double left =
        static_cast<double>(until.unixSeconds - nowSeconds) + static_cast<double>(until.nanos - nowNanos) / 1e9;
    if (left <= 0) return 0;
    return global::Round(left);
}

QWidget* detailsBox(const Details& details) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("requestDetails"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    const QString names[] = {QStringLiteral("detailFor"), QStringLiteral("detailMetadata"),
                             QStringLiteral("detailDate"), QStringLiteral("detailTime")};
    const QString* texts[] = {&details.issuer, &details.metadata, &details.date, &details.time};
    for (int i = 0; i < 4; ++i) {
        // Each line sits in a holder of its own.
        auto* holder = new QWidget(box);
        holder->setMinimumSize(200, 20);
        auto* line = wrapLabel(QString(), Qt::AlignLeft | Qt::AlignVCenter, false, holder);
        line->setObjectName(names[i]);
        line->setTextFormat(Qt::PlainText);
        line->resize(180, 20);
        // A wrapped line (a request description) makes its holder taller rather than being cut
        // off after one line; a description longer than any real one shows its first lines whole,
        // the last of them ending in "…", and the whole text in its tooltip.
        const QString shown = clipToLines(line, *texts[i], kMostDetailLines);
        line->setText(shown);
        if (shown != *texts[i]) line->setToolTip(*texts[i]);
        place(line, {20, 0, 180, 20});
        holder->setMinimumHeight(std::max(20, line->height()));
        layout->addWidget(holder);
    }
    return box;
}

// The request's lines as one description for a screen reader.
QString spokenDetails(const Details& details) {
    return QStringList{details.issuer, details.metadata, details.date, details.time}.join(QStringLiteral(". "));
}

ModalPopup* checkZivaDeza(const Details& details, Window* window) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("checkingContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* heading = markdownLabel(catalog("auth.checking"), content);
    heading->setObjectName(QStringLiteral("checkingTitle"));
    heading->setMinimumSize(100, 10);
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    layout->addWidget(detailsBox(details));
    auto* bar = new QProgressBar(content);
    bar->setObjectName(QStringLiteral("checkingProgress"));
    bar->setRange(0, 0);  // endless
    bar->setTextVisible(false);
    bar->setFixedSize(250, 15);
    layout->addWidget(bar, 0, Qt::AlignHCenter);
    // The details need more height than 120: the panel grows to its content.
    auto* popup =
        newPopup(content, window, QStringLiteral("checkingPopup"), kSmallPopupSize.expandedTo(content->sizeHint()));
    describePopup(popup, labelWords(heading), spokenDetails(details));
    popup->showPopup();
    return popup;
}

}  // namespace push

PushFlow::AnswerMap PushFlow::dataForRequest(const Request& request, const parseurl::OtpURL& account) {
    return AnswerMap{{"tokenUID", global::SecretText(request.TokenUID)},
                     {"sessionID", global::SecretText(request.SessionID)},
                     {"address", global::SecretText(account.AT.Address)},
                     {"authkey", account.AT.Authkey}};
}

store::OtpPtr PushFlow::tokenData(const std::string& tokenUID) const {
    return walk([&](const parseurl::OtpURL& u) { return u.AT.TokenUID == tokenUID; }).account;
}

std::string PushFlow::totpToken(const store::OtpPtr& account) const {
    if (!account) return {};
    const int64_t now = std::chrono::floor<std::chrono::seconds>(m_clock.now().time_since_epoch()).count();
    return m_store.read([&](const store::UserData&) {
        auto code = store::TotpCode(*account, now);
        return code ? *code : std::string{};
    });
}

ModalPopup* PushFlow::zivaDezaPopUp(const Found& found, const std::string& address, const Request& request,
                                    Window* window) {
    if (request == Request{} || !found.account) return nullptr;
    const store::OtpPtr account = found.account;
    const auto now = m_clock.now();

    // The dialog answers for the account it was opened for, whatever else holds the token.
    AnswerMap answer;
    Details details;
    int64_t wait = 0;
    m_store.read([&](const store::UserData&) {
        answer = dataForRequest(request, *account);
        details.issuer = catalog("auth.for") + QLatin1Char(' ') + QString::fromStdString(account->Issuer);
        wait = push::waitSeconds(account->PAT.GenTime, now);
    });
    if (!changeAccount(
            account, [](parseurl::OtpURL& u) { u.PAT.State = parseurl::AuthStateRequestOpen; }, false))
        return nullptr;
    // Shown in three lines at most, in three pop-ups: a server's megabytes are not laid out.
    details.metadata = shownText(QString::fromStdString(request.Metadata));
    const QDateTime built =
        QDateTime::fromSecsSinceEpoch(std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count())
            .toLocalTime();
    details.date = catalog("auth.date") + QLatin1Char(' ') + built.toString(QStringLiteral("MM.dd.yyyy"));
    const QDateTime asked = QDateTime::fromSecsSinceEpoch(request.Time).toLocalTime();
    details.time = catalog("auth.time") + QLatin1Char(' ') + asked.toString(QStringLiteral("HH:mm"));

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("loginRequest"));
    content->setMinimumSize(push::kDialogSize);
    auto* title = markdownLabel(catalog("auth.entry_request"), content);
    title->setObjectName(QStringLiteral("loginTitle"));
    place(title, {40, 0, 180, 20});
    auto* box = push::detailsBox(details);
    box->setParent(content);
    place(box, {0, 40, 220, 150});
    auto* countdown = wrapLabel(QString(), Qt::AlignHCenter, false, content);
    countdown->setObjectName(QStringLiteral("authCountdown"));
    place(countdown, {20, 180, 220, 20});
    auto* confirm = push::iconOnly("confirm", Importance::high);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    confirm->setParent(content);
    place(confirm, {40, 230, 60, 60});
    // Named by what they send, not by their icons ("Cancel" would read as closing the dialog).
    confirm->setAccessibleName(catalog("auth.confirm_name"));
    confirm->setToolTip(confirm->accessibleName());
    auto* decline = push::iconOnly("cancel", Importance::medium);
    decline->setObjectName(QStringLiteral("declineButton"));
    decline->setAccessibleName(catalog("auth.decline_name"));
    decline->setAccessibleDescription(catalog("auth.decline_description"));
    decline->setToolTip(decline->accessibleName());
    auto* declineStack = backedButton(decline, QSize(60, 60), content);
    place(declineStack, {160, 230, 60, 60});

    const QString waitText = catalog("auth.dublicate_auth");
    if (wait != 0) {
        push::updateAuthTimer(wait, waitText, countdown);
        // Read once as it starts, not at every second's tick.
        countdown->setAccessibleName(countdown->text());
        confirm->setEnabled(false);
        decline->setEnabled(false);
    }
    auto* popup = newPopup(content, window, QStringLiteral("loginPopup"), push::kDialogSize);
    // The dialog opens by itself, perhaps while the user types: a key pressed then must not
    // confirm a login. Tab reaches the buttons. The keyboard on the dialog itself makes a screen
    // reader announce the request as it arrives.
    popup->setFocusFirstChild(false);
    // Several requests for this account in a short time are named as what they may be; the
    // user still decides, with the decline one press away.
    const std::string who = address + '\n' + request.TokenUID;
    const auto before = m_clockNotes.burst().Arrived(who, request.SessionID, now);
    const QString notes = m_clockNotes.addDialogLines(popup, content, address, ClockNotes::burstText(before));
    const QString spoken = push::spokenDetails(details);
    describePopup(popup, labelWords(title), notes.isEmpty() ? spoken : spoken + QStringLiteral(". ") + notes);
    auto ended = [this, who, session = request.SessionID] { m_clockNotes.burst().Ended(who, session); };
    QObject::connect(popup, &ModalPopup::hidden, this, ended);
    QObject::connect(popup, &QObject::destroyed, this, ended);

    // The countdown belongs to the dialog: closing the dialog ends it.
    auto* ticker = new QTimer(popup);
    ticker->setObjectName(QStringLiteral("authTicker"));
    ticker->setInterval(m_clock.tick);
    auto counter = std::make_shared<int64_t>(wait);
    QObject::connect(ticker, &QTimer::timeout, popup, [ticker, counter, countdown, confirm, decline, waitText] {
        if (*counter != 0) {
            push::updateAuthTimer(*counter, waitText, countdown);
            --*counter;
            return;
        }
        confirm->setEnabled(true);
        decline->setEnabled(true);
        countdown->clear();
        countdown->setAccessibleName(QString());
        ticker->stop();
    });
    ticker->start();

    QPointer<Window> win(window);
    auto answerWith = [this, account, address, answer, details, win](bool accepted) {
        // The dialog's hold on the screen passes to the checking and result pop-ups.
        ModalGuard::Hold hold = closeDialog(address);
        // The account went while its dialog was open: there is nobody to answer for.
        if (!stored(account) || !win) return;
        AnswerMap map = answer;
        int64_t period = 0;
        if (accepted) {
            // The code of the moment of the tap, not of the dialog's opening.
            map["totp"].assign(totpToken(account));
            period = m_store.read([&](const store::UserData&) { return account->Totp.Period; });
        }
        requestWithResponse(account, period, catalog(accepted ? "auth.success" : "auth.canceled"), accepted,
                            std::move(map), accepted ? parseurl::AuthStateConfirmed : parseurl::AuthStateDeclined,
                            details, win, std::move(hold));
    };
    QObject::connect(confirm, &QPushButton::clicked, popup, [answerWith] { answerWith(true); });
    QObject::connect(decline, &QPushButton::clicked, popup, [answerWith] { answerWith(false); });
    return popup;
}

void PushFlow::requestWithResponse(const store::OtpPtr& account, int64_t period, const QString& title, bool accepted,
                                   AnswerMap answer, parseurl::StateAuthToken finalState, const Details& details,
                                   Window* window, ModalGuard::Hold hold) {
    QPointer<ModalPopup> checking = push::checkZivaDeza(details, window);
    client::zivadeza::ZivaDezaClient exchange = PAC;
    exchange.Now = m_clock.now;
    m_clockNotes.stamp(exchange);
    QPointer<Window> win(window);
    // The answer's outcome: nothing on success, else the error (the runner's answers carry a value).
    using Outcome = global::MaybeError;
    m_tasks.run<Outcome>(
        this,
        [exchange = std::move(exchange), answer = std::move(answer), accepted](
            const std::stop_token&) -> global::Result<Outcome> { return exchange.UserAnswerRequest(answer, accepted); },
        [this, checking, account, period, title, accepted, finalState, details, win,
         hold = std::move(hold)](global::Result<Outcome> outcome) mutable {
            const global::MaybeError error = outcome ? *outcome : global::MaybeError(outcome.error());
            if (checking) checking->hidePopup();
            if (error) {
                m_answerErrorShown = true;
                auto back = [this, account, hold]() mutable {
                    changeAccount(
                        account, [](parseurl::OtpURL& u) { u.PAT.State = parseurl::AuthStateAnswerFailed; }, true);
                    hold.release();
                    m_answerErrorShown = false;
                };
                if (win) {
                    m_pages.errorPage(true, catalog("auth.failrequest"), error, back, win);
                } else {
                    back();
                }
                return;
            }
            if (accepted) {
                const global::Time next = push::stepEnd(period, m_clock.now());
                changeAccount(
                    account, [next](parseurl::OtpURL& u) { u.PAT.GenTime = next; }, false);
            }
            if (win) finalZivaDezaPopUp(account, title, finalState, details, win, std::move(hold));
        });
}

void PushFlow::finalZivaDezaPopUp(const store::OtpPtr& account, const QString& title,
                                  parseurl::StateAuthToken finalState, const Details& details, Window* window,
                                  ModalGuard::Hold hold) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("resultContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* heading = markdownLabel(QStringLiteral("## ") + title, content);
    heading->setObjectName(QStringLiteral("resultTitle"));
    heading->setMinimumSize(100, 10);
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    layout->addWidget(push::detailsBox(details));
    auto* holder = new QWidget(content);
    holder->setMinimumSize(250, 40);
    auto* closing = wrapLabel(QString(), Qt::AlignHCenter, false, holder);
    closing->setObjectName(QStringLiteral("autoClose"));
    place(closing, {15, 0, 220, 20});
    layout->addWidget(holder);
    const QString closeText = catalog("auth.auto_close");
    push::updateAuthTimer(push::kCloseCount, closeText, closing);
    closing->setAccessibleName(closing->text());  // read once, not at every second's tick
    holder->setMinimumHeight(std::max(holder->minimumHeight(), closing->height()));
    auto* popup =
        newPopup(content, window, QStringLiteral("resultPopup"), push::kSmallPopupSize.expandedTo(content->sizeHint()));
    describePopup(popup, labelWords(heading), push::spokenDetails(details));

    // The close task is not the pop-up's: it must still record the state once the pop-up has gone.
    auto* ticker = new QTimer(this);
    ticker->setObjectName(QStringLiteral("resultTicker"));
    ticker->setInterval(m_clock.tick);
    auto counter = std::make_shared<int>(push::kCloseCount);
    QPointer<ModalPopup> shown(popup);
    QPointer<QLabel> label(closing);
    QObject::connect(ticker, &QTimer::timeout, this,
                     [this, ticker, counter, shown, label, closeText, account, finalState, hold]() mutable {
                         if (*counter < 0) {
                             ticker->stop();
                             ticker->deleteLater();
                             return;
                         }
                         if (label) push::updateAuthTimer(*counter, closeText, label);
                         if (*counter == 0) {
                             if (shown) shown->hidePopup();
                             changeAccount(
                                 account, [finalState](parseurl::OtpURL& u) { u.PAT.State = finalState; }, true);
                             hold.release();
                         }
                         --*counter;
                     });
    ticker->start();
    popup->showPopup();
}

}  // namespace app
