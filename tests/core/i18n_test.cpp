/*
 * Tests the i18n catalog and the counted-word helpers in global. LanguageGuard sets the
 * process-wide language for one scope and sets ru again when it ends, so each case runs in a known
 * language and later tests start from ru. A lookup with no text returns the key itself, and the
 * catalog tests use that to spot missing entries.
 */
#include "i18n/i18n.h"

#include <set>

#include <gtest/gtest.h>

#include "global/words.h"

namespace {

class LanguageGuard {
public:
    explicit LanguageGuard(i18n::Language lang) { i18n::SetLanguage(lang); }
    // Always resets to ru on scope exit, whatever language was set before the guard.
    ~LanguageGuard() { i18n::SetLanguage(i18n::Language::ru); }
};

// The catalog has 164 keys with fixed first and last entries, and a set of the same size proves
// there are no duplicates. Adding or removing a key means changing these numbers.
TEST(Catalog, HasAllKeysOnceInCatalogOrder) {
    const auto keys = i18n::Keys();
    ASSERT_EQ(keys.size(), 164U);
    EXPECT_EQ(keys.front(), "menu.change_pin");
    EXPECT_EQ(keys.back(), "entry.select_all");
    EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), keys.size());
}

// A text equal to its key means the catalog has no entry for that key in that language.
TEST(Catalog, EveryKeyHasTextInBothLanguages) {
    for (auto key : i18n::Keys()) {
        EXPECT_NE(i18n::TIn(i18n::Language::ru, key), key);
        EXPECT_NE(i18n::TIn(i18n::Language::en, key), key);
    }
}

// The cases pin exact texts, including a markdown heading. A key with no entry ("error.get_data")
// and the empty key both come back unchanged.
TEST(Catalog, LooksUpCurrentLanguage) {
    struct Case {
        i18n::Language lang;
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {i18n::Language::ru, "pinpage.wrong_pin", "Неверный PIN-код"},
        {i18n::Language::en, "pinpage.wrong_pin", "Incorrect PIN code"},
        {i18n::Language::ru, "main.no_accounts", "### У вас ещё нет аккаунтов"},
        {i18n::Language::en, "getotp.invalid_data", "Invalid data!"},
        {i18n::Language::ru, "getotp.invalid_data", "Неподдерживаемые даннные!"},
        {i18n::Language::en, "mavticket.check_link",
         "check if the entered link is correct, as the 'key' field is missing or contains an error"},
        {i18n::Language::ru, "error.get_data", "error.get_data"},
        {i18n::Language::en, "error.get_data", "error.get_data"},
        {i18n::Language::en, "", ""},
    };
    for (const auto& c : cases) {
        LanguageGuard guard(c.lang);
        EXPECT_EQ(i18n::T(c.key), c.text) << c.key;
    }
}

TEST(Catalog, StringToLanguage) {
    EXPECT_EQ(i18n::StringToLanguage("en"), i18n::Language::en);
    // Only the exact string "en" selects English. Upper case, a trailing space, an unknown code or
    // an empty string all fall back to ru.
    for (const char* text : {"ru", "EN", "", "de", "en "}) EXPECT_EQ(i18n::StringToLanguage(text), i18n::Language::ru);
}

// The cases pin the current output of CheckConter for each language, including negative counts. In
// English only 1 takes the singular.
TEST(CountedWords, CheckConter) {
    struct Case {
        i18n::Language lang;
        int64_t n;
        const char* text;
    };
    const Case cases[] = {
        {i18n::Language::ru, 3, "3 раза"},   {i18n::Language::ru, 22, "22 раза"},
        {i18n::Language::ru, 23, "23 раза"}, {i18n::Language::ru, 24, "24 раза"},
        {i18n::Language::ru, 32, "32 раза"}, {i18n::Language::ru, 104, "104 раза"},
        {i18n::Language::ru, 2, "2 раз"},    {i18n::Language::ru, 4, "4 раз"},
        {i18n::Language::ru, 6, "6 раз"},    {i18n::Language::ru, 9, "9 раз"},
        {i18n::Language::ru, 1, "1 раз"},    {i18n::Language::ru, 21, "21 раз"},
        {i18n::Language::ru, 25, "25 раз"},  {i18n::Language::ru, 30, "30 раз"},
        {i18n::Language::ru, -3, "-3 раз"},  {i18n::Language::en, 1, "1 time"},
        {i18n::Language::en, 0, "0 times"},  {i18n::Language::en, 3, "3 times"},
        {i18n::Language::en, 9, "9 times"},  {i18n::Language::en, -1, "-1 times"},
    };
    for (const auto& c : cases) {
        LanguageGuard guard(c.lang);
        EXPECT_EQ(global::CheckConter(c.n), c.text) << c.n;
    }
}

// The cases pin the singular and plural forms of CheckSecond in both languages, for the same
// numbers.
TEST(CountedWords, CheckSecond) {
    struct Case {
        int64_t n;
        const char* ru;
        const char* en;
    };
    const Case cases[] = {
        {1, "1 секунду", "1 second"},    {21, "21 секунду", "21 second"},  {11, "11 секунд", "11 seconds"},
        {12, "12 секунд", "12 seconds"}, {14, "14 секунд", "14 seconds"},  {2, "2 секунды", "2 seconds"},
        {4, "4 секунды", "4 seconds"},   {22, "22 секунды", "22 seconds"}, {24, "24 секунды", "24 seconds"},
        {0, "0 секунд", "0 seconds"},    {5, "5 секунд", "5 seconds"},     {9, "9 секунд", "9 seconds"},
        {25, "25 секунд", "25 seconds"}, {30, "30 секунд", "30 seconds"},  {31, "31 секунд", "31 seconds"},
    };
    for (const auto& c : cases) {
        {
            LanguageGuard guard(i18n::Language::ru);
            EXPECT_EQ(global::CheckSecond(c.n), c.ru);
        }
        LanguageGuard guard(i18n::Language::en);
        EXPECT_EQ(global::CheckSecond(c.n), c.en);
    }
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3, while 2.4 and -2.4 round toward
// zero.
TEST(CountedWords, RoundHalvesAwayFromZero) {
    const std::pair<double, int64_t> cases[] = {{2.5, 3}, {-2.5, -3}, {2.4, 2},   {-2.4, -2},
                                                {0.5, 1}, {10.4, 10}, {10.5, 11}, {0.0, 0}};
    for (auto [x, want] : cases) EXPECT_EQ(global::Round(x), want) << x;
}

}  // namespace
