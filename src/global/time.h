#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "global/error.h"

namespace global {

// A point in time together with the UTC offset it was written or read with.
// The zero value is 0001-01-01T00:00:00Z, which means "not set".
struct Time {
    static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

    int64_t unixSeconds = kZeroUnix;
    int32_t nanos = 0;          // 0..999'999'999
    int32_t offsetSeconds = 0;  // east of UTC

    [[nodiscard]] bool IsZero() const { return unixSeconds == kZeroUnix && nanos == 0; }
    // Same instant, whatever the offsets.
    [[nodiscard]] bool Equal(const Time& other) const {
        return unixSeconds == other.unixSeconds && nanos == other.nanos;
    }
    bool operator==(const Time&) const = default;

    // The instant `unixSeconds` (+ nanos) in the machine's local zone.
    [[nodiscard]] static Time FromUnixLocal(int64_t unixSeconds, int32_t nanos = 0);
    [[nodiscard]] static Time FromUnixUTC(int64_t unixSeconds, int32_t nanos = 0);
};

// "2006-01-02T15:04:05.999999999Z07:00": fraction without trailing zeros, "Z" for a zero offset.
[[nodiscard]] std::string FormatRFC3339Nano(const Time& t);
// Strict RFC 3339; keeps the offset.
[[nodiscard]] Result<Time> ParseRFC3339(std::string_view text);

}  // namespace global
