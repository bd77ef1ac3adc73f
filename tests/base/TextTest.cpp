// File names as bytes: every name comes back exactly, valid UTF-8 or not.
#include "base/FileSystem.h"
#include "base/Text.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace zel::test;

TEST(NameBytes, EveryNameRoundTripsAndValidUtf8ReadsAsText)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool validUtf8;
        // Differs from validUtf8 in one row: F4 80 82 80 is valid UTF-8 for U+100080, yet must not
        // come back as that character.
        bool readsAsText;   // decodes to exactly the UTF-8 characters
    };
    const Case cases[] = {
        {"ascii", "report.txt", true, true},
        {"accents and CJK", "r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", true, true},
        {"beyond the BMP", "\xF0\x9F\x94\x92 lock", true, true},
        {"Latin-1 byte", "caf\xE9.txt", false, false},
        {"lone continuation", "a\x80z", false, false},
        {"truncated sequence", "ab\xE6\x97", false, false},
        {"overlong slash", "x\xC0\xAFy", false, false},
        {"encoded surrogate", "\xED\xA0\x80", false, false},
        // Valid UTF-8 of a character the mapping uses for escapes: kept as bytes.
        {"encoding of an escape character", "\xF4\x80\x82\x80", true, false},
        {"every byte", [] {
             std::string all;
             // Zero is left out because no POSIX file name can hold it. The counter is an int so
             // that it can reach 256; an unsigned char would wrap from 255 to 0 and never end the
             // loop.
             for (int b = 1; b < 256; ++b)
                 all += static_cast<char>(b);
             return all;
         }(),
         false, false},
    };
    for (const Case& c : cases) {
        const wxString name = zel::FromNameBytes(c.bytes);
        EXPECT_EQ(zel::ToNameBytes(name), c.bytes) << c.what;
        EXPECT_EQ(zel::IsValidUtf8(c.bytes), c.validUtf8) << c.what;
        // FromUTF8 gives an empty string for invalid input, so for those rows the unequal check
        // only shows that the name is not empty.
        if (c.readsAsText)
            EXPECT_EQ(name, wxString::FromUTF8(c.bytes.data(), c.bytes.size())) << c.what;
        else
            EXPECT_NE(name, wxString::FromUTF8(c.bytes.data(), c.bytes.size())) << c.what;
    }
    // Distinct byte names stay distinct names.
    EXPECT_NE(zel::FromNameBytes("caf\xE9"), zel::FromNameBytes("caf\xC3\xA9"));
}

TEST(NameBytes, AFileWhoseNameIsNotUtf8IsFoundThroughTheProgramsPaths)
{
    TempDir dir;
    // E9 opens a three-byte sequence but a space follows, and FF occurs nowhere in UTF-8.
    const std::string raw = "caf\xE9 \xFF.txt";
    // Created from the raw bytes, without the mapping, so a byte altered by FromFsPath would make
    // the lookups below miss the file.
    WriteAll(dir.path() / raw, "data");
    const wxString path = zel::FromFsPath(dir.path() / raw);
    EXPECT_TRUE(zel::IsRegularFile(path));
    EXPECT_EQ(zel::FileSize(path), 4);
    EXPECT_EQ(zel::ToFsPath(path), dir.path() / raw);
}

} // namespace
