// How hard a password is to guess, from zxcvbn's estimate of the guesses an
// attacker needs; counting character classes would call "Passw0rd!" strong.
// Advice only: the password rules (CheckNewPassword) stay what decides.
#pragma once

#include <wx/string.h>

namespace zel {

// Five steps, as zxcvbn's score 0..4.
enum class StrengthLevel { VeryWeak, Weak, Fair, Strong, VeryStrong };
constexpr int kStrengthSteps = 5;

// What makes a weak password easy to guess: the pattern that covers the
// largest part of it.
enum class WeaknessHint { None, TooShort, CommonWord, Sequence, Repeat, Date, KeyboardPattern };

struct PasswordStrength {
    StrengthLevel level = StrengthLevel::VeryWeak;
    double log10Guesses = 0;
    WeaknessHint hint = WeaknessHint::None;   // set only for weak passwords

    bool Weak() const { return level <= StrengthLevel::Weak; }
};

PasswordStrength EstimateStrength(const wxString& password);

// "very weak" ... "very strong".
wxString StrengthWord(StrengthLevel level);
// One sentence, or empty for WeaknessHint::None.
wxString WeaknessHintText(WeaknessHint hint);
// The word, and the hint after it when there is one: "Strength: weak. ..."
wxString DescribeStrength(const PasswordStrength& strength);

} // namespace zel
