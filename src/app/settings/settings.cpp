// The settings menu, the language page and the lock period page.
#include "app/settings/settings.h"

#include <array>
#include <memory>

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/kit/images.h"
#include "app/kit/theme.h"
#include "app/kit/widgets.h"
#include "app/kit/window.h"
#include "app/views.h"
#include "global/log.h"
#include "i18n/i18n.h"
#include "store/store.h"

namespace app {
namespace {

// Pairs a catalog key with a lock period in seconds. The combo box shows the translated key, and
// savePeriod maps that same translated text back to seconds.
struct PeriodOption {
    const char* key;
    int64_t seconds;
};
// The order here is the order of the combo box. For example, a stored period of 180 matches the
// fourth entry and shows the text of "period.3m".
constexpr std::array<PeriodOption, 6> kPeriods{{
    {"period.30s", 30},
    {"period.1m", 60},
    {"period.2m", 120},
    {"period.3m", 180},
    {"period.5m", 300},
    {"period.10m", 600},
}};

// The page that had the keyboard went with the menu's page: the new page's description takes it
// (a screen reader reads it; nothing is drawn for it) and Tab goes on to the choice.
void focusDescription(Window* window) {
    // findChild searches the whole content tree for the label that settingsBody names
    // "description". When no such label exists, focus stays where it was.
    if (auto* text = window->content()->findChild<QLabel*>(QStringLiteral("description")))
        text->setFocus(Qt::OtherFocusReason);
}

// A settings page: the description at the top; at the bottom the selection, the picture and any extra row.
QWidget* settingsBody(const char* objectName, const QString& description, QComboBox* select, Image* picture,
                      QWidget* extraRow) {
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(objectName));
    auto* layout = new QVBoxLayout(page);
    // A single theme padding value serves as both the margins and the gap between rows.
    const int pad = static_cast<int>(myTheme{}.Size("padding"));
    layout->setContentsMargins(pad, pad, pad, pad);
    layout->setSpacing(pad);
    auto* text = wrapLabel(description, Qt::AlignHCenter, false, page);
    text->setObjectName(QStringLiteral("description"));
    // The choice reads with what it is for.
    select->setAccessibleDescription(description);
    layout->addWidget(text);
    // The stretch keeps the description at the top and pushes the choice, the picture and the
    // extra row to the bottom.
    layout->addStretch(1);
    select->setParent(page);
    layout->addWidget(select);
    picture->setParent(page);
    picture->setMinimumSize(200, 200);
    picture->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The minimum size, fixed policy and fixed size together hold the picture at 200 by 200
    // whatever the window does.
    picture->setFixedSize(200, 200);
    layout->addWidget(picture, 0, Qt::AlignHCenter);
    if (extraRow != nullptr) {
        extraRow->setParent(page);
        layout->addWidget(extraRow);
    }
    return page;
}

}  // namespace

QMenu* SettingsFlow::settingMenu(Window* window, QWidget* owner) {
    // Each action is parented to the menu, and each connection uses the menu as its context, so
    // the handlers go away with the menu.
    auto* menu = new QMenu(owner);
    menu->setObjectName(QStringLiteral("settingsMenu"));
    auto* pinEntry = menu->addAction(catalog("menu.change_pin"));
    pinEntry->setObjectName(QStringLiteral("changePinEntry"));
    auto* periodEntry = menu->addAction(catalog("menu.change_period"));
    periodEntry->setObjectName(QStringLiteral("changePeriodEntry"));
    auto* languageEntry = menu->addAction(catalog("menu.change_language"));
    languageEntry->setObjectName(QStringLiteral("changeLanguageEntry"));

    // Leaving the main page stops its work; with no accounts nothing runs.
    auto leave = [this] {
        // mainPageLeft is called only when the store holds at least one account.
        if (m_store.size() != 0) m_session.mainPageLeft();
    };
    QObject::connect(pinEntry, &QAction::triggered, menu, [this, window, leave] {
        // The data file is read before leave() runs, so a failed read shows the error page without
        // stopping the main page's work.
        auto content = m_store.folder()->getData();
        if (!content) {
            m_pages.errorPage(true, catalog("pinpage.get_data"), content.error(), {}, window);
            return;
        }
        // The file's content as read here goes to the PIN page in its change state, which checks
        // the typed PIN against it.
        leave();
        m_pages.pinPage(window, PinPageChange, std::move(*content));
    });
    QObject::connect(periodEntry, &QAction::triggered, menu, [this, window, leave] {
        leave();
        // Both the period and the language entries replace the window content with a back toolbar,
        // given an empty callback, above the new page.
        window->setContent(pageWithToolbar(m_pages.backToolBar(catalog("period.toolbar_title"), {}, window),
                                           selectionPINcodePeriodPage(window)));
        focusDescription(window);
    });
    QObject::connect(languageEntry, &QAction::triggered, menu, [this, window, leave] {
        leave();
        window->setContent(pageWithToolbar(m_pages.backToolBar(catalog("language.toolbar_title"), {}, window),
                                           selectionLanguagePage(window)));
        focusDescription(window);
    });
    return menu;
}

