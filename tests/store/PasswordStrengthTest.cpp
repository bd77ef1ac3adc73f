// The strength estimate and the passphrase generator, with the password rules
// that a generated passphrase must pass.
#include "base/Passphrase.h"
#include "base/PasswordStrength.h"
#include "base/Secrets.h"
#include "store/StateStore.h"

#include <gtest/gtest.h>
#include <wx/arrstr.h>

#include <set>
#include <string>

namespace zel {
namespace {

// The level comes from the estimated number of guesses and the hint from the pattern found. That
// is why "Passw0rd1" rates no better than "password", while four plain words reach the top level.
TEST(PasswordStrengthTest, LevelsAndHintsFollowTheGuessesNotTheCharacterClasses)
{
    struct Case {
        const char* password;
        StrengthLevel level;
        WeaknessHint hint;
    };
    const Case cases[] = {
        {"", StrengthLevel::VeryWeak, WeaknessHint::None},
        {"password", StrengthLevel::VeryWeak, WeaknessHint::CommonWord},
        // Digits and capitals do not help a common word.
        {"Passw0rd1", StrengthLevel::VeryWeak, WeaknessHint::CommonWord},
        {"abcdefgh", StrengthLevel::VeryWeak, WeaknessHint::Sequence},
        {"aaaaaaaa", StrengthLevel::VeryWeak, WeaknessHint::Repeat},
        {"12031998", StrengthLevel::Weak, WeaknessHint::Date},
        {"zxcvbnm,./", StrengthLevel::Weak, WeaknessHint::KeyboardPattern},
        {"x7#", StrengthLevel::Weak, WeaknessHint::TooShort},
        {"correct horse battery staple", StrengthLevel::VeryStrong, WeaknessHint::None},
        {"kX9#mQ2$vL7pR4", StrengthLevel::VeryStrong, WeaknessHint::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        const PasswordStrength s = EstimateStrength(wxString::FromUTF8(c.password));
        EXPECT_EQ(s.level, c.level) << s.log10Guesses;
        EXPECT_EQ(s.hint, c.hint);
        // Weak() takes in the two lowest levels; from fair upwards it is false.
        EXPECT_EQ(s.Weak(), c.level <= StrengthLevel::Weak);
    }
}

TEST(PasswordStrengthTest, TheWordsAndTheDescriptionAreSentences)
{
    const wxString words[] = {"very weak", "weak", "fair", "strong", "very strong"};
    // The words follow the order of the enum values. A new level needs its word added here, or the
    // loop would read past the array.
    for (int i = 0; i < kStrengthSteps; ++i)
        EXPECT_EQ(StrengthWord(static_cast<StrengthLevel>(i)), words[i]);
    // A hint adds a second sentence; without one the description ends after the level.
    EXPECT_EQ(DescribeStrength(EstimateStrength("password")),
              "Strength: very weak. Common words and names are easy to guess.");
    EXPECT_EQ(DescribeStrength(EstimateStrength("correct horse battery staple")), "Strength: very strong.");
    // Text beyond ASCII is estimated, not refused.
    EXPECT_FALSE(EstimateStrength(wxString::FromUTF8("\xc3\xa9t\xc3\xa9 \xc3\xa0 la plage du nord-ouest")).Weak());
}

TEST(PassphraseTest, SixWordsFromTheListThatTheRulesAcceptAndThatDiffer)
{
    ASSERT_TRUE(EnsureCrypto());
    // 7776 is six to the fifth power. Each word drawn evenly is worth about 12.9 bits, so six
    // words come to about 77.
    ASSERT_EQ(PassphraseWordCount(), 7776u);
    // The first and last entries show that the list is complete at both ends.
    EXPECT_EQ(PassphraseWord(0), "abacus");
    EXPECT_EQ(PassphraseWord(7775), "zoom");
    std::set<std::string> list;
    for (size_t i = 0; i < PassphraseWordCount(); ++i)
        list.insert(std::string(PassphraseWord(i)));
    EXPECT_EQ(list.size(), 7776u);   // no word twice: each one counts fully

    std::set<wxString> seen;
    std::set<std::string> wordsSeen;
    for (int round = 0; round < 50; ++round) {
        const wxString phrase = GeneratePassphrase();
        // The '\0' turns off wxSplit's escape character. A doubled or trailing space would give an
        // empty word and so a wrong count.
        const wxArrayString words = wxSplit(phrase, ' ', '\0');
        ASSERT_EQ(words.size(), kPassphraseWords) << phrase;
        for (const wxString& w : words) {
            EXPECT_EQ(list.count(w.ToStdString()), 1u) << w;
            wordsSeen.insert(w.ToStdString());
        }
        // The phrase is given as both password and repetition, so only the rules for the password
        // and its hint can object.
        EXPECT_EQ(CheckNewPassword(phrase, phrase, "hint"), NewPasswordProblem::None);
        EXPECT_FALSE(EstimateStrength(phrase).Weak()) << phrase;
        seen.insert(phrase);
    }
    // With 7776 to the sixth possible phrases, a repeat among fifty means the generator is not
    // drawing at random.
    EXPECT_EQ(seen.size(), 50u);
    // 300 draws from 7,776 words: a generator stuck on a few words shows here.
    EXPECT_GT(wordsSeen.size(), 250u);
}

} // namespace
} // namespace zel
