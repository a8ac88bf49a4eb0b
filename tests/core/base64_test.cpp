/*
 * Checks Base64 encoding and decoding against strings worked out by hand, then by round trips. The
 * encoder picks one of two alphabets by a flag, while the decoder takes both without being told.
 * Wrong input ends in one fixed exception message, which a shared helper checks. Line breaks added
 * by the PEM and MIME encoders have to be removed on request when decoding, so those round trips
 * pass the extra flag.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/Base64.hpp"

namespace {

// Only std::runtime_error is caught; another exception type escapes and fails the test.
// ADD_FAILURE covers a decode that returns normally.
void expectInvalid(const std::string& text, bool removeLinebreaks = false) {
    try {
        base64_decode(text, removeLinebreaks);
        ADD_FAILURE() << "decoding '" << text << "' should fail";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Input is not valid base64-encoded data.");
    }
}

}  // namespace

TEST(Base64Test, EncodesWithPadding) {
    EXPECT_EQ(base64_encode(std::string("abc")), "YWJj");
    EXPECT_EQ(base64_encode(std::string("ab")), "YWI=");
    EXPECT_EQ(base64_encode(std::string("a")), "YQ==");
    // The second alphabet pads with a dot instead of an equals sign.
    EXPECT_EQ(base64_encode(std::string("a"), true), "YQ..");
    EXPECT_EQ(base64_encode(std::string()), "");
    EXPECT_EQ(base64_encode(std::string_view("Many hands make light work.")), "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsu");
    const unsigned char bytes[] = {0x00, 0xFF, 0x10};
    // The 24 bits split into 0, 15, 60 and 16, which are A, P, 8 and Q. The zero byte must not end
    // the input.
    EXPECT_EQ(base64_encode(bytes, 3), "AP8Q");
}

TEST(Base64Test, BothAlphabets) {
    // These bytes give the values 62, 63 and 60, so both characters that differ between the
    // alphabets appear.
    const std::string bytes("\xFB\xFF", 2);
    EXPECT_EQ(base64_encode(bytes, false), "+/8=");
    EXPECT_EQ(base64_encode(bytes, true), "-_8.");
    EXPECT_EQ(base64_decode(std::string("+/8=")), bytes);
    EXPECT_EQ(base64_decode(std::string("-_8.")), bytes);
    // Mixed alphabets and either padding character.
    EXPECT_EQ(base64_decode(std::string("-/8=")), bytes);
    EXPECT_EQ(base64_decode(std::string("+_8.")), bytes);
    EXPECT_EQ(base64_decode(std::string("YQ..")), "a");
}

TEST(Base64Test, DecodesWithMissingOrInnerPadding) {
    EXPECT_EQ(base64_decode(std::string("YQ")), "a");
    EXPECT_EQ(base64_decode(std::string("YWI")), "ab");
    EXPECT_EQ(base64_decode(std::string("YQ=")), "a");
    EXPECT_EQ(base64_decode(std::string("QUI")), "AB");
    // Padding closes a group, not the input: QQ== gives A, then QUJD gives ABC.
    EXPECT_EQ(base64_decode(std::string("QQ==QUJD")), "AABC");
    // After padding in the third place the group ends, whatever follows in it.
    EXPECT_EQ(base64_decode(std::string("YQ=!")), "a");
    // Unused low bits of a short group are ignored.
    EXPECT_EQ(base64_decode(std::string("YR==")), "a");
    EXPECT_EQ(base64_decode(std::string_view("YWJj")), "abc");
}

TEST(Base64Test, RejectsEverythingElseWithOneMessage) {
    // One character carries 6 bits, too few for a byte, whether alone or left over after a full
    // group.
    expectInvalid("Y");
    expectInvalid("YWJjZ");
    expectInvalid("YW Jj");
    // A group needs two real characters, so padding in its first or second place is refused.
    expectInvalid("=YWJ");
    expectInvalid("Y=Jj");
    // The brace follows z directly in ASCII, and 0x80 is negative where char is signed, so both
    // probe the edges of a table lookup.
    expectInvalid("YW{j");
    expectInvalid("YW\x80j");
    expectInvalid(std::string("YW\0j", 4));
}

TEST(Base64Test, LineFeedsOnlyGoOnRequest) {
    expectInvalid("YW\nJj");
    EXPECT_EQ(base64_decode(std::string("YW\nJj"), true), "abc");
    expectInvalid("YW\r\nJj");
    // Only the line feed is removed; the carriage return stays and is refused.
    expectInvalid("YW\r\nJj", true);
    EXPECT_EQ(base64_decode(std::string(""), false), "");
    EXPECT_EQ(base64_decode(std::string(""), true), "");
    EXPECT_EQ(base64_decode(std::string("\n\n"), true), "");
}

TEST(Base64Test, PemAndMimeLineBreaks) {
    // 48 bytes make exactly 64 characters, one full PEM line. One more byte starts a second line
    // of 4 characters.
    const std::string forty8(48, 'x');
    const std::string pem48 = base64_encode_pem(forty8);
    EXPECT_EQ(pem48.size(), 64u);
    EXPECT_EQ(pem48.find('\n'), std::string::npos);

    const std::string pem49 = base64_encode_pem(forty8 + "y");
    ASSERT_EQ(pem49.size(), 64u + 1u + 4u);
    EXPECT_EQ(pem49.find('\n'), 64u);
    EXPECT_EQ(pem49.rfind('\n'), 64u) << "exactly one line feed";

    const std::string mime57 = base64_encode_mime(std::string(57, 'z'));
    EXPECT_EQ(mime57.size(), 76u) << "76 characters: no line feed at the end";
    const std::string mime58 = base64_encode_mime(std::string(58, 'z'));
    EXPECT_EQ(mime58.find('\n'), 76u);

    // 96 bytes give 128 characters: one line feed between two full lines, none at the end.
    const std::string pem96 = base64_encode_pem(std::string_view(std::string(96, 'q')));
    EXPECT_EQ(pem96.size(), 129u);
    EXPECT_EQ(pem96[64], '\n');
    EXPECT_NE(pem96.back(), '\n');
    // Each line after the first holds 64 characters too.
    const std::string pem200 = base64_encode_pem(std::string(200, 'p'));
    // 200 bytes make 268 characters. Each full line takes 65 places with its line feed, so the
    // breaks fall at 64, 129 and 194.
    EXPECT_EQ(pem200[64], '\n');
    EXPECT_EQ(pem200[129], '\n');
    EXPECT_EQ(pem200[194], '\n');
    EXPECT_EQ(base64_decode(pem200, true), std::string(200, 'p'));
    EXPECT_EQ(base64_encode_pem(std::string()), "");
    EXPECT_EQ(base64_encode_mime(std::string()), "");
}

TEST(Base64Test, RoundTripsEveryByte) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    // Lengths in steps of 17 leave remainders 0, 2 and 1 by three in turn, so each padding case
    // comes up.
    for (std::size_t length = 0; length <= bytes.size(); length += 17) {
        const std::string slice = bytes.substr(0, length);
        EXPECT_EQ(base64_decode(base64_encode(slice)), slice);
        EXPECT_EQ(base64_decode(base64_encode(slice, true)), slice);
        EXPECT_EQ(base64_decode(base64_encode_mime(slice), true), slice);
    }
}
