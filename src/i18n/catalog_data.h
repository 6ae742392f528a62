#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace i18n::detail {

struct CatalogRow {
    std::string_view key;
    std::string_view ru;
    std::string_view en;
};

inline constexpr std::size_t kCatalogSize = 164;

// Catalog order; both languages carry every key.
extern const std::array<CatalogRow, kCatalogSize> kCatalog;

}  // namespace i18n::detail
