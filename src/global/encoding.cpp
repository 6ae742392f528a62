/*
 * Converts bytes to and from RFC 4648 base32 and base64 text. Encoders pack each group of input
 * bytes into one integer, zero-filling a short last group, and read fixed-width indexes off its
 * top. Decoders map characters back through a 256-entry table from decodeMap, rebuild the integer
 * and keep only the bytes that the character count carries. Decoders drop carriage returns and
 * line feeds first, so error offsets count positions in the text without them.
 */
#include "global/encoding.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace global {
namespace {

constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kBase64Std = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr uint8_t kInvalid = 0xFF;

// Bytes outside the alphabet, '=' included, keep kInvalid; each alphabet byte maps to its
// position, so 'C' maps to 2 in base32.
std::array<uint8_t, 256> decodeMap(std::string_view alphabet) {
    std::array<uint8_t, 256> map{};
    map.fill(kInvalid);
    for (size_t i = 0; i < alphabet.size(); ++i) map[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
    return map;
}

std::string stripNewlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') out.push_back(c);
    return out;
}

Error corrupt(std::string_view kind, size_t offset) {
    return Error("illegal " + std::string(kind) + " data at input byte " + std::to_string(offset));
}

}  // namespace

std::string Base32Encode(std::string_view data) {
    std::string out;
    out.reserve((data.size() + 4) / 5 * 8);
    for (size_t i = 0; i < data.size(); i += 5) {
        const size_t n = std::min<size_t>(5, data.size() - i);
        uint64_t block = 0;
        for (size_t j = 0; j < 5; ++j) block = (block << 8) | (j < n ? static_cast<uint8_t>(data[i + j]) : 0U);
        // Characters needed for n real bytes, ceil(8n/5): 1 byte needs 2 and 4 bytes need 7; the
        // rest of the 8 become '='.
        static constexpr std::array<size_t, 6> kChars = {0, 2, 4, 5, 7, 8};
        const size_t chars = kChars[n];
        // Reads 5-bit groups from the top of the 40-bit block; "f" (0x66) gives 12 and 24, so the
        // output is "MY======".
        for (size_t j = 0; j < 8; ++j) out.push_back(j < chars ? kBase32[(block >> (35 - 5 * j)) & 0x1F] : '=');
    }
    return out;
}

namespace {

// Into std::string or, for keys, into secret storage: the same decoder for both.
template <typename Out>
Result<Out> base32Decode(std::string_view input) {
    static const auto kMap = decodeMap(kBase32);
    std::string stripped;
    std::string_view text = input;
    // Copies only when a line break is present, so a one-line key is decoded in place.
    if (std::memchr(input.data(), '\n', input.size()) != nullptr ||
        std::memchr(input.data(), '\r', input.size()) != nullptr) {
        stripped = stripNewlines(input);
        text = stripped;
    }
    const size_t olen = text.size();
    std::string_view src(text);
    // Room for 5 bytes per full quantum plus one partial quantum; n counts the bytes written, and
    // the buffer is cut to n at the end.
    Out out(olen / 8 * 5 + 5, '\0');
    size_t n = 0;
    bool end = false;
    while (!src.empty() && !end) {
        // Fast path: whole quanta of alphabet characters, decoded in one run.
        {
            const auto* p = reinterpret_cast<const uint8_t*>(src.data());
            const auto* const last = p + (src.size() & ~size_t{7});
            auto* o = reinterpret_cast<uint8_t*>(out.data()) + n;
            while (p != last) {
                const uint64_t v0 = kMap[p[0]], v1 = kMap[p[1]], v2 = kMap[p[2]], v3 = kMap[p[3]];
                const uint64_t v4 = kMap[p[4]], v5 = kMap[p[5]], v6 = kMap[p[6]], v7 = kMap[p[7]];
                // Valid values are 0 to 31, so any of the top three bits set means kInvalid, '='
                // included; that quantum is left to the loop below, which tells padding from a bad
                // byte.
                if (((v0 | v1 | v2 | v3 | v4 | v5 | v6 | v7) & 0xE0) != 0) break;
                const uint64_t block =
                    (v0 << 35) | (v1 << 30) | (v2 << 25) | (v3 << 20) | (v4 << 15) | (v5 << 10) | (v6 << 5) | v7;
                o[0] = static_cast<uint8_t>(block >> 32);
                o[1] = static_cast<uint8_t>(block >> 24);
                o[2] = static_cast<uint8_t>(block >> 16);
                o[3] = static_cast<uint8_t>(block >> 8);
                o[4] = static_cast<uint8_t>(block);
                o += 5;
                p += 8;
            }
            const auto done = static_cast<size_t>(p - reinterpret_cast<const uint8_t*>(src.data()));
            n += done / 8 * 5;
            src.remove_prefix(done);
            if (src.empty()) break;
        }
        // Unfilled entries stay zero, so the shifts below also work for a short final quantum.
        std::array<uint8_t, 8> dbuf{};
        size_t dlen = 8;
        for (size_t j = 0; j < 8;) {
            if (src.empty()) return corrupt("base32", olen - j);
            const char in = src.front();
            src.remove_prefix(1);
            // '=' is padding only after two data characters and in the last quantum; anywhere else
            // it reaches the map and is rejected.
            if (in == '=' && j >= 2 && src.size() < 8) {
                // Padding reached: it must run to the end of this quantum.
                if (src.size() + j < 8 - 1) return corrupt("base32", olen);
                for (size_t k = 0; k < 8 - 1 - j; ++k)
                    if (src.size() > k && src[k] != '=') return corrupt("base32", olen - src.size() + k - 1);
                dlen = j;
                end = true;
                // The encoder never leaves 3 or 6 data characters in a quantum, because kChars
                // holds no such count.
                if (dlen == 1 || dlen == 3 || dlen == 6) return corrupt("base32", olen - src.size() - 1);
                break;
            }
            dbuf[j] = kMap[static_cast<uint8_t>(in)];
            if (dbuf[j] == kInvalid) return corrupt("base32", olen - src.size() - 1);
            ++j;
        }
        uint64_t block = 0;
        for (uint8_t v : dbuf) block = (block << 5) | v;
        // The inverse of kChars: 2 characters give 1 byte, 4 give 2, 5 give 3, 7 give 4 and 8 give
        // 5. For "MY======" the byte is (12<<35 | 24<<30) >> 32 = 0x66.
        static constexpr std::array<size_t, 9> kBytes = {0, 0, 1, 0, 2, 3, 0, 4, 5};
        const size_t bytes = kBytes[dlen];
        for (size_t k = 0; k < bytes; ++k) out[n++] = static_cast<char>((block >> (32 - 8 * k)) & 0xFF);
    }
    out.resize(n);
    return out;
}

}  // namespace

