/*
 * Turns bytes into base64 text and back. The public encoders hand their bytes, alphabet choice and
 * line width to one encode routine, which turns groups of three bytes into four characters. The
 * decoder strips line feeds on request, then rebuilds up to three bytes from each group through a
 * lookup table built at compile time. A bad character leaves decoding by exception, so no partial
 * result reaches the caller.
 */
#include "core/Base64.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace {

constexpr const char* StandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* UrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::size_t PemLineWidth = 64;
constexpr std::size_t MimeLineWidth = 76;
// Real entries are 0 to 63, so this marker cannot be taken for one.
constexpr std::uint8_t Invalid = 0xFF;

// Both alphabets at once: "+" and "-" are 62, "/" and "_" are 63.
constexpr std::array<std::uint8_t, 256> DecodeTable = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(Invalid);
    for (std::uint8_t i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(StandardAlphabet[i])] = i;
        // The alphabets differ only at 62 and 63, so for the other indices this writes the same
        // entry again.
        table[static_cast<unsigned char>(UrlAlphabet[i])] = i;
    }
    return table;
}();

std::uint8_t pos_of_char(char c) {
    const std::uint8_t value = DecodeTable[static_cast<unsigned char>(c)];
    if (value == Invalid) throw std::runtime_error(Base64InvalidInput);
    return value;
}

bool isPadding(char c) { return c == '=' || c == '.'; }

// Rounds up to whole groups: 3 bytes give 4 characters, 4 bytes give (4 + 2) / 3 * 4 = 8, and 0
// gives 0.
std::size_t encodedLength(std::size_t length) { return (length + 2) / 3 * 4; }

// Encodes with a line feed before every character whose index is a positive multiple of
// `width` (0: no line feeds): each line holds `width` characters and none ends the text.
// This is insert_linebreaks done while encoding, so the result is allocated once.
std::string encode(const unsigned char* bytes, std::size_t length, bool url, std::size_t width) {
    const char* alphabet = url ? UrlAlphabet : StandardAlphabet;
    const char pad = url ? '.' : '=';
    const std::size_t plain = encodedLength(length);
    // One less than the length is divided so that a full last line adds no break: at width 64, 64
    // characters give 63 / 64 = 0 and 68 give 1. The zero checks avoid a division by zero and an
    // unsigned wrap.
    const std::size_t breaks = (width != 0 && plain != 0) ? (plain - 1) / width : 0;
    std::string out;
    out.reserve(plain + breaks);
    std::size_t column = 0;
    auto put = [&](char c) {
        if (width != 0 && column == width) {
            out.push_back('\n');
            column = 0;
        }
        out.push_back(c);
        ++column;
    };
    std::size_t i = 0;
    for (; i + 2 < length; i += 3) {
        // The bytes 77, 97, 110 ("Man") split into 19, 22, 5, 46, which the alphabet turns into
        // "TWFu".
        const unsigned b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
        put(alphabet[b0 >> 2]);
        put(alphabet[((b0 & 0x03) << 4) | (b1 >> 4)]);
        put(alphabet[((b1 & 0x0F) << 2) | (b2 >> 6)]);
        put(alphabet[b2 & 0x3F]);
    }
    const std::size_t rest = length - i;
    // Two bytes left make three characters, the last filled up with zero bits, and one byte makes
    // two; pads bring the group to four.
    if (rest == 2) {
        const unsigned b0 = bytes[i], b1 = bytes[i + 1];
        put(alphabet[b0 >> 2]);
        put(alphabet[((b0 & 0x03) << 4) | (b1 >> 4)]);
        put(alphabet[(b1 & 0x0F) << 2]);
        put(pad);
    } else if (rest == 1) {
        const unsigned b0 = bytes[i];
        put(alphabet[b0 >> 2]);
        put(alphabet[(b0 & 0x03) << 4]);
        put(pad);
        put(pad);
    }
    return out;
}

const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Undoes encode group by group: a group without its third character yields one byte, without its
// fourth two, whether a pad stands there or the text ends.
std::string decode(std::string_view in) {
    const std::size_t length = in.size();
    std::string out;
    out.reserve(length / 4 * 3);
    for (std::size_t pos = 0; pos < length; pos += 4) {
        // The second character is looked at first; a group of one character fails here.
        const std::uint8_t s1 = pos_of_char(pos + 1 < length ? in[pos + 1] : '\0');
        const std::uint8_t s0 = pos_of_char(in[pos]);
        // "TWFu" gives 19, 22, 5, 46: 76 + 1 = 77 here, then 96 + 1 = 97 and 64 + 46 = 110 below.
        out.push_back(static_cast<char>((s0 << 2) + ((s1 >> 4) & 0x03)));
        if (pos + 2 < length && !isPadding(in[pos + 2])) {
            const std::uint8_t s2 = pos_of_char(in[pos + 2]);
            out.push_back(static_cast<char>(((s1 & 0x0F) << 4) + ((s2 >> 2) & 0x0F)));
            if (pos + 3 < length && !isPadding(in[pos + 3])) {
                const std::uint8_t s3 = pos_of_char(in[pos + 3]);
                out.push_back(static_cast<char>(((s2 & 0x03) << 6) + s3));
            }
        }
    }
    return out;
}

}  // namespace

std::string base64_encode(const unsigned char* bytes, std::size_t length, bool url) {
    return encode(bytes, length, url, 0);
}
std::string base64_encode(const std::string& text, bool url) { return encode(bytesOf(text), text.size(), url, 0); }
std::string base64_encode(std::string_view text, bool url) { return encode(bytesOf(text), text.size(), url, 0); }

std::string base64_encode_pem(const std::string& text) { return encode(bytesOf(text), text.size(), false, PemLineWidth); }
std::string base64_encode_pem(std::string_view text) { return encode(bytesOf(text), text.size(), false, PemLineWidth); }

std::string base64_encode_mime(const std::string& text) {
    return encode(bytesOf(text), text.size(), false, MimeLineWidth);
}
std::string base64_encode_mime(std::string_view text) {
    return encode(bytesOf(text), text.size(), false, MimeLineWidth);
}

std::string base64_decode(const std::string& text, bool remove_linebreaks) {
    // The explicit view picks the other overload; passing the string itself would call this
    // function again without end.
    return base64_decode(std::string_view(text), remove_linebreaks);
}

std::string base64_decode(std::string_view text, bool remove_linebreaks) {
    if (text.empty()) return {};
    // Only line feeds go; carriage returns and other whitespace stay and fail.
    if (remove_linebreaks && text.find('\n') != std::string_view::npos) {
        std::string copy;
        copy.reserve(text.size());
        for (char c : text) {
            if (c != '\n') copy.push_back(c);
        }
        return decode(copy);
    }
    return decode(text);
}