QWidget* SettingsFlow::selectionLanguagePage(Window* window) {
    const QString ru = catalog("language.ru");
    const QString en = catalog("language.en");
    auto* select = new QComboBox;
    select->setObjectName(QStringLiteral("languageSelect"));
    select->setAccessibleName(catalog("language.toolbar_title"));
    select->addItems({ru, en});
    // The placeholder names the language in force, while index -1 leaves no item selected, so the
    // user sees the current language without having made a choice.
    select->setPlaceholderText(i18n::Current() == i18n::Language::en ? en : ru);
    select->setCurrentIndex(-1);

    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* save = button(catalog("language.save_btn"), Importance::low, row);
    save->setObjectName(QStringLiteral("saveLanguage"));
    rowLayout->addWidget(save);

    QWidget* page = settingsBody("languagePage", catalog("language.description"), select,
                                 NewImage("language.png", "language"), row);
    // Shared by the two handlers. It starts at the current language, so pressing Save without
    // choosing anything returns early at the check below.
    auto chosen = std::make_shared<i18n::Language>(i18n::Current());
    QObject::connect(select, &QComboBox::textActivated, page, [chosen, ru, en](const QString& text) {
        // Matching uses the translated names captured when the page was built. Text that matches
        // neither name leaves the choice unchanged.
        if (text == ru)
            *chosen = i18n::Language::ru;
        else if (text == en)
            *chosen = i18n::Language::en;
    });
    QObject::connect(save, &QPushButton::clicked, page, [this, chosen, window] {
        if (*chosen == i18n::Current()) return;
        // The language is set before the save and the main page is rebuilt after it, so the main
        // page appears in the new language even when the write failed.
        i18n::SetLanguage(*chosen);
        // A failed write keeps the language for this run only.
        const global::MaybeError err = m_store.folder()->SaveSettings();
        m_pages.mainPage(window);
        // The language holds for this run; the user learns that it will not survive a restart.
        if (err) {
            global::Log("the settings file was not written: " + err->message());
            m_pages.errorDialog(
                catalog("save.fail_title"), catalog("save.language") + QStringLiteral("\n") + qs(err->message()),
                [hold = m_modals.hold()]() mutable { hold.release(); }, window);
        }
    });
    return page;
}

QString SettingsFlow::periodLabel() const {
    const int64_t period = m_store.Period();
    // The search is linear over the six options. A stored value that is not in the table shows the
    // two-minute text.
    for (const auto& option : kPeriods)
        if (option.seconds == period) return catalog(option.key);
    return catalog("period.2m");
}

int64_t SettingsFlow::savePeriod(const QString& option) {
    for (const auto& p : kPeriods)
        if (catalog(p.key) == option) return p.seconds;
    return 0;
}

QWidget* SettingsFlow::selectionPINcodePeriodPage(Window* window) {
    auto* select = new QComboBox;
    select->setObjectName(QStringLiteral("periodSelect"));
    select->setAccessibleName(catalog("period.toolbar_title"));
    for (const auto& option : kPeriods) select->addItem(catalog(option.key));
    // As on the language page, the placeholder shows the period in force and nothing is selected
    // until the user picks an option.
    select->setPlaceholderText(periodLabel());
    select->setCurrentIndex(-1);
    QWidget* page = settingsBody("periodPage", catalog("period.description"), select,
                                 NewImage("dropdownlist.png", "dropdownlist"), nullptr);
    QObject::connect(select, &QComboBox::textActivated, page, [this, window](const QString& text) {
        const int64_t seconds = savePeriod(text);
        // Picking an option saves it straight away, with no save button. A success leaves the page
        // as it is and shows no message.
        const store::Change change = m_store.mutate([seconds](store::UserData& d) { d.Period = seconds; });
        // The new period holds for this run; the user learns that it will not survive a restart.
        if (change.error) {
            global::Log("the lock period was not saved: " + change.error->message());
            m_pages.errorDialog(catalog("save.fail_title"),
                                catalog("save.period") + QStringLiteral("\n") + qs(change.error->message()), {},
                                window);
        }
    });
    return page;
}

}  // namespace app