Result<std::string> Base32Decode(std::string_view input) { return base32Decode<std::string>(input); }

Result<SecretString> Base32DecodeSecret(std::string_view input) { return base32Decode<SecretString>(input); }

std::string Base64Encode(std::string_view data, Base64Alphabet alphabet, Base64Padding padding) {
    const std::string_view chars = alphabet == Base64Alphabet::url ? kBase64Url : kBase64Std;
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    for (size_t i = 0; i < data.size(); i += 3) {
        const size_t n = std::min<size_t>(3, data.size() - i);
        uint32_t block = 0;
        for (size_t j = 0; j < 3; ++j) block = (block << 8) | (j < n ? static_cast<uint8_t>(data[i + j]) : 0U);
        // n bytes fill n + 1 characters: "M" (0x4D) gives 19 and 16, so "TQ", followed by "=="
        // when padded.
        for (size_t j = 0; j < n + 1; ++j) out.push_back(chars[(block >> (18 - 6 * j)) & 0x3F]);
        if (padding == Base64Padding::padded)
            for (size_t j = n + 1; j < 4; ++j) out.push_back('=');
    }
    return out;
}

Result<std::string> Base64Decode(std::string_view input, Base64Alphabet alphabet, Base64Padding padding) {
    static const auto kStdMap = decodeMap(kBase64Std);
    static const auto kUrlMap = decodeMap(kBase64Url);
    const auto& map = alphabet == Base64Alphabet::url ? kUrlMap : kStdMap;
    // Always copies, unlike the base32 decoder; error offsets index this copy.
    const std::string text = stripNewlines(input);
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    size_t i = 0;
    while (i < text.size()) {
        std::array<uint8_t, 4> quantum{};
        size_t have = 0;
        while (have < 4 && i < text.size()) {
            const char c = text[i];
            if (c == '=') break;
            const uint8_t v = map[static_cast<uint8_t>(c)];
            if (v == kInvalid) return corrupt("base64", i);
            quantum[have++] = v;
            ++i;
        }
        // One character holds 6 bits, fewer than a byte, so no quantum can end after it.
        if (have == 1) return corrupt("base64", i - 1);
        if (have < 4) {
            // Short final quantum: padded form needs exactly the right number of "=" and nothing after.
            if (padding == Base64Padding::padded) {
                // have is 0 only when text[i] is '=', that is, when padding starts a quantum.
                if (have == 0 && i < text.size()) return corrupt("base64", i);
                const size_t pads = 4 - have;
                for (size_t k = 0; k < pads; ++k) {
                    if (i >= text.size() || text[i] != '=') return corrupt("base64", i);
                    ++i;
                }
            } else if (i < text.size()) {
                return corrupt("base64", i);
            }
            // A short quantum must be the last one in the text.
            if (i != text.size()) return corrupt("base64", i);
        }
        uint32_t block = 0;
        for (uint8_t v : quantum) block = (block << 6) | v;
        // "TQ==" gives (19<<18 | 16<<12) >> 16 = 0x4D.
        const size_t bytes = have == 4 ? 3 : have - 1;
        for (size_t k = 0; k < bytes; ++k) out.push_back(static_cast<char>((block >> (16 - 8 * k)) & 0xFF));
    }
    return out;
}

}  // namespace global
