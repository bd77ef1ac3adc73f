// The ASCII armor: the strict streaming reader and the writer.
#include "engine/age/Armor.h"

#include "AgeTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

namespace age = zel::age;
using namespace zel::test;

struct ArmorCase {
    const char* name;
    std::string text;
    // True only where each Feed and the closing Finish must both succeed. A refusal at either
    // stage satisfies a false.
    bool ok;
};

TEST(AgeArmor, DecodesOnlyStrictArmor)
{
    const std::string data = RandomBytes(200, 5);   // 4 full lines and a padded one
    const std::string good = ArmorText(data);
    // Each call edits a fresh copy of the canonical text, so a case carries just its own defect.
    // With n = 0 the call inserts, and with an empty string it deletes.
    auto edit = [&](size_t at, size_t n, const std::string& with) {
        std::string t = good;
        return t.replace(at, n, with);
    };
    // Offset of the first body character. One back is the newline of the begin line, and 64 on is
    // the newline of the first full body line; the edits below depend on both.
    const size_t firstLine = good.find('\n') + 1;
    const size_t endLine = good.find("-----END");
    const std::string exact48 = RandomBytes(48 * 3, 6);   // the last line is a full one
    const ArmorCase cases[] = {
        {"canonical", good, true},
        {"CRLF", ArmorText(data, "\r\n"), true},
        {"white space around", " \n\t\r\n" + good + "\n \n", true},
        {"no newline at the end", good.substr(0, good.size() - 1), true},
        {"last line full", ArmorText(exact48), true},
        {"one padded line", ArmorText("ab"), true},
        {"lone CR", edit(firstLine + 64, 1, "\r"), false},
        {"text after the end", good + "x", false},
        {"second block", good + good, false},
        {"text before the begin", "x" + good, false},
        {"lower-case label", edit(0, 5 + 5, "-----begin"), false},
        {"space after the begin line", edit(firstLine - 1, 0, " "), false},
        {"short middle line", edit(firstLine + 60, 4, ""), false},
        {"long middle line", edit(firstLine + 64, 0, "A"), false},
        {"empty line", edit(firstLine, 0, "\n"), false},
        {"no body", std::string(age::kArmorBegin) + "\n" + std::string(age::kArmorEnd) + "\n", false},
        {"no end line", good.substr(0, endLine), false},
        {"end line cut", good.substr(0, endLine + 10), false},
        {"padding in the middle", edit(firstLine + 10, 1, "="), false},
        {"stray bits before padding", [&] {
             std::string t = good;
             const size_t pad = t.find('=');
             // The 8 bytes on the last line end in a two-byte group, so the character before the
             // single '=' holds 4 data bits and two zero bits. Stepping to the next character sets
             // the lowest one: 'A' (0) becomes 'B' (1), '4' (56) becomes '5' (57). The result is
             // still in the alphabet, so only the leftover bits are wrong.
             t[pad - 1] = t[pad - 1] == 'A' ? 'B' : static_cast<char>(t[pad - 1] + 1);
             return t;
         }(), false},
        {"missing padding", [&] {
             std::string t = good;
             const size_t pad = t.find('=');
             // Cuts up to the newline, leaving 11 characters where 12 stood, which is not a
             // multiple of four.
             return t.erase(pad, t.find('\n', pad) - pad);
         }(), false},
        {"three padding characters", [&] {
             std::string t = ArmorText("a");   // "YQ=="
             // A lone 'Y' carries 6 bits, too few for one byte.
             return t.replace(t.find("YQ=="), 4, "Y===");
         }(), false},
        {"unpadded line of odd length", edit(endLine - 1, 0, "A"), false},
        {"unknown character", edit(firstLine + 3, 1, "*"), false},
        {"URL-safe alphabet", edit(firstLine + 3, 1, "-"), false},
    };
    for (const ArmorCase& c : cases) {
        // The last step exceeds the text, so everything arrives in one call.
        for (size_t step : {size_t{1}, size_t{7}, c.text.size() + 1}) {   // any split of the input
            age::ArmorDecoder dec;
            std::string out;
            bool fed = true;
            for (size_t i = 0; i < c.text.size() && fed; i += step)
                fed = dec.Feed(Bytes(c.text) + i, std::min(step, c.text.size() - i), out);
            // Feeding stops at the first refusal, and && then skips Finish.
            EXPECT_EQ(fed && dec.Finish(), c.ok) << c.name << ", pieces of " << step;
        }
    }
    // The table checks acceptance alone; here the decoded bytes are compared too.
    age::ArmorDecoder dec;
    std::string out;
    ASSERT_TRUE(dec.Feed(Bytes(good), good.size(), out) && dec.Finish());
    EXPECT_EQ(out, data);
}

TEST(AgeArmor, WriterFramesLinesAsAgeDoes)
{
    // Spelled out rather than taken from the header's constants, so a change to those would fail
    // here.
    const std::string begin = "-----BEGIN AGE ENCRYPTED FILE-----\n";
    const std::string end = "-----END AGE ENCRYPTED FILE-----\n";
    auto armor = [](const std::string& data) {
        age::ArmorEncoder enc;
        std::string out;
        enc.Feed(Bytes(data), data.size(), out);
        enc.Finish(out);
        return out;
    };
    EXPECT_EQ(armor("ab"), begin + "YWI=\n" + end);
    EXPECT_EQ(armor("abc"), begin + "YWJj\n" + end);
    // 48 bytes fill a line exactly: no short or empty line follows it.
    const std::string line48(48, '\xff');
    // 48 bytes of 0xff are 384 one bits, or 64 groups of value 63, each written as '/'.
    EXPECT_EQ(armor(line48), begin + std::string(64, '/') + "\n" + end);
    EXPECT_EQ(armor(line48 + "a"), begin + std::string(64, '/') + "\nYQ==\n" + end);
}

TEST(AgeArmor, WriterOutputIsTheSameInAnyPiecesAndReadsBack)
{
    // Sizes sit on both sides of the 3-byte group and the 48-byte line, then run to many lines.
    for (size_t size : {1, 2, 3, 47, 48, 49, 96, 97, 1000, 65536 + 17}) {
        const std::string data = RandomBytes(size, static_cast<unsigned>(size));
        const std::string expected = ArmorText(data);
        for (size_t step : {size_t{1}, size_t{5}, size_t{48}, size_t{100}, size}) {
            age::ArmorEncoder enc;
            std::string out;
            for (size_t i = 0; i < size; i += step) {
                const size_t before = out.size();
                // A piece that completes no line must add nothing: with steps of 5, output may
                // wait until 48 bytes are in.
                enc.Feed(Bytes(data) + i, std::min(step, size - i), out);
                // Only whole lines are handed out before the end.
                EXPECT_TRUE(out.size() == before || out.back() == '\n') << size << "/" << step;
            }
            enc.Finish(out);
            ASSERT_EQ(out, expected) << size << " bytes in pieces of " << step;
        }
        age::ArmorDecoder dec;
        std::string back;
        ASSERT_TRUE(dec.Feed(Bytes(expected), expected.size(), back) && dec.Finish()) << size;
        // Comparing inside EXPECT_TRUE keeps up to 64 KiB of binary out of a failure message.
        EXPECT_TRUE(back == data) << size;
    }
}

} // namespace
