#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace i18n {

// Interface language. Russian is the default and the fallback.
enum class Language { ru, en };

inline constexpr std::string_view kRu = "ru";
inline constexpr std::string_view kEn = "en";

// Text of the key in the current language, else in Russian, else the key itself.
[[nodiscard]] std::string T(std::string_view key);
// Text of the key in a given language (same fallback rules).
[[nodiscard]] std::string TIn(Language lang, std::string_view key);

// Safe to call from any thread; pages built afterwards use the new language.
void SetLanguage(Language lang);
[[nodiscard]] Language Current();
// "en" only for exactly "en"; every other text is Russian.
[[nodiscard]] Language StringToLanguage(std::string_view text);
[[nodiscard]] std::string_view LanguageCode(Language lang);

// Every key in catalog order (for tests and tooling).
[[nodiscard]] std::vector<std::string_view> Keys();

}  // namespace i18n
