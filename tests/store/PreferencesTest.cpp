// The preferences file: what is set comes back, a missing file means
// defaults, and a damaged or oversized file is refused, never read whole.
#include "store/Preferences.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

} // namespace
