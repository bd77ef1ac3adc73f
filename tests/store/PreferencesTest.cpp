// The preferences file: what is set comes back, a missing file means
// defaults, a hand-edited file is read as meant, and whatever cannot be read
// (oversized, a link, a FIFO, a folder, no permission, a value that is
// neither on nor off) leaves the strong setting unknown, never off.
#include "store/Preferences.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace zel::test;

TEST(Preferences, ValuesRoundTripInAFileOnlyTheOwnerCanRead)
{
    TempDir dir;
    const wxString path = zel::Preferences::PathIn(Wx(dir.path()));
    zel::Preferences prefs(path);
    ASSERT_FALSE(prefs.Load());   // no file yet: defaults
    EXPECT_TRUE(prefs.GetBool(zel::kPrefStrongFormat, true));
    EXPECT_FALSE(prefs.GetBool(zel::kPrefStrongFormat, false));

    prefs.SetBool(zel::kPrefStrongFormat, true);
    prefs.Set(zel::kPrefLastFolder, wxString::FromUTF8("/home/u/Документы=new\nline"));
    ASSERT_FALSE(prefs.Save());

    zel::Preferences again(path);
    ASSERT_FALSE(again.Load());
    EXPECT_TRUE(again.GetBool(zel::kPrefStrongFormat, false));
    EXPECT_EQ(again.Get(zel::kPrefLastFolder), wxString::FromUTF8("/home/u/Документы=new line"));
    struct stat st;
    ASSERT_EQ(::stat((dir.path() / "preferences").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Preferences, AnOversizedFileIsRefusedAndLeftAlone)
{
    TempDir dir;
    const std::string big(zel::Preferences::kMaxBytes + 1, 'x');
    WriteAll(dir.path() / "preferences", big);
    zel::Preferences prefs(zel::Preferences::PathIn(Wx(dir.path())));
    const zel::Failure f = prefs.Load();
    EXPECT_TRUE(f);
    EXPECT_EQ(f.what, zel::Action::Read);
    EXPECT_EQ(prefs.Get(zel::kPrefLastFolder, "fallback"), "fallback");
    EXPECT_EQ(ReadAll(dir.path() / "preferences"), big);
}

TEST(Preferences, AHandEditedFileIsReadAsMeant)
{
    struct Case {
        const char* bytes;
        zel::Preferences::Switch strong;
        const char* lastFolder;   // nullptr: not set
    };
    using S = zel::Preferences::Switch;
    const Case cases[] = {
        {"strong-format=1\n", S::On, nullptr},
        {"strong-format=1\r\n", S::On, nullptr},
        {"strong-format=1\r", S::On, nullptr},
        {"strong-format=1", S::On, nullptr},
        {"  strong-format =  1  \r\n", S::On, nullptr},
        {"\tstrong-format\t=\ttrue\n", S::On, nullptr},
        {"strong-format=Yes\r\nlast-folder=/home/u/a b\r\n", S::On, "/home/u/a b"},
        {"\xEF\xBB\xBFstrong-format=TRUE\n", S::On, nullptr},
        {"strong-format=0\r\n", S::Off, nullptr},
        {"strong-format = false\n", S::Off, nullptr},
        {"strong-format=NO\n", S::Off, nullptr},
        {"last-folder = /x=y\r\n", S::Missing, "/x=y"},
        {"", S::Missing, nullptr},
        {"\n\r\n# strong-format\n=1\n", S::Missing, nullptr},
        {"strong-format=\n", S::Unknown, nullptr},
        {"strong-format=2\n", S::Unknown, nullptr},
        {"strong-format=on please\n", S::Unknown, nullptr},
        {"strong-format=1\nstrong-format=maybe\n", S::Unknown, nullptr},   // the last line counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        zel::Preferences prefs("unused");
        prefs.Parse(c.bytes);
        EXPECT_EQ(prefs.GetSwitch(zel::kPrefStrongFormat), c.strong);
        EXPECT_EQ(prefs.Get(zel::kPrefLastFolder, "unset"), c.lastFolder ? c.lastFolder : "unset");

        // The same from disk, as the program reads its setting.
        TempDir dir;
        WriteAll(dir.path() / "preferences", c.bytes);
        const zel::StrongSettingRead read = zel::ReadStrongSetting(zel::Preferences::PathIn(Wx(dir.path())));
        const zel::StrongSetting expected = c.strong == S::On        ? zel::StrongSetting::On
                                            : c.strong == S::Unknown ? zel::StrongSetting::Unknown
                                                                     : zel::StrongSetting::Off;
        EXPECT_EQ(read.setting, expected);
        EXPECT_EQ(static_cast<bool>(read.failure), c.strong == S::Unknown);
    }
}

TEST(Preferences, AFileThatCannotBeReadLeavesTheStrongSettingUnknown)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;   // puts something at the path
        const char* says;                             // part of the failure's text
    };
    const Case cases[] = {
        {"oversized",
         [](const fs::path& p) { WriteAll(p, "strong-format=1\n" + std::string(zel::Preferences::kMaxBytes, '#')); },
         "File too large"},
        {"link", [](const fs::path& p) {
             WriteAll(p.parent_path() / "elsewhere", "strong-format=1\n");
             fs::create_symlink("elsewhere", p);
         }, "is a symbolic link"},
        // Opening a FIFO for reading waits for a writer unless told not to:
        // this case hangs where the file is not opened as the state files are.
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "Could not read"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory"},
        {"no permission", [](const fs::path& p) {
             WriteAll(p, "strong-format=1\n");
             fs::permissions(p, fs::perms::none);
         }, "Permission denied"},
        {"value not understood", [](const fs::path& p) { WriteAll(p, "strong-format=enabled\n"); },
         "the value of 'strong-format' is neither on nor off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "no permission" && ::geteuid() == 0)
            continue;   // the superuser reads it anyway
        TempDir dir;
        const fs::path file = dir.path() / "preferences";
        c.make(file);
        const zel::StrongSettingRead read = zel::ReadStrongSetting(Wx(file));
        EXPECT_EQ(read.setting, zel::StrongSetting::Unknown);
        EXPECT_TRUE(read.failure.Describe().Contains(c.says)) << read.failure.Describe();
        EXPECT_TRUE(read.failure.Describe().Contains(Wx(file))) << read.failure.Describe();
    }
}

} // namespace
