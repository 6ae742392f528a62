// The main page: cards and their codes, next HOTP code, copy, delete, the automatic lock,
// the settings menu and its pages, and what survives a restart.
#include <QtTest>
#include <QClipboard>
#include <QComboBox>
#include <QMenu>
#include <QScrollBar>
#include <QToolBar>

#include <csignal>
#include <filesystem>
#include <thread>
#include <fstream>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/accounts/listotp.h"
#include "harness.h"
#include "support/auth_server.h"

using app::OtpCard;
using apptest::Harness;
using apptest::u8;

namespace {

// A push server whose polls stay unanswered for the length of a test, so the cards keep the
// state a test gives them.
struct QuietPushServer {
    // The slow reply for "/updateTokens" keeps each poll from this server pending, so a push card
    // stays grey until a test sets a server state itself.
    testsupport::AuthServer server;
    QuietPushServer() { server.SetReply("/updateTokens", testsupport::Reply::Slow(std::chrono::minutes(5))); }
    // push() stores this address in AT.Address, and setServerState takes it as its key, so both
    // must use the same string.
    [[nodiscard]] std::string address() const { return server.Address(); }
};

// The PIN used to write every planted file, to unlock at each enterPin and to open the file in
// stored(); a test that reaches the set-PIN page types this same PIN again so that stored() can
// still read the file.
const std::string kPin = "123456";
// Worked numbers: 1,700,000,000 = 30 × 56,666,666 + 20 = 60 × 28,333,333 + 20, so kNow is 20
// seconds into both a 30-second and a 60-second step. The fake clock moves only when a test writes
// through its pointer, so no code changes unless a test moves it.
constexpr int64_t kNow = 1'700'000'000;  // a multiple of 10, not of 30: no step boundary at hand

// ---- an independent code generator (RFC 4226 / RFC 6238) ----
std::string base32Decode(const std::string& text) {
    // Each character's index in this RFC 4648 alphabet is its 5-bit value; padding '=' stops the
    // loop.
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    // Only the low `bits` bits of buffer are pending. Older bits shift out of the 32-bit word
    // unread, and bits never exceeds 12 (7 left over plus 5), so the shift loses nothing still
    // needed.
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        buffer = (buffer << 5) | static_cast<uint32_t>(alphabet.find(c));
        bits += 5;
        // Once 8 or more bits are pending, their top 8 become a byte. Every 8 characters (40 bits)
        // give 5 bytes, so a 32-character secret gives 20 bytes and a 16-character one gives 10;
        // leftover bits under 8 at the end are dropped.
        if (bits >= 8) {
            out.push_back(static_cast<char>((buffer >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    }
    return out;
}

// Computes the HOTP value of RFC 4226 on its own, apart from the program's generator, so a test
// compares the program's codes with these.
std::string oracle(const parseurl::OtpURL& a, uint64_t counter) {
    // Any algorithm name other than "SHA256" or "SHA512", including an empty one, selects SHA-1.
    const EVP_MD* md = a.Algorithm == "SHA256" ? EVP_sha256() : a.Algorithm == "SHA512" ? EVP_sha512() : EVP_sha1();
    unsigned char msg[8];
    // The counter becomes an 8-byte big-endian message, filled from the last byte back. Counter 6,
    // for example, gives seven zero bytes and then 0x06.
    for (int i = 7; i >= 0; --i, counter >>= 8) msg[i] = static_cast<unsigned char>(counter & 0xff);
    const std::string key = base32Decode(std::string(a.RawSecret.view()));
    // 64 bytes hold the longest digest used here (SHA-512); len receives the real size (20, 32 or
    // 64).
    unsigned char mac[64];
    unsigned int len = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), msg, 8, mac, &len);
    // Dynamic truncation: the low nibble of the last MAC byte picks an offset from 0 to 15. The
    // four bytes read from there end by byte 18, inside even a 20-byte SHA-1 MAC.
    const int off = mac[len - 1] & 0x0f;
    // Clearing the top bit of the first byte leaves a 31-bit value, as RFC 4226 requires.
    uint64_t v = ((mac[off] & 0x7fULL) << 24) | (mac[off + 1] << 16) | (mac[off + 2] << 8) | mac[off + 3];
    uint64_t mod = 1;
    // mod is 10^Digits: 1,000,000 for 6 digits and 100,000,000 for 8.
    for (int i = 0; i < a.Digits; ++i) mod *= 10;
    std::string s = std::to_string(v % mod);
    // Left-pads with zeros to exactly Digits characters. A remainder of 4321 with 6 digits becomes
    // "004321".
    return std::string(static_cast<size_t>(a.Digits) - s.size(), '0') + s;
}

// TOTP (RFC 6238) is HOTP over t / period. At kNow with a 30-second period the counter is
// 56,666,666.
std::string oracleTotp(const parseurl::OtpURL& a, int64_t t) {
    return oracle(a, static_cast<uint64_t>(t / a.Totp.Period));
}

// Builds a TOTP account with one fixed secret for every issuer. The account name is "user@" plus
// the issuer, and the type is "mobileotp", so the card shows a code rather than a push state.
parseurl::OtpURL totp(const char* issuer, const char* algorithm, int64_t digits, int64_t period) {
    parseurl::OtpURL a;
    a.Type = "totp";
    a.Issuer = issuer;
    a.Account = std::string("user@") + issuer;
    a.RawSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    a.Algorithm = algorithm;
    a.Digits = digits;
    a.Totp.Period = period;
    a.AT.TypeAccount = "mobileotp";
    return a;
}

// Built from a TOTP account so that issuer, account and type-account match the others. The period
// of 0 is unused because the type becomes "hotp" with its own secret and starting counter.
parseurl::OtpURL hotp(const char* issuer, uint64_t counter) {
    parseurl::OtpURL a = totp(issuer, "SHA1", 6, 0);
    a.Type = "hotp";
    a.RawSecret = "JBFHX9CSUMMI2IFV";
    a.Hotp.Counter = counter;
    return a;
}

// Push accounts are "mobileauth" with a 30-second period. They carry the push server address and a
// token UID, which serverRemovalFromAnotherThread overrides to pick accounts out by token.
parseurl::OtpURL push(const char* issuer, const char* address) {
    parseurl::OtpURL a = totp(issuer, "SHA1", 6, 30);
    a.AT.TypeAccount = "mobileauth";
    a.AT.Address = address;
    a.AT.TokenUID = "tok-1";
    return a;
}

// Writes an encrypted data file into the harness's config folder before the program starts, bound
// to the harness machine ID and kPin. A period of 0 is the never-chosen value that shows as "2
// minutes" and locks after 120 ticks. On a save error, QFAIL records the failure and returns from
// this helper.
void plant(Harness& h, const std::vector<parseurl::OtpURL>& accounts, int64_t period = 0) {
    store::Service vault;
    vault.SetMachineIDPaths(h.machine.machineID);
    (void)vault.mutate([&](store::UserData& d) {
        d.Period = period;
        for (const auto& a : accounts) d.Tickets.push_back(std::make_shared<parseurl::OtpURL>(a));
    });
    store::AppFolder folder(h.machine.configHome);
    if (auto err = store::SaveTickets(vault, folder, kPin, store::kApplicationSalt)) QFAIL(err->message().c_str());
}

// What the data file holds now.
store::UserData stored(Harness& h) {
    store::Service vault;
    vault.SetMachineIDPaths(h.machine.machineID);
    auto content = store::AppFolder(h.machine.configHome).getData();
    // No data file gives an empty UserData. On a decrypt error only a warning is logged, and
    // whatever the snapshot holds is returned.
    if (!content) return {};
    auto err = vault.DecryptData(kPin, store::kApplicationSalt, *content);
    if (err) qWarning("%s", err->message().c_str());
    return vault.snapshot();
}

void enterPin(Harness& h) {
    // The PIN page's field; the QVERIFY fails the test here if the page is not shown.
    auto* field = h.find<app::ValidPasswordEntry>("pinEntry");
    QVERIFY(field != nullptr);
    // Selecting first makes the typed PIN replace any text left in the field.
    field->selectAll();
    apptest::type(field, QString::fromStdString(kPin));
    QTest::mouseClick(h.find<QPushButton>("okButton"), Qt::LeftButton);
    // The check runs off the GUI thread and its answer arrives through the event loop, so this
    // waits until neither the current page nor any child of it is the PIN page.
    QTRY_VERIFY(h.page()->objectName() != QLatin1String("pinPage") &&
                h.page()->findChild<QWidget*>(QStringLiteral("pinPage")) == nullptr);
}

// Starts the program on the planted file, with the clock at `*now`, and unlocks it.
void open(Harness& h, std::shared_ptr<int64_t> now, std::chrono::milliseconds tick = std::chrono::milliseconds(10)) {
    // The lambda reads *now at each call, so a test moves the program's time by writing through
    // the shared pointer after start.
    h.service->clock.now = [now] { return std::chrono::system_clock::time_point(std::chrono::seconds(*now)); };
    // The tick sets the real length of one countdown step. The lock tests expect a period of 30 to
    // lock after about 30 ticks, so a 10 ms tick locks in roughly 300 ms.
    h.service->clock.tick = tick;
    QVERIFY(h.start());
    enterPin(h);
}

// The account list on the current page, or nullptr when that page has none (the start page, for
// example).
app::AccountList* list(Harness& h) { return h.find<app::AccountList>("otpList"); }

// The list keeps only a few card widgets (see longListKeepsAFewCardsAndUpdatesInPlace), so the row
// is scrolled into view before its card is asked for.
OtpCard* card(Harness& h, int64_t row) {
    auto* l = list(h);
    if (l == nullptr) return nullptr;
    l->scrollToRow(row);
    return l->cardAt(row);
}

// Turns a child's geometry into coordinates relative to the card's content origin, so the layout
// checks compare against fixed numbers such as x = 260 for the button column.
QRect inContent(QWidget* w) { return w->geometry().translated(-OtpCard::contentOrigin()); }

// Index of each widget among the card's children: a later one is drawn above an earlier one.
bool drawnInOrder(OtpCard* c, const std::vector<QWidget*>& order) {
    // Stacking order among siblings follows their order in children(), so a later index is drawn
    // on top.
    const auto children = c->children();
    qsizetype last = -1;
    for (QWidget* w : order) {
        const qsizetype at = children.indexOf(w);
        // Needs strictly rising indices. A widget that is not a child (index -1) or is hidden
        // fails the check.
        if (at <= last || !w->isVisibleTo(c)) return false;
        last = at;
    }
    return true;
}

// Expects the delete confirmation to be the shown popup, then presses its Yes or No button.
void answerDelete(bool yes) {
    auto* popup = apptest::shownPopup();
    QVERIFY(popup != nullptr);
    QCOMPARE(popup->objectName(), QStringLiteral("confirmDialog"));
    QTest::mouseClick(popup->findChild<QPushButton*>(yes ? QStringLiteral("confirmYes") : QStringLiteral("confirmNo")),
                      Qt::LeftButton);
}

// Saves fail while it lives: the program's folder is read-only, and for root, which writes there
// all the same, no file may grow (the program ignores SIGXFSZ, so the write fails as an error).
class ReadOnlyFolder {
public:
    // Mode 0500 leaves the owner read and execute but no write, so a new or replaced data file
    // cannot be created. The current file-size limit is saved first so the destructor can restore
    // it.
    explicit ReadOnlyFolder(std::string folder) : m_folder(std::move(folder)) {
        ::chmod(m_folder.c_str(), 0500);
        ::getrlimit(RLIMIT_FSIZE, &m_limit);
        // Root ignores the folder mode, so a soft limit of 1 byte makes any write fail. With
        // SIGXFSZ ignored, exceeding the limit gives the write an EFBIG error instead of ending
        // the process. The hard limit is kept so the old soft limit can be set back.
        if (::geteuid() == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit tiny{1, m_limit.rlim_max};
            ::setrlimit(RLIMIT_FSIZE, &tiny);
        }
    }
    // Restores the saved limit and gives the owner full access again, so later steps and the
    // harness can write.
    ~ReadOnlyFolder() {
        ::setrlimit(RLIMIT_FSIZE, &m_limit);
        ::chmod(m_folder.c_str(), 0700);
    }
    // Not copyable, so the restore in the destructor runs once per folder change.
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    std::string m_folder;
    rlimit m_limit{};
};

// The message of a failed save, which says what holds; closed.
void dismissSaveError(Harness& h, const char* text) {
    // The message must start with the catalog text for the failed save. The QVERIFY on modals()
    // then checks that closing the popup leaves no modal state behind.
    auto* popup = apptest::shownPopup();
    QVERIFY(popup != nullptr);
    const QString message = popup->findChild<QLabel*>(QStringLiteral("dialogMessage"))->text();
    QVERIFY2(message.startsWith(apptest::catalogText(text)), qPrintable(message));
    QTest::mouseClick(popup->findChild<QPushButton*>(QStringLiteral("dismissButton")), Qt::LeftButton);
    QVERIFY(!h.service->modals().active());
}

// Returns nullptr when the page has no settings menu or the menu has no action of that object
// name.
QAction* menuEntry(Harness& h, const char* name) {
    auto* menu = h.page()->findChild<QMenu*>(QStringLiteral("settingsMenu"));
    return menu == nullptr ? nullptr : menu->findChild<QAction*>(QLatin1String(name));
}

}  // namespace

// Each private slot is one test, run with init() before it. Slots ending in _data give the named
// rows that QFETCH reads in the test of the same name.
class MainPageTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // Russian is set before every test, so the literal labels below are compared in Russian
        // unless a test switches the language.
        i18n::SetLanguage(i18n::Language::ru);
        // A sentinel on the clipboard: a test that sees "before" knows no copy happened.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }

    // Six accounts: four TOTP with different algorithm, digit and period mixes, one HOTP and one
    // push. The loop checks only the four TOTP rows (0 to 3) against the oracle.
    void cardsShowTheGeneratorsCodes() {
        QuietPushServer quiet;
        Harness h;
        const std::vector<parseurl::OtpURL> accounts = {
            totp("Sha1-6-30", "SHA1", 6, 30),
            totp("Sha256-8-60", "SHA256", 8, 60),
            totp("Sha512-8-30", "SHA512", 8, 30),
            totp("Sha1-8-60", "SHA1", 8, 60),
            hotp("Counter", 0),
            push("Push", quiet.address().c_str()),
        };
        plant(h, accounts);
        auto now = std::make_shared<int64_t>(kNow);
        open(h, now);
        QCOMPARE(h.find<QLabel>("countLabel")->text(), u8("Количество: 6"));
        QCOMPARE(list(h)->length(), 6);
        for (int64_t i = 0; i < 4; ++i) {
            OtpCard* c = card(h, i);
            QVERIFY(c != nullptr);
            // The fake clock stays at kNow, so each TOTP card must show the oracle's code for that
            // instant.
            QCOMPARE(c->titleLabel()->text(), QString::fromStdString(oracleTotp(accounts[i], *now)));
            QCOMPARE(c->subtitleLabel()->text(), QString::fromStdString(accounts[i].Issuer));
            QCOMPARE(c->accountName()->text(), QString::fromStdString(accounts[i].Account));
            // The name is drawn after the copy and delete buttons, so it lies on top of them where
            // they meet.
            QVERIFY(drawnInOrder(c, {c->copyButton(), c->deleteButton(), c->accountName()}));
            // A TOTP card shows neither the next-code button nor the push status dot.
            QVERIFY(!c->nextButton()->isVisibleTo(c) && !c->statusDot()->isVisibleTo(c));
            // Copy puts the shown code on the clipboard.
            QTest::mouseClick(c->copyButton(), Qt::LeftButton);
            QCOMPARE(QGuiApplication::clipboard()->text(), c->titleLabel()->text());
        }
        OtpCard* c = card(h, 0);
        // The name's box is 100 x 20, widened so that a longer name is drawn whole, short of the buttons.
        const QRect name = inContent(c->accountName());
        // Layout in content coordinates: the name starts at (-4, -12). The button column sits at x
        // = 260 with 32×32 cells stacked at y = -62 (copy), -32 (next) and 0 (delete).
        QCOMPARE(name.topLeft(), QPoint(-4, -12));
        QCOMPARE(name.height(), 20);
        QVERIFY(name.width() >= 100 && name.width() >= c->accountName()->sizeHint().width() && name.right() < 260);
        QCOMPARE(inContent(c->copyButton()), QRect(260, -62, 32, 32));
        QCOMPARE(inContent(c->nextButton()), QRect(260, -32, 32, 32));
        QCOMPARE(inContent(c->deleteButton()), QRect(260, 0, 32, 32));
        // The 16×16 status dot is offset 8 to the right and 7 down inside the copy button's cell
        // (260 + 8 = 268, -62 + 7 = -55). The error button takes the copy button's cell exactly.
        QCOMPARE(inContent(c->statusDot()), QRect(268, -55, 16, 16));
        QCOMPARE(inContent(c->errorButton()), QRect(260, -62, 32, 32));
        // The buttons reach the right edge of the window and lie inside the card.
        const QRect inWindow(c->deleteButton()->mapTo(h.window(), QPoint(0, 0)), QSize(32, 32));
        // Mapped into the window, the delete button's left edge must lie past x 250 and its right
        // edge before x 320.
        QVERIFY(inWindow.right() < 320 && inWindow.left() > 250);
        QVERIFY(c->rect().contains(c->copyButton()->geometry()));

        OtpCard* counter = card(h, 4);
        // Until Next is pressed, an HOTP card shows six underscore-and-space pairs instead of a
        // code.
        QCOMPARE(counter->titleLabel()->text(), QStringLiteral("_ _ _ _ _ _ "));
        // An HOTP card also shows its next-code button, drawn beneath the copy button.
        QVERIFY(drawnInOrder(
            counter, {counter->nextButton(), counter->copyButton(), counter->deleteButton(), counter->accountName()}));

        OtpCard* pushCard = card(h, 5);
        // A push card shows this fixed title in place of a code, and neither copy nor error
        // button.
        QCOMPARE(pushCard->titleLabel()->text(), QStringLiteral("ZivaDeza"));
        QCOMPARE(pushCard->subtitleLabel()->text(), QStringLiteral("Push"));
        QVERIFY(drawnInOrder(pushCard, {pushCard->statusDot(), pushCard->deleteButton(), pushCard->accountName()}));
        QVERIFY(!pushCard->copyButton()->isVisibleTo(pushCard));
        QVERIFY(!pushCard->errorButton()->isVisibleTo(pushCard));
        // Grey at alpha 165 is the dot before any server state is known;
        // pushCardFollowsTheServerState covers the blue and red states.
        QCOMPARE(pushCard->statusDot()->color(), QColor(165, 165, 165, 165));
    }

