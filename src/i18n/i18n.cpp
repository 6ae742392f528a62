/*
 * Looks up catalog text through a hash index that is built on first use and maps each key to its
 * catalog row. The interface language is one process-wide atomic, read on every T call.
 */
#include "i18n/i18n.h"

#include <atomic>
#include <string>
#include <unordered_map>

#include "i18n/catalog_data.h"

namespace i18n {
namespace {

std::atomic<Language> g_current{Language::ru};

struct Index {
    // The keys are views into the static catalog rows, so they and the row pointers stay valid for
    // the whole run. If a key repeats, emplace keeps the first row.
    std::unordered_map<std::string_view, const detail::CatalogRow*> rows;
    Index() {
        rows.reserve(detail::kCatalog.size());
        for (const auto& row : detail::kCatalog) rows.emplace(row.key, &row);
    }
};

const Index& index() {
    // A function-local static is initialised once, and C++ makes that first call thread-safe.
    static const Index idx;
    return idx;
}

}  // namespace

std::string TIn(Language lang, std::string_view key) {
    const auto& rows = index().rows;
    auto it = rows.find(key);
    // An unknown key comes back unchanged as its own text.
    if (it == rows.end()) return std::string(key);
    const auto* row = it->second;
    return std::string(lang == Language::en ? row->en : row->ru);
}

std::string T(std::string_view key) { return TIn(Current(), key); }

// Relaxed ordering is enough because only the language value itself is shared.
void SetLanguage(Language lang) { g_current.store(lang, std::memory_order_relaxed); }

Language Current() { return g_current.load(std::memory_order_relaxed); }

Language StringToLanguage(std::string_view text) { return text == kEn ? Language::en : Language::ru; }

std::string_view LanguageCode(Language lang) { return lang == Language::en ? kEn : kRu; }

std::vector<std::string_view> Keys() {
    std::vector<std::string_view> keys;
    keys.reserve(detail::kCatalog.size());
    for (const auto& row : detail::kCatalog) keys.push_back(row.key);
    return keys;
}

}  // namespace i18n
