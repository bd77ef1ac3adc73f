/*
 * Pins down the scrambling codec that stored text goes through, first as bytes and then as text.
 * The byte tests check the alphabet, compare encodings with vectors computed elsewhere, and fix
 * the rules for padding and for where decoding stops. The text tests build on these: text becomes
 * UTF-8, is encoded, and must come back the same even in the C locale. Together they guard files
 * already on disk, since encoder and decoder could change in step and still pass a round trip.
 */
#include "base/Text.h"
#include "store/ScrambleCodec.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace {

using zel::DecodeBytes;
using zel::DecodeText;
using zel::EncodeBytes;
using zel::EncodeText;

// The length is passed along with the pointer, so zero bytes are encoded like any others.
std::string Enc(const std::string& bytes)
{
    return EncodeBytes(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

// The fixture writes "-" for an empty value, because fields split at white space cannot be empty.
// Otherwise two digits make one byte: "c3a4" gives C3 A4. A single digit left at the end is
// dropped.
std::string FromHex(const std::string& hex)
{
    if (hex == "-")
        return {};
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

TEST(ScrambleAlphabet, IsAPermutationOfTheSixtyFourAllowedCharacters)
{
    const std::string alphabet = zel::kScrambleAlphabet;
    ASSERT_EQ(alphabet.size(), 64u);
    std::string expected;
    for (char c = 'A'; c <= 'Z'; ++c) expected += c;
    for (char c = 'a'; c <= 'z'; ++c) expected += c;
    for (char c = '0'; c <= '9'; ++c) expected += c;
    expected += "+-";
    std::string sorted = alphabet, want = expected;
    std::sort(sorted.begin(), sorted.end());
    // Sorting removes the order from the comparison. With 64 characters on both sides, a repeated
    // one would push out another and show up here.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted, want);
}

// Encodings computed outside this code (tests/fixtures/make_engine_vectors.py):
// a changed alphabet or grouping breaks every stored file, so it must fail here.
TEST(ScrambleCodec, MatchesPinnedEncodings)
{
    std::ifstream in(zel::test::FixturesDir() + "/engine/vectors.txt");
    ASSERT_TRUE(in) << "missing fixture";
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, hex, encoded;
        fields >> kind >> hex >> encoded;
        // Lines of other kinds in the shared fixture are passed over.
        if (kind != "encode")
            continue;
        ++seen;
        const std::string utf8 = FromHex(hex);
        const std::string want = encoded == "-" ? "" : encoded;
        const wxString text = wxString::FromUTF8(utf8.data(), utf8.size());
        EXPECT_EQ(Enc(utf8), want) << "bytes " << hex;
        EXPECT_EQ(EncodeText(text), wxString(want)) << "text " << hex;
        EXPECT_EQ(DecodeText(wxString(want)), text) << "text " << hex;
    }
    // Without a minimum, a fixture with no matching lines would pass without checking anything.
    EXPECT_GE(seen, 5);
}

TEST(ScrambleCodec, TailsArePaddedToFourCharacters)
{
    struct Case { std::string bytes; size_t length; size_t pads; };
    // Every started group of three bytes gives four characters: four bytes need two groups, so
    // eight characters, the last two of them padding.
    const Case cases[] = {
        {"", 0, 0}, {"\x01", 4, 2}, {"\x01\x02", 4, 1}, {"\x01\x02\x03", 4, 0},
        {"\xff\xfe\xfd\xfc", 8, 2}, {std::string(5, '\0'), 8, 1},
    };
    for (const Case& c : cases) {
        const std::string e = Enc(c.bytes);
        EXPECT_EQ(e.size(), c.length) << e;
        EXPECT_EQ(static_cast<size_t>(std::count(e.begin(), e.end(), '=')), c.pads) << e;
        // The first "=" has to stand exactly `pads` characters from the end, so padding can appear
        // nowhere else: for eight characters with two pads, at index 6.
        EXPECT_EQ(e.find('='), c.pads ? e.size() - c.pads : std::string::npos) << e;
        EXPECT_EQ(DecodeBytes(e), c.bytes);
    }
}

TEST(ScrambleCodec, RoundTripsEveryLengthAndByteValue)
{
    // The fixed seed repeats the same bytes on each run, so a failure can be reproduced. Lengths 0
    // to 69 cover all three remainders of a group many times.
    std::mt19937 rng(7);
    for (uint32_t n = 0; n < 70; ++n) {
        std::string bytes(n, '\0');
        for (char& b : bytes)
            b = static_cast<char>(rng());
        const std::string e = Enc(bytes);
        EXPECT_EQ(e.size() % 4, 0u);
        EXPECT_EQ(e.find_first_not_of(std::string(zel::kScrambleAlphabet) + "="), std::string::npos);
        EXPECT_EQ(DecodeBytes(e), bytes) << "length " << n;
    }
}

TEST(ScrambleCodec, DecodingStopsAtPaddingOrForeignCharacterAndKeepsTails)
{
    // Each character carries six bits. After a whole group, one more character gives 6 bits and no
    // byte, two give 12 bits and one byte, three give 18 bits and two bytes; the bits left over
    // are dropped.
    const std::string six = Enc("abcdef");   // two whole groups, no padding
    const std::string abc = Enc("abc");
    ASSERT_EQ(six.size(), 8u);
    struct Case { std::string input; std::string bytes; };
    const Case cases[] = {
        {six, "abcdef"},
        {six + "=" + abc, "abcdef"},          // valid characters after "=" are ignored
        {six.substr(0, 4) + "=" + six.substr(4), "abc"},
        {six.substr(0, 4) + " " + six.substr(4), "abc"},   // space stops the walk
        {six.substr(0, 4) + "." + six.substr(4), "abc"},
        {six.substr(0, 4) + "/" + six.substr(4), "abc"},   // standard Base64 only
        {six.substr(0, 5), "abc"},            // one-character tail gives nothing
        {six.substr(0, 6), "abcd"},           // two characters give one byte
        {six.substr(0, 7), "abcde"},          // three characters give two bytes
        {six.substr(0, 7) + "\xC3\xA4", "abcde"},
        {"", ""},
        {"=" + six, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeBytes(c.input), c.bytes) << "input '" << c.input << "'";
}

// Runs with LANG=C and LC_ALL=C (see CMakeLists.txt): the text forms must not
// go through the C library's multibyte conversion.
TEST(ScrambleText, NonAsciiSurvivesInTheCLocale)
{
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const wxString texts[] = {
        wxString::FromUTF8("p\xC3\xA4ssw\xC3\xB6rd"),
        wxString::FromUTF8("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"),
        wxString::FromUTF8("\xF0\x9F\x94\x91 key"),
        wxString::FromUTF8("\xC3\x89t\xC3\xA9 \xE2\x82\xAC 12/14/26"),
        wxString("plain ascii"),
    };
    for (const wxString& t : texts) {
        const wxString once = EncodeText(t);
        ASSERT_FALSE(once.empty());
        EXPECT_TRUE(once.IsAscii());
        EXPECT_EQ(DecodeText(once), t);
        EXPECT_EQ(DecodeText(DecodeText(EncodeText(once))), t);   // the double form of stored passwords
    }
    EXPECT_EQ(zel::ToUtf8(texts[0]), std::string("p\xC3\xA4ssw\xC3\xB6rd"));
}

TEST(ScrambleText, ZerosAndInvalidBytesAreHandled)
{
    // Text is taken up to its first zero character.
    wxString withZero("ab");
    // The zero is added as a character of its own, since a plain C string would end there.
    withZero += wxUniChar(0);
    withZero += "cd";
    EXPECT_EQ(EncodeText(withZero), EncodeText("ab"));
    // Decoded bytes stop at a zero byte; an invalid sequence becomes U+FFFD.
    EXPECT_EQ(DecodeText(wxString(Enc(std::string("ab\0cd", 5)))), wxString("ab"));
    // The literal is split after \xFF because the "a" would otherwise be read as another hex
    // digit. The lone C3 at the end lacks its second byte, so it is replaced too.
    const wxString replaced = DecodeText(wxString(Enc("\xFF" "a\xC3")));
    EXPECT_EQ(replaced, wxString(wxUniChar(0xFFFD)) + "a" + wxUniChar(0xFFFD));
    // A non-ASCII character in encoded text ends the walk like any foreign one.
    EXPECT_EQ(DecodeText(wxString(Enc("abc")) + wxString::FromUTF8("\xC3\xA4") + wxString(Enc("def"))),
              wxString("abc"));
}

TEST(ScrambleText, Utf16UnitsSplitCharactersBeyondTheBasicPlane)
{
    // The key sign is U+1F511. Less 0x10000 that is 0xF511: the upper ten bits, 0x3D, give D83D,
    // and the lower ten, 0x111, give DD11.
    const std::u16string units = zel::ToUtf16(wxString::FromUTF8("a\xF0\x9F\x94\x91"));
    EXPECT_EQ(units, (std::u16string{u'a', char16_t(0xD83D), char16_t(0xDD11)}));
}

} // namespace