    // Long issuers and names, in any script, end with "…" short of the button column instead
    // of running under the buttons or being cut through a glyph; short ones are drawn whole.
    void longNamesStopShortOfTheButtons() {
        QuietPushServer quiet;
        Harness h;
        // The first four rows get these long texts in Cyrillic and Arabic; row 4 ("Short") must be
        // drawn whole.
        const std::string longIssuer = "Очень длинное название организации, выдавшей токен для входа";
        const std::string longName = "ivan.ivanovich.konstantinopolsky@very-long-domain-name.example.com";
        std::vector<parseurl::OtpURL> accounts = {totp(longIssuer.c_str(), "SHA1", 6, 30), hotp(longIssuer.c_str(), 0),
                                                  push(longIssuer.c_str(), quiet.address().c_str()),
                                                  totp("شركة الاتصالات السعودية للخدمات الرقمية", "SHA1", 6, 30),
                                                  totp("Short", "SHA1", 6, 30)};
        // The bound i + 1 < size leaves the last account its own short name "user@Short".
        for (size_t i = 0; i + 1 < accounts.size(); ++i) accounts[i].Account = longName;
        plant(h, accounts);
        open(h, std::make_shared<int64_t>(kNow));
        for (int64_t i = 0; i < 5; ++i) {
            list(h)->scrollToRow(i);
            OtpCard* c = card(h, i);
            QVERIFY(c != nullptr);
            const QString row = QStringLiteral("row %1").arg(i);
            QCOMPARE(c->subtitleLabel()->text(), QString::fromStdString(accounts[i].Issuer));
            QCOMPARE(c->accountName()->text(), QString::fromStdString(accounts[i].Account));
            // 260 is the button column's left edge, so neither label may reach under the buttons.
            QVERIFY2(inContent(c->subtitleLabel()).right() < 260, qPrintable(row));
            QVERIFY2(inContent(c->accountName()).right() < 260, qPrintable(row));
            for (app::ElidedLabel* label : {c->subtitleLabel(), c->accountName()}) {
                const QString shown = label->shownText();
                // The shown, elided text must fit the label's contents width in the label's own
                // font.
                QVERIFY2(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width(),
                         qPrintable(row));
                // Only row 4 is short enough to appear unchanged. The others must end in U+2026
                // and be shorter than the full text.
                if (i == 4)
                    QCOMPARE(shown, label->text());
                else
                    QVERIFY2(shown.endsWith(QChar(0x2026)) && shown.size() < label->text().size(), qPrintable(row));
            }
        }
    }

    void codesChangeAtTheStepBoundary() {
        Harness h;
        const std::vector<parseurl::OtpURL> accounts = {totp("A", "SHA1", 6, 30), totp("B", "SHA256", 8, 60)};
        plant(h, accounts);
        // kNow % 60 is 20, so this is 1,699,999,980 + 29 = 1,700,000,009. That is 29 seconds into
        // its 30-second step (1,699,999,980 is a multiple of 30) and 29 into its 60-second step,
        // so one more second starts a new 30-second step only.
        auto now = std::make_shared<int64_t>(kNow - kNow % 60 + 29);  // a 30-second step ends next second
        open(h, now);
        OtpCard* a = card(h, 0);
        OtpCard* b = card(h, 1);
        const QString before = a->titleLabel()->text();
        QCOMPARE(before, QString::fromStdString(oracleTotp(accounts[0], *now)));
        *now += 1;
        const QString after = QString::fromStdString(oracleTotp(accounts[0], *now));
        QVERIFY(after != before);
        QTRY_COMPARE(a->titleLabel()->text(), after);
        // The 60-second account is inside its step: same code, and the same card widgets.
        QCOMPARE(b->titleLabel()->text(), QString::fromStdString(oracleTotp(accounts[1], *now - 1)));
        // The same card object still sits at row 0: the code is updated in the existing widgets
        // rather than rebuilding the row.
        QCOMPARE(card(h, 0), a);
    }

    void nextHotpCodeRevealsSavesAndCoolsDown() {
        Harness h;
        const std::vector<parseurl::OtpURL> accounts = {hotp("Counter", 5), totp("T", "SHA1", 6, 30)};
        // Period 600 with a 40 ms tick keeps the lock away, and the 40 ms tick sets the cooldown's
        // real length.
        plant(h, accounts, 600);
        auto now = std::make_shared<int64_t>(kNow);
        open(h, now, std::chrono::milliseconds(40));
        OtpCard* c = card(h, 0);
        QCOMPARE(c->titleLabel()->text(), QStringLiteral("_ _ _ _ _ _ "));
        QTest::mouseClick(c->copyButton(), Qt::LeftButton);
        // Copy on the placeholder leaves the clipboard alone.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));  // nothing revealed yet

        QTest::mouseClick(c->nextButton(), Qt::LeftButton);
        // The stored counter is 5, and Next shows the code for 6 and saves 6: the counter is
        // advanced before the code is made.
        const QString code = QString::fromStdString(oracle(accounts[0], 6));
        QCOMPARE(c->titleLabel()->text(), code);
        // Next is disabled right after a press until the cooldown passes.
        QVERIFY(!c->nextButton()->isEnabled());
        QCOMPARE(stored(h).Tickets[0]->Hotp.Counter, uint64_t(6));
        QTest::mouseClick(c->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), code);
        // Five ticks later it is still cooling down; by the seventh it is usable, and the code stays.
        QTest::qWait(4 * 40);
        QVERIFY(!c->nextButton()->isEnabled());
        // QTRY polls up to its default timeout, long enough for the cooldown to end.
        QTRY_VERIFY(c->nextButton()->isEnabled());
        QCOMPARE(c->titleLabel()->text(), code);
        QTest::mouseClick(c->nextButton(), Qt::LeftButton);
        // The second press uses counter 7 and stores 7.
        QCOMPARE(c->titleLabel()->text(), QString::fromStdString(oracle(accounts[0], 7)));
        QCOMPARE(stored(h).Tickets[0]->Hotp.Counter, uint64_t(7));
    }

    // A code used while saves fail never shows again in the same run, across the lock and the
    // unlock that reads the older file; nor does the lock period chosen then go. Both reach the
    // file with the next save that works.
    void usedHotpCodeStaysUsedAcrossTheLock() {
        Harness h;
        const std::vector<parseurl::OtpURL> accounts = {hotp("Counter", 5)};
        plant(h, accounts, 600);
        auto now = std::make_shared<int64_t>(kNow);
        open(h, now);
        // The file's raw bytes, so the check after the read-only block can prove nothing at all
        // was written.
        const std::string before = testsupport::ReadFile(h.machine.dataFile());
        {
            // The folder is read-only only inside this block; the destructor restores it before
            // the file is compared.
            const ReadOnlyFolder readOnly(h.machine.appFolder());
            QTest::mouseClick(card(h, 0)->nextButton(), Qt::LeftButton);
            // The new code is shown even though its save fails.
            QCOMPARE(card(h, 0)->titleLabel()->text(), QString::fromStdString(oracle(accounts[0], 6)));
            dismissSaveError(h, "save.hotp_counter");
            menuEntry(h, "changePeriodEntry")->trigger();
            auto* period = h.page()->findChild<QComboBox*>(QStringLiteral("periodSelect"));
            // Emitting textActivated as a user's choice would; item 4 is the 300-second option, as
            // checked after the unlock.
            emit period->textActivated(period->itemText(4));
            dismissSaveError(h, "save.period");
        }
        QCOMPARE(testsupport::ReadFile(h.machine.dataFile()), before);
        // Leaves the period page for the main page before locking.
        h.find<QToolBar>("backToolbar")->findChild<QAction*>(QStringLiteral("backAction"))->trigger();

        // Locks at once instead of waiting out the countdown.
        h.service->autoLock().lockApp(h.window(), nullptr);
        QVERIFY(h.find<QToolBar>("lockToolbar") != nullptr);
        // The store is emptied while locked.
        QCOMPARE(h.service->store().size(), size_t(0));
        enterPin(h);
        // After the unlock, which reads the file that still holds period 600 and counter 5, the
        // program keeps 300 in memory.
        QCOMPARE(h.service->autoLock().lockPeriod(), int64_t(300));
        OtpCard* c = card(h, 0);
        // The placeholder shows again; Next then gives counter 7, so code 6 is not shown a second
        // time.
        QCOMPARE(c->titleLabel()->text(), QStringLiteral("_ _ _ _ _ _ "));
        QTest::mouseClick(c->nextButton(), Qt::LeftButton);
        QCOMPARE(c->titleLabel()->text(), QString::fromStdString(oracle(accounts[0], 7)));
        // The folder is writable again, so this save succeeds without an error popup, and the file
        // gains both counter 7 and period 300.
        QVERIFY(apptest::shownPopup() == nullptr);
        const store::UserData file = stored(h);
        QCOMPARE(file.Tickets[0]->Hotp.Counter, uint64_t(7));
        QCOMPARE(file.Period, int64_t(300));
    }

    // The counter and period a failed save left unwritten reach the file at the unlock; where the
    // folder is still read-only then, that failure is shown, and the quit (unlocked) writes them.
    // A restart never shows the used code again.
    void unsavedCounterIsWrittenAtTheUnlockOrTheQuit_data() {
        // True keeps the folder read-only through the unlock, so the save at the unlock fails too.
        QTest::addColumn<bool>("readOnlyAtUnlock");
        QTest::newRow("writable at the unlock") << false;
        QTest::newRow("read-only until the quit") << true;
    }
    void unsavedCounterIsWrittenAtTheUnlockOrTheQuit() {
        QFETCH(bool, readOnlyAtUnlock);
        Harness h;
        const std::vector<parseurl::OtpURL> accounts = {hotp("Counter", 5)};
        plant(h, accounts, 600);
        auto now = std::make_shared<int64_t>(kNow);
        open(h, now);
        // Held in a unique_ptr so reset() can restore the folder at the point each row needs.
        auto readOnly = std::make_unique<ReadOnlyFolder>(h.machine.appFolder());
        QTest::mouseClick(card(h, 0)->nextButton(), Qt::LeftButton);
        dismissSaveError(h, "save.hotp_counter");
        h.service->autoLock().lockApp(h.window(), nullptr);
        QVERIFY(h.find<QToolBar>("lockToolbar") != nullptr);
        // In the first row the folder is writable again before the PIN is typed, so the unlock's
        // save succeeds.
        if (!readOnlyAtUnlock) readOnly.reset();
        enterPin(h);
        QCOMPARE(h.page()->objectName(), QStringLiteral("mainPage"));
        if (readOnlyAtUnlock) {
            // In the read-only row the unlock still opens the main page, then reports the failed
            // save with its own message, and the file keeps counter 5.
            dismissSaveError(h, "save.after_unlock");
            QCOMPARE(stored(h).Tickets[0]->Hotp.Counter, uint64_t(5));
            readOnly.reset();
            // While unlocked, closeQuestion is empty because the quit can save on its own.
            QCOMPARE(h.service->closeQuestion(), QString());  // unlocked: the quit writes it, nothing to ask
            // Calls what the quit calls, after the folder was made writable.
            h.service->saveAtQuit();
        } else {
            QVERIFY(apptest::shownPopup() == nullptr);
        }
        // Either way the file now holds counter 6 and the store has nothing left unsaved.
        QCOMPARE(stored(h).Tickets[0]->Hotp.Counter, uint64_t(6));
        QVERIFY(!h.service->store().unsaved());

        // Restarts on the same machine and files; Next then gives counter 7, so code 6 is not
        // shown again after the restart.
        h.reset();
        QVERIFY(h.start());
        enterPin(h);
        QTest::mouseClick(card(h, 0)->nextButton(), Qt::LeftButton);
        QCOMPARE(card(h, 0)->titleLabel()->text(), QString::fromStdString(oracle(accounts[0], 7)));
    }

    // Locked with a counter only the PIN can write: closing the window asks first, and a quit
    // all the same leaves the file as it was (the log says so).
    void closingWhileLockedWithUnsavedChangesAsks() {
        Harness h;
        plant(h, {hotp("Counter", 5)}, 600);
        auto now = std::make_shared<int64_t>(kNow);
        open(h, now);
        // Nothing unsaved and unlocked: closing needs no question.
        QCOMPARE(h.service->closeQuestion(), QString());
        {
            const ReadOnlyFolder readOnly(h.machine.appFolder());
            QTest::mouseClick(card(h, 0)->nextButton(), Qt::LeftButton);
            dismissSaveError(h, "save.hotp_counter");
        }
        h.service->autoLock().lockApp(h.window(), nullptr);
        // Locked with unsaved data, closeQuestion returns the catalog's warning text.
        QCOMPARE(h.service->closeQuestion(), apptest::catalogText("quit.locked_unsaved"));
        // The first round answers No and the window stays visible; the second answers Yes and it
        // closes.
        for (const bool close : {false, true}) {
            h.window()->close();
            auto* popup = apptest::shownPopup();
            QVERIFY(popup != nullptr);
            QCOMPARE(popup->objectName(), QStringLiteral("closeQuestion"));
            QVERIFY(h.window()->isVisible());
            QCOMPARE(popup->findChild<QLabel*>(QStringLiteral("closeQuestionText"))->text(),
                     apptest::catalogText("quit.locked_unsaved"));
            QTest::mouseClick(
                popup->findChild<QPushButton*>(close ? QStringLiteral("confirmYes") : QStringLiteral("confirmNo")),
                Qt::LeftButton);
            QTRY_VERIFY(apptest::shownPopup() == nullptr);
            QCOMPARE(h.window()->isVisible(), !close);
        }
        // A quit while locked writes nothing: the file keeps counter 5.
        h.service->saveAtQuit();
        QCOMPARE(stored(h).Tickets[0]->Hotp.Counter, uint64_t(5));
    }

    void deleteAsksFirst() {
        Harness h;
        plant(h, {totp("First", "SHA1", 6, 30), totp("Second", "SHA1", 6, 30)}, 600);
        auto now = std::make_shared<int64_t>(kNow);
        open(h, now);
        // Kept to show that a deletion updates this page instead of building a new one.
        QWidget* page = h.page();
        QTest::mouseClick(card(h, 0)->deleteButton(), Qt::LeftButton);
        // The confirmation counts as a modal while it is shown.
        QVERIFY(h.service->modals().active());
        auto* popup = apptest::shownPopup();
        QVERIFY(popup->findChild<QLabel*>(QStringLiteral("confirmTitle"))->text() == u8("Удалить токен безвозвратно?"));
        QCOMPARE(popup->findChild<QPushButton*>(QStringLiteral("confirmYes"))->text(), u8("Да"));
        answerDelete(false);
        QVERIFY(!h.service->modals().active());
        QCOMPARE(stored(h).Tickets.size(), size_t(2));
        QCOMPARE(list(h)->length(), 2);
        // Escape answers "No", whichever button has the keyboard.
        QTest::mouseClick(card(h, 0)->deleteButton(), Qt::LeftButton);
        // The question opens with the keyboard on No.
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("confirmNo"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("confirmYes"));
        // Escape is sent while Yes has the focus and still answers No.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(apptest::shownPopup() == nullptr);
        QVERIFY(!h.service->modals().active());
        QCOMPARE(stored(h).Tickets.size(), size_t(2));

        QTest::mouseClick(card(h, 0)->deleteButton(), Qt::LeftButton);
        answerDelete(true);
        QVERIFY(!h.service->modals().active());
        // The same page object, with the count label and list changed in it.
        QCOMPARE(h.page(), page);  // updated in place
        QCOMPARE(h.find<QLabel>("countLabel")->text(), u8("Количество: 1"));
        QCOMPARE(list(h)->length(), 1);
        QCOMPARE(card(h, 0)->subtitleLabel()->text(), QStringLiteral("Second"));
        const auto left = stored(h).Tickets;
        QCOMPARE(left.size(), size_t(1));
        QCOMPARE(left[0]->Issuer, std::string("Second"));

        // The last one: the no-accounts page, which never locks.
        QTest::mouseClick(card(h, 0)->deleteButton(), Qt::LeftButton);
        answerDelete(true);
        // Deleting the last account replaces the main page with the start page.
        QTRY_COMPARE(h.page()->objectName(), QStringLiteral("startPage"));
        QVERIFY(stored(h).Tickets.empty());
        // After 50 ms the start page is still shown.
        QTest::qWait(50);
        QCOMPARE(h.page()->objectName(), QStringLiteral("startPage"));
    }

    void failedSaveOfARemovalShowsTheErrorPage() {
        Harness h;
        plant(h, {totp("First", "SHA1", 6, 30), totp("Second", "SHA1", 6, 30)}, 600);
        auto now = std::make_shared<int64_t>(kNow);
        open(h, now);
        // Paths to machine-ID files that do not exist, so the data file cannot be written.
        h.service->SetMachineIDPaths({"/nonexistent/machine-id", "/nonexistent/etc-machine-id"});
        QTest::mouseClick(card(h, 0)->deleteButton(), Qt::LeftButton);
        answerDelete(true);
        QCOMPARE(h.page()->objectName(), QStringLiteral("errorPage"));
        QCOMPARE(h.find<QLabel>("errorMessage")->text(), u8("Аккаунт не был удален"));
        QVERIFY(!h.find<QPlainTextEdit>("errorText")->toPlainText().isEmpty());
        // The error page counts as a modal until its back action is used.
        QVERIFY(h.service->modals().active());
        // The deletion holds in memory (one account) while the file keeps both.
        QCOMPARE(h.service->store().size(), size_t(1));  // gone in memory
        QCOMPARE(stored(h).Tickets.size(), size_t(2));   // the file kept its content
        h.find<QToolBar>("errorToolbar")->findChild<QAction*>(QStringLiteral("backAction"))->trigger();
        QCOMPARE(h.page()->objectName(), QStringLiteral("mainPage"));
        QVERIFY(!h.service->modals().active());
    }

    void serverRemovalFromAnotherThread() {
        Harness h;
        // Push accounts that differ by token UID. The address is only stored, since these tests
        // set no reply for it.
        auto withToken = [](const char* issuer, const char* token) {
            parseurl::OtpURL a = push(issuer, "https://push.example");
            a.AT.TokenUID = token;
            return a;
        };
        plant(h, {withToken("A", "t-a"), withToken("B", "t-b"), withToken("C", "t-c")}, 600);
        auto now = std::make_shared<int64_t>(kNow);
        open(h, now);
        // Calls removeWhere on a separate std::thread and joins it, so the removal runs off the
        // GUI thread. It returns whether the predicate matched an account.
        auto removeByToken = [&](std::string token) {
            bool removed = false;
            std::thread worker([&] {
                removed = h.service->removal().removeWhere(
                    [token](const store::TicketList& tickets) -> std::optional<size_t> {
                        for (size_t i = 0; i < tickets.size(); ++i)
                            if (tickets[i]->AT.TokenUID == token) return i;
                        return std::nullopt;
                    },
                    false, h.window());
            });
            worker.join();
            return removed;
        };
        QVERIFY(removeByToken("t-b"));
        // An unknown token matches nothing and returns false.
        QVERIFY(!removeByToken("t-unknown"));
        // The page is updated on the GUI thread once the store's lock is free.
        QTRY_COMPARE(h.find<QLabel>("countLabel")->text(), u8("Количество: 2"));
        // With B gone, row 1 is now C.
        QCOMPARE(card(h, 1)->subtitleLabel()->text(), QStringLiteral("C"));
        QCOMPARE(stored(h).Tickets.size(), size_t(2));
        QVERIFY(removeByToken("t-a"));
        QVERIFY(removeByToken("t-c"));
        // Removing the last two accounts leads to the start page.
        QTRY_COMPARE(h.page()->objectName(), QStringLiteral("startPage"));
        QVERIFY(stored(h).Tickets.empty());
    }

    // A removal from another thread while the user's action waits: the action finds its own
    // account again, or does nothing when that one is gone.
    void actionsWaitingDuringARemovalActOnTheirOwnAccount_data() {
        // action is "delete" or "next" on row 1 (B); removed is the issuer the other thread
        // removes; left and counters describe the file afterwards.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QList<quint64>>("counters");
        // Row 1 is the card the user acts on.
        QTest::newRow("delete, another removed")
            << QStringLiteral("delete") << QStringLiteral("A") << QStringList{QStringLiteral("C")} << QList<quint64>{};
        // Counters start at A 10, B 20 and C 30. In this row the other thread removes B itself, so
        // the confirmed delete finds no B and does nothing, and A and C stay.
        QTest::newRow("delete, its own removed")
            << QStringLiteral("delete") << QStringLiteral("B") << QStringList{QStringLiteral("A"), QStringLiteral("C")}
            << QList<quint64>{};
        // A's removal leaves B's Next on B, which shows and stores counter 21; C keeps 30.
        QTest::newRow("next code, another removed")
            << QStringLiteral("next") << QStringLiteral("A") << QStringList{QStringLiteral("B"), QStringLiteral("C")}
            << QList<quint64>{21, 30};
        // B is gone before the press, so Next does nothing: A 10, C 30. The delete rows give no
        // counters, so the counter loop skips them.
        QTest::newRow("next code, its own removed")
            << QStringLiteral("next") << QStringLiteral("B") << QStringList{QStringLiteral("A"), QStringLiteral("C")}
            << QList<quint64>{10, 30};
    }
    void actionsWaitingDuringARemovalActOnTheirOwnAccount() {
        QFETCH(QString, action);
        QFETCH(QString, removed);
        QFETCH(QStringList, left);
        QFETCH(QList<quint64>, counters);
        Harness h;
        // Three HOTP accounts with counters 10, 20 and 30, a long lock period, so no lock
        // interferes.
        plant(h, {hotp("A", 10), hotp("B", 20), hotp("C", 30)}, 600);
        auto now = std::make_shared<int64_t>(kNow);
        open(h, now);
        OtpCard* target = card(h, 1);
        QCOMPARE(target->subtitleLabel()->text(), QStringLiteral("B"));
        if (action == QLatin1String("delete")) {
            QTest::mouseClick(target->deleteButton(), Qt::LeftButton);
            // For a delete, the question is already open before the removal runs.
            QVERIFY(apptest::shownPopup() != nullptr);
        }
        const std::string issuer = removed.toStdString();
        // The other thread removes the first account with the chosen issuer while the GUI thread
        // waits on join.
        std::thread worker([&] {
            (void)h.service->removal().removeWhere(
                [issuer](const store::TicketList& tickets) -> std::optional<size_t> {
                    for (size_t i = 0; i < tickets.size(); ++i)
                        if (tickets[i]->Issuer == issuer) return i;
                    return std::nullopt;
                },
                false, h.window());
        });
        worker.join();
        if (action == QLatin1String("delete")) {
            QCoreApplication::processEvents();  // the page shows the removal under the open question
            answerDelete(true);
        } else {
            // Pressed before the page learnt of the removal: the card still shows B.
            target->nextButton()->click();
        }
        // Lets the queued updates and saves run before the file is read.
        QCoreApplication::processEvents();
        const store::UserData data = stored(h);
        QStringList issuers;
        for (const auto& a : data.Tickets) issuers << QString::fromStdString(a->Issuer);
        QCOMPARE(issuers, left);
        // Memory and file agree on the number of accounts.
        QCOMPARE(h.service->store().size(), static_cast<size_t>(left.size()));
        // Counters are compared by position in the file, in left's order.
        for (qsizetype i = 0; i < counters.size(); ++i)
            QCOMPARE(data.Tickets[static_cast<size_t>(i)]->Hotp.Counter, counters[i]);
        QVERIFY(!h.service->modals().active());
    }

    void lockComesAfterThePeriodAndWaitsForPopups() {
        Harness h;
        // Period 30 with a 10 ms tick: the lock comes after about 300 ms.
        plant(h, {totp("First", "SHA1", 6, 30)}, 30);
        auto now = std::make_shared<int64_t>(kNow);
        open(h, now, std::chrono::milliseconds(10));
        QElapsedTimer shown;
        shown.start();
        // Registers a poll target; polled() false after the lock shows the lock stopped push
        // polling.
        h.service->push().keepPolling("https://push.example");
        // The settings menu does not hold the lock; the lock closes it.
        auto* mainMenu = h.page()->findChild<QMenu*>(QStringLiteral("settingsMenu"));
        h.page()->findChild<QAction*>(QStringLiteral("settingsAction"))->trigger();
        QTRY_VERIFY(mainMenu->isVisible());
        // The menu opens at point (6, 40) of the page, in global coordinates.
        QCOMPARE(mainMenu->pos(), h.page()->mapToGlobal(QPoint(6, 40)));
        // QPointer because the lock may delete the menu, leaving a null pointer rather than a
        // dangling one.
        QPointer<QMenu> menu(mainMenu);
        QTRY_VERIFY_WITH_TIMEOUT(h.find<QToolBar>("lockToolbar") != nullptr, 5000);
        // About 31 ticks of 10 ms; timers may fire a little early, never much.
        QVERIFY2(shown.elapsed() >= 270, QByteArray::number(shown.elapsed()));
        QVERIFY(menu.isNull() || !menu->isVisible());
        QVERIFY(!h.service->push().polled("https://push.example"));
        // The PIN page opened by the lock carries pinStatus PinPageLock.
        QCOMPARE(h.find<app::ValidPasswordEntry>("pinEntry")->property("pinStatus").toInt(), int(app::PinPageLock));
        QVERIFY(h.find<QLabel>("toolbarLabel")->text() == u8("Проверка PIN-кода приложения"));

        // A correct PIN opens the accounts again, with a new countdown that a pop-up holds.
        enterPin(h);
        QCOMPARE(h.page()->objectName(), QStringLiteral("mainPage"));
        // While hold() is kept, the countdown does not lock: 600 ms is twice the period.
        auto modalHold = h.service->modals().hold();
        QTest::qWait(600);
        QCOMPARE(h.page()->objectName(), QStringLiteral("mainPage"));
        shown.restart();
        // Releasing the hold starts a full countdown again, at least about 270 ms from here.
        modalHold.release();
        QTRY_VERIFY_WITH_TIMEOUT(h.find<QToolBar>("lockToolbar") != nullptr, 5000);
        QVERIFY2(shown.elapsed() >= 270, QByteArray::number(shown.elapsed()));
    }

    // A removal that lands while the PIN page is shown (a late withdrawal) is what the PIN opens:
    // on a change it is saved at once, and the copy read when the page came would bring it back;
    // while locked it waits for the unlock and is applied to the accounts read then. The same for
    // one that lands while the typed PIN is being checked on the worker.
    void pinOpensTheFileAsItIsNow_data() {
        // change opens the set-PIN flow from the unlocked menu (period 600). Otherwise the period
        // is 5 ticks of 5 ms, so the lock comes in about 25 ms.
        QTest::addColumn<bool>("change");
        QTest::addColumn<bool>("whileChecking");
        QTest::newRow("after the lock") << false << false;
        QTest::newRow("confirming a PIN change") << true << false;
        QTest::newRow("after the lock, saved while checking") << false << true;
        QTest::newRow("confirming a PIN change, saved while checking") << true << true;
    }
    void pinOpensTheFileAsItIsNow() {
        QFETCH(bool, change);
        QFETCH(bool, whileChecking);
        Harness h;
        plant(h, {totp("First", "SHA1", 6, 30), totp("Second", "SHA1", 6, 30)}, change ? 600 : 5);
        auto now = std::make_shared<int64_t>(kNow);
        open(h, now, std::chrono::milliseconds(5));
        if (change)
            menuEntry(h, "changePinEntry")->trigger();
        else
            QTRY_VERIFY_WITH_TIMEOUT(h.find<QToolBar>("lockToolbar") != nullptr, 5000);
        auto remove = [&] {
            // Removes the first account ("First") through the store; the result reports an error
            // flag and whether the store was locked.
            const auto removal = h.service->store().mutateOrKeep([](store::UserData& d) {
                d.Tickets.erase(0);
                return true;
            });
            QVERIFY(!removal.error);
            // The store reports locked in the rows after the lock, and not while a PIN change is
            // confirmed.
            QCOMPARE(removal.locked, !change);
            // During a PIN change the removal is saved at once (file: 1). While locked, nothing is
            // written (file: 2).
            QCOMPARE(stored(h).Tickets.size(), size_t(change ? 1 : 2));  // nothing saved while locked
        };
        if (whileChecking) {
            auto* field = h.find<app::ValidPasswordEntry>("pinEntry");
            apptest::type(field, QString::fromStdString(kPin));
            QTest::mouseClick(h.find<QPushButton>("okButton"), Qt::LeftButton);
            // The typed PIN is still being checked, so the removal lands between the check's start
            // and its answer.
            QVERIFY(field->checking);  // the answer comes through the event loop, after the save
            remove();
            // Waits until the PIN page is gone, or the set-PIN page has taken its place.
            QTRY_VERIFY(h.find("pinPage") == nullptr || h.find("setPinPage") != nullptr);
        } else {
            remove();
            enterPin(h);
        }
        if (change) {
            // Confirming the old PIN leads to the page for the new one.
            QVERIFY(h.find("setPinPage") != nullptr);
            // The new PIN is the old one again, so that stored() still opens the file.
            apptest::type(h.find<QLineEdit>("pinEntry"), QString::fromStdString(kPin));
            apptest::type(h.find<QLineEdit>("pinRepeatEntry"), QString::fromStdString(kPin));
            QTest::mouseClick(h.find<QPushButton>("okButton"), Qt::LeftButton);
        }
        QCOMPARE(h.page()->objectName(), QStringLiteral("mainPage"));
        // Memory holds only "Second". In the locked rows the removal was applied to the accounts
        // read at the unlock, and then saved.
        const auto held = h.service->store().snapshot().Tickets;
        QCOMPARE(held.size(), size_t(1));
        QCOMPARE(held[0]->Issuer, std::string("Second"));
        QCOMPARE(stored(h).Tickets.size(), size_t(1));
    }

    void failedReadAtLockNeverShowsTheAccounts() {
        Harness h;
        // Period 5 with a 5 ms tick locks almost at once; the lock then needs the file.
        plant(h, {totp("First", "SHA1", 6, 30)}, 5);
        auto now = std::make_shared<int64_t>(kNow);
        open(h, now, std::chrono::milliseconds(5));
        const std::filesystem::path data =
            std::filesystem::path(h.machine.configHome) / "corvane-2fa-desktop" / "data.cfg";
        const std::filesystem::path aside = data.string() + ".aside";
        std::filesystem::rename(data, aside);
        // A directory at the file's path makes the read fail.
        std::filesystem::create_directory(data);  // unreadable as a file
        // The failed read shows the error page, not the accounts.
        QTRY_COMPARE_WITH_TIMEOUT(h.page()->objectName(), QStringLiteral("errorPage"), 5000);
        QCOMPARE(h.find<QLabel>("errorMessage")->text(), u8("Не удалось получить данные"));
        auto back = [&] {
            h.find<QToolBar>("errorToolbar")->findChild<QAction*>(QStringLiteral("backAction"))->trigger();
        };
        back();
        // Back tries again. The file is still unreadable, so the error page stays and the accounts
        // stay hidden.
        QCOMPARE(h.page()->objectName(), QStringLiteral("errorPage"));  // still unreadable: still locked
        std::filesystem::remove(data);
        // The file is put back; back now leads to the PIN page, not to the accounts.
        std::filesystem::rename(aside, data);
        back();
        QVERIFY(h.find<QToolBar>("lockToolbar") != nullptr);
        // 50 ms later the lock page still shows: nothing opened the accounts without the PIN.
        QTest::qWait(50);
        QVERIFY(h.find<QToolBar>("lockToolbar") != nullptr);
    }

    void settingsPagesStopTheWorkAndBackRestartsIt() {
        Harness h;
        plant(h, {totp("First", "SHA1", 6, 30)}, 30);
        auto now = std::make_shared<int64_t>(kNow);
        open(h, now, std::chrono::milliseconds(5));
        // A menu action's object name, the page it opens, and that page's expected Russian toolbar
        // title.
        struct Entry {
            const char* action;
            const char* page;
            const char* title;
        };
        for (const Entry& e : {Entry{"changePeriodEntry", "periodPage", "Выбор периода блокировки"},
                               Entry{"changeLanguageEntry", "languagePage", "Выбор языка"},
                               Entry{"changePinEntry", "pinPage", "Смена PIN-кода приложения"}}) {
            // Registered again each round, so polled() false shows that this settings page stopped
            // polling.
            h.service->push().keepPolling("https://push.example");
            QVERIFY(h.find<QToolBar>("mainToolbar") != nullptr);
            menuEntry(h, e.action)->trigger();
            QVERIFY2(h.page()->findChild<QWidget*>(QLatin1String(e.page)) != nullptr, e.page);
            QCOMPARE(h.find<QLabel>("toolbarLabel")->text(), u8(e.title));
            QVERIFY(!h.service->push().polled("https://push.example"));
            // No lock while the page is shown (the period is 30 ticks of 5 ms).
            QTest::qWait(400);
            QVERIFY(h.find<QToolBar>("lockToolbar") == nullptr);
            h.find<QToolBar>("backToolbar")->findChild<QAction*>(QStringLiteral("backAction"))->trigger();
            QCOMPARE(h.page()->objectName(), QStringLiteral("mainPage"));
        }
        // Back on the main page the countdown runs again.
        QTRY_VERIFY_WITH_TIMEOUT(h.find<QToolBar>("lockToolbar") != nullptr, 5000);
    }

    // The toolbars' icon actions are reached with Tab and pressed with Enter or Space, as the page's
    // buttons are: without them the keyboard could not add an account, open the settings or go back.
    void toolbarActionsTakeTheKeyboard() {
        Harness h;
        plant(h, {totp("First", "SHA1", 6, 30)});
        auto now = std::make_shared<int64_t>(kNow);
        // A one-hour tick keeps the lock from coming during the test.
        open(h, now, std::chrono::hours(1));
        // Presses Tab up to 8 times until the action's tool button has the focus. It sends the key
        // to the window when nothing has focus, and returns nullptr if the button is not reached.
        auto tabTo = [&h](const char* action) -> QWidget* {
            QAction* a = h.page()->findChild<QAction*>(QLatin1String(action));
            if (a == nullptr) return nullptr;
            // widgetForAction gives the tool button the toolbar made for the action.
            QWidget* button = qobject_cast<QToolBar*>(a->parent())->widgetForAction(a);
            for (int i = 0; i < 8 && QApplication::focusWidget() != button; ++i)
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : h.window(), Qt::Key_Tab);
            return QApplication::focusWidget() == button ? button : nullptr;
        };
        QWidget* add = tabTo("addAction");
        QVERIFY(add != nullptr);
        // Return on the add button opens a popup, and Escape closes it.
        QTest::keyClick(add, Qt::Key_Return);
        QVERIFY(apptest::shownPopup() != nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(apptest::shownPopup() == nullptr);
        QWidget* settings = tabTo("settingsAction");
        QVERIFY(settings != nullptr);
        // Space on the settings button opens the menu.
        QTest::keyClick(settings, Qt::Key_Space);
        auto* menu = h.page()->findChild<QMenu*>(QStringLiteral("settingsMenu"));
        QTRY_VERIFY(menu->isVisible());
        menu->findChild<QAction*>(QStringLiteral("changeLanguageEntry"))->trigger();
        QVERIFY(h.page()->findChild<QWidget*>(QStringLiteral("languagePage")) != nullptr);
        QWidget* back = tabTo("backAction");
        QVERIFY(back != nullptr);
        // The keypad's Enter also presses the back button.
        QTest::keyClick(back, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(h.page()->objectName(), QStringLiteral("mainPage"));
    }

    void settingsWithoutAccountsStopNothing() {
        Harness h;
        h.writeVault(kPin, 0);
        auto now = std::make_shared<int64_t>(kNow);
        h.service->clock.now = [now] { return std::chrono::system_clock::time_point(std::chrono::seconds(*now)); };
        QVERIFY(h.start());
        // Asks for the main page with no accounts; the back below shows the start page results.
        h.service->mainPage(h.window());
        int stops = 0;
        // Counts any call to the list's or the countdown's stop function.
        h.service->accounts().stopUpdateList = app::makeStopFunction([&] { ++stops; });
        h.service->autoLock().stopCountdown = app::makeStopFunction([&] { ++stops; });
        h.page()->findChild<QAction*>(QStringLiteral("settingsAction"))->trigger();
        auto* menu = h.page()->findChild<QMenu*>(QStringLiteral("settingsMenu"));
        QTRY_VERIFY(menu->isVisible());
        menu->findChild<QAction*>(QStringLiteral("changeLanguageEntry"))->trigger();
        QVERIFY(h.page()->findChild<QWidget*>(QStringLiteral("languagePage")) != nullptr);
        // Opening a settings page from the start page stopped neither.
        QCOMPARE(stops, 0);
        h.find<QToolBar>("backToolbar")->findChild<QAction*>(QStringLiteral("backAction"))->trigger();
        QCOMPARE(h.page()->objectName(), QStringLiteral("startPage"));
    }

    // Saves that fail say so; what was changed holds for this run.
    void failedSavesAreShown_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("HOTP counter") << QStringLiteral("hotp");
        QTest::newRow("lock period") << QStringLiteral("period");
        QTest::newRow("language") << QStringLiteral("language");
    }
    void failedSavesAreShown() {
        QFETCH(QString, change);
        Harness h;
        const std::vector<parseurl::OtpURL> accounts = {hotp("Counter", 5)};
        plant(h, accounts, 600);
        auto now = std::make_shared<int64_t>(kNow);
        open(h, now);
        const std::string before = testsupport::ReadFile(h.machine.dataFile());
        // The data file cannot be written without the machine id; the settings file is a folder now.
        h.service->SetMachineIDPaths({h.machine.dir.file("none-1"), h.machine.dir.file("none-2")});
        // The settings file is replaced by a directory, so saving the language fails too.
        std::filesystem::remove(h.machine.settingsFile());
        std::filesystem::create_directories(h.machine.settingsFile());
        const char* text = "";
        if (change == QLatin1String("hotp")) {
            OtpCard* c = card(h, 0);
            QTest::mouseClick(c->nextButton(), Qt::LeftButton);
            // The next code is shown all the same.
            QCOMPARE(c->titleLabel()->text(), QString::fromStdString(oracle(accounts[0], 6)));
            text = "save.hotp_counter";
        } else if (change == QLatin1String("period")) {
            menuEntry(h, "changePeriodEntry")->trigger();
            auto* period = h.page()->findChild<QComboBox*>(QStringLiteral("periodSelect"));
            emit period->textActivated(period->itemText(4));
            // The period takes effect in memory although its save fails.
            QCOMPARE(h.service->autoLock().lockPeriod(), int64_t(300));
            text = "save.period";
        } else {
            menuEntry(h, "changeLanguageEntry")->trigger();
            emit h.page()
                ->findChild<QComboBox*>(QStringLiteral("languageSelect"))
                ->textActivated(QStringLiteral("English"));
            QTest::mouseClick(h.page()->findChild<QPushButton*>(QStringLiteral("saveLanguage")), Qt::LeftButton);
            QCOMPARE(h.page()->objectName(), QStringLiteral("mainPage"));
            // The language is switched for this run although its save fails.
            QCOMPARE(i18n::Current(), i18n::Language::en);
            text = "save.language";
        }
        auto* popup = apptest::shownPopup();
        QVERIFY(popup != nullptr);
        QCOMPARE(popup->objectName(), QStringLiteral("dialogPopup"));
        QCOMPARE(popup->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
                 apptest::catalogText("save.fail_title"));
        const QString message = popup->findChild<QLabel*>(QStringLiteral("dialogMessage"))->text();
        QVERIFY2(message.startsWith(apptest::catalogText(text)), qPrintable(message));
        // Data file saves name the system ID in their message; the language save goes to the
        // settings file, so its message need not.
        QVERIFY2(message.contains(apptest::catalogText("tickets.system_id")) || change == QLatin1String("language"),
                 qPrintable(message));
        // The data file is unchanged byte for byte.
        QCOMPARE(testsupport::ReadFile(h.machine.dataFile()), before);
        QTest::mouseClick(popup->findChild<QPushButton*>(QStringLiteral("dismissButton")), Qt::LeftButton);
        QVERIFY(!h.service->modals().active());
        i18n::SetLanguage(i18n::Language::ru);
    }

    void languageAndPeriodSurviveARestart() {
        Harness h;
        plant(h, {totp("First", "SHA1", 6, 30)});
        auto now = std::make_shared<int64_t>(kNow);
        open(h, now, std::chrono::milliseconds(50));
        // The planted period is 0, so the lock period starts at the 120-tick default.
        QCOMPARE(h.service->autoLock().lockPeriod(), int64_t(120));

        menuEntry(h, "changePeriodEntry")->trigger();
        auto* period = h.page()->findChild<QComboBox*>(QStringLiteral("periodSelect"));
        // The placeholder shows the current choice; there are six options.
        QCOMPARE(period->placeholderText(), u8("2 минуты"));
        QCOMPARE(period->count(), 6);
        period->setCurrentIndex(4);
        // Choosing index 4 writes period 300 to the file at once.
        emit period->textActivated(period->itemText(4));
        QCOMPARE(stored(h).Period, int64_t(300));
        h.find<QToolBar>("backToolbar")->findChild<QAction*>(QStringLiteral("backAction"))->trigger();

        menuEntry(h, "changeLanguageEntry")->trigger();
        auto* language = h.page()->findChild<QComboBox*>(QStringLiteral("languageSelect"));
        auto* save = h.page()->findChild<QPushButton*>(QStringLiteral("saveLanguage"));
        QCOMPARE(language->placeholderText(), u8("Русский"));
        // With nothing chosen, Save leaves the language page open.
        QTest::mouseClick(save, Qt::LeftButton);  // nothing chosen: nothing happens
        QVERIFY(h.page()->findChild<QWidget*>(QStringLiteral("languagePage")) != nullptr);
        emit language->textActivated(u8("Русский"));
        // Choosing the current language also leaves the page open.
        QTest::mouseClick(save, Qt::LeftButton);  // the current language: nothing happens
        QVERIFY(h.page()->findChild<QWidget*>(QStringLiteral("languagePage")) != nullptr);
        emit language->textActivated(QStringLiteral("English"));
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(h.page()->objectName(), QStringLiteral("mainPage"));
        QCOMPARE(h.find<QLabel>("countLabel")->text(), QStringLiteral("Count: 1"));
        QCOMPARE(h.find<QLabel>("toolbarLabel")->text(), QStringLiteral("Corvane 2FA"));

        // A restart: English from the settings file, 5 minutes from the data file.
        i18n::SetLanguage(i18n::Language::ru);
        h.reset();
        // A full start on the same files and clock, unlocked with the same PIN.
        open(h, now, std::chrono::milliseconds(50));
        QCOMPARE(i18n::Current(), i18n::Language::en);
        QCOMPARE(h.service->autoLock().lockPeriod(), int64_t(300));
        menuEntry(h, "changePeriodEntry")->trigger();
        QCOMPARE(h.page()->findChild<QComboBox*>(QStringLiteral("periodSelect"))->placeholderText(),
                 QStringLiteral("5 minutes"));
        h.find<QToolBar>("backToolbar")->findChild<QAction*>(QStringLiteral("backAction"))->trigger();
        menuEntry(h, "changeLanguageEntry")->trigger();
        QCOMPARE(h.page()->findChild<QComboBox*>(QStringLiteral("languageSelect"))->placeholderText(),
                 QStringLiteral("English"));
    }

    void periodOptionsAndLabels_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("label");
        // Each stored period with its English label; 0 and 45 have no option of their own and show
        // the 2-minute default.
        QTest::newRow("never chosen") << 0 << QStringLiteral("2 minutes");
        QTest::newRow("30") << 30 << QStringLiteral("30 seconds");
        QTest::newRow("60") << 60 << QStringLiteral("1 minute");
        QTest::newRow("180") << 180 << QStringLiteral("3 minutes");
        QTest::newRow("600") << 600 << QStringLiteral("10 minutes");
        QTest::newRow("45 is not an option") << 45 << QStringLiteral("2 minutes");
    }

    void periodOptionsAndLabels() {
        QFETCH(int, stored);
        QFETCH(QString, label);
        i18n::SetLanguage(i18n::Language::en);
        Harness h;
        (void)h.service->store().mutate([&](store::UserData& d) { d.Period = stored; });
        QCOMPARE(h.service->settings().periodLabel(), label);
        // savePeriod maps the label back to seconds, so the 0 and 45 rows give 120.
        QCOMPARE(app::SettingsFlow::savePeriod(label), stored == 0 || stored == 45 ? int64_t(120) : int64_t(stored));
        // The lock period uses any stored value above 0 as it is, 45 included, and 120 otherwise.
        QCOMPARE(h.service->autoLock().lockPeriod(), stored > 0 ? int64_t(stored) : int64_t(120));
        // A label from another language maps to 0.
        QCOMPARE(app::SettingsFlow::savePeriod(QStringLiteral("2 минуты")), int64_t(0));  // another language's text
    }

    void pushCardFollowsTheServerState() {
        QuietPushServer quiet;
        Harness h;
        plant(h, {push("Push", quiet.address().c_str()), totp("T", "SHA1", 6, 30)}, 600);
        auto now = std::make_shared<int64_t>(kNow);
        open(h, now);
        OtpCard* c = card(h, 0);
        // Grey until the server state is set.
        QCOMPARE(c->statusDot()->color(), QColor(165, 165, 165, 165));
        // A state with no error turns the dot blue; an error turns it red and shows the error
        // button.
        h.service->push().setServerState(quiet.address(), std::nullopt);
        QTRY_COMPARE(c->statusDot()->color(), QColor(0, 110, 176, 255));
        QVERIFY(!c->errorButton()->isVisibleTo(c));
        h.service->push().setServerState(quiet.address(), global::Error("connection refused"));
        QTRY_VERIFY(c->errorButton()->isVisibleTo(c));
        QCOMPARE(c->statusDot()->color(), QColor(204, 0, 0, 255));
        // The error button opens the error page with the error's text; that page counts as a modal
        // until back is pressed.
        QTest::mouseClick(c->errorButton(), Qt::LeftButton);
        QCOMPARE(h.page()->objectName(), QStringLiteral("errorPage"));
        QCOMPARE(h.find<QLabel>("errorMessage")->text(), u8("Не удалось получить данные от сервера!"));
        QCOMPARE(h.find<QPlainTextEdit>("errorText")->toPlainText(), QStringLiteral("connection refused"));
        QVERIFY(h.service->modals().active());
        h.find<QToolBar>("errorToolbar")->findChild<QAction*>(QStringLiteral("backAction"))->trigger();
        QCOMPARE(h.page()->objectName(), QStringLiteral("mainPage"));
        QVERIFY(!h.service->modals().active());
    }

    void longListKeepsAFewCardsAndUpdatesInPlace() {
        Harness h;
        std::vector<parseurl::OtpURL> accounts;
        // 1000 TOTP accounts, "Issuer 0" to "Issuer 999".
        for (int i = 0; i < 1000; ++i) accounts.push_back(totp(("Issuer " + std::to_string(i)).c_str(), "SHA1", 6, 30));
        plant(h, accounts, 600);
        auto now = std::make_shared<int64_t>(kNow);
        open(h, now);
        auto* l = list(h);
        const auto cards = l->findChildren<OtpCard*>();
        // The list keeps at most the visible rows plus two cards.
        QVERIFY2(cards.size() <= l->viewport()->height() / l->rowHeight() + 2, QByteArray::number(cards.size()));
        for (int64_t row : {int64_t(999), int64_t(500), int64_t(0)}) {
            OtpCard* c = card(h, row);
            QVERIFY(c != nullptr);
            QCOMPARE(c->subtitleLabel()->text(), QStringLiteral("Issuer %1").arg(row));
            // A card's top is row × rowHeight minus the scroll value. Row 0 scrolled to the top,
            // for example, gives 0.
            QCOMPARE(c->geometry().top(), int(row * l->rowHeight() - l->verticalScrollBar()->value()));
        }
        // Scrolling reused the same cards: their count is unchanged.
        QCOMPARE(l->findChildren<OtpCard*>().size(), cards.size());  // scrolling made no new cards

        // An account added elsewhere shows after updatePageWithList, without a new page.
        QWidget* page = h.page();
        (void)h.service->store().mutate([](store::UserData& d) {
            d.Tickets.push_back(std::make_shared<parseurl::OtpURL>(totp("Added", "SHA1", 6, 30)));
        });
        h.service->accounts().updatePageWithList();
        QCOMPARE(h.page(), page);
        QCOMPARE(h.find<QLabel>("countLabel")->text(), u8("Количество: 1001"));
        // The new account is row 1000, in the same page object, with the count at 1001.
        QCOMPARE(card(h, 1000)->subtitleLabel()->text(), QStringLiteral("Added"));
    }
};

// QTEST_MAIN builds the application and runs every private slot of MainPageTest. The moc include
// that follows is needed because the Q_OBJECT class is declared in this file.
QTEST_MAIN(MainPageTest)
#include "mainpage_test.moc"
