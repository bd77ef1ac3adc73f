/*
 * Turns zxcvbn's entropy estimate for a password into a level, a hint and the text shown for both.
 * EstimateStrength converts the bits to log10 of the guesses, grades them with LevelFor and, for
 * weak results only, walks the matched patterns to choose a hint. DescribeStrength then joins the
 * translated word and the hint's sentence. Nothing is kept between calls.
 */
#include "base/PasswordStrength.h"

#include "base/Secrets.h"
#include "base/Text.h"

#include <wx/intl.h>

#include <zxcvbn.h>

#include <cmath>
#include <memory>

namespace zel {
namespace {

struct MatchListFree {
    void operator()(ZxcMatch_t* info) const { ZxcvbnFreeInfo(info); }
};

// zxcvbn's score limits, in log10 of the guesses.
StrengthLevel LevelFor(double log10Guesses)
{
    // Each limit belongs to the level above it: exactly 6 is already Fair.
    if (log10Guesses < 3)
        return StrengthLevel::VeryWeak;
    if (log10Guesses < 6)
        return StrengthLevel::Weak;
    if (log10Guesses < 8)
        return StrengthLevel::Fair;
    if (log10Guesses < 10)
        return StrengthLevel::Strong;
    return StrengthLevel::VeryStrong;
}

WeaknessHint HintFor(int type)
{
    // MULTIPLE_MATCH is a flag added to the base type, so it is tested before the switch, whose
    // plain values would not match a type that carries it.
    if (type & MULTIPLE_MATCH)
        return WeaknessHint::Repeat;
    switch (type) {
    case DICTIONARY_MATCH:
    case DICT_LEET_MATCH:
    case USER_MATCH:
    case USER_LEET_MATCH: return WeaknessHint::CommonWord;
    case REPEATS_MATCH: return WeaknessHint::Repeat;
    case SEQUENCE_MATCH: return WeaknessHint::Sequence;
    case SPATIAL_MATCH: return WeaknessHint::KeyboardPattern;
    case DATE_MATCH:
    case YEAR_MATCH: return WeaknessHint::Date;
    // Brute-force stretches land here, as they follow no pattern worth naming.
    default: return WeaknessHint::None;
    }
}

} // namespace

PasswordStrength EstimateStrength(const wxString& password)
{
    PasswordStrength result;
    // An empty password keeps the defaults: very weak, zero guesses and no hint.
    if (password.empty())
        return result;
    const SecretString utf8(ToUtf8(password));
    ZxcMatch_t* raw = nullptr;
    const double bits = ZxcvbnMatch(utf8.value.c_str(), nullptr, &raw);
    // The match list is allocated by zxcvbn; owning it from here on frees it on the early return
    // too.
    const std::unique_ptr<ZxcMatch_t, MatchListFree> matches(raw);
    // Bits are log2 of the guesses: 20 bits give 20 × 0.301 = 6.02, which is Fair.
    result.log10Guesses = bits * std::log10(2.0);
    result.level = LevelFor(result.log10Guesses);
    if (!result.Weak())
        return result;
    // The pattern that covers most of the password says most about it.
    int covered = 0;
    for (const ZxcMatch_t* m = matches.get(); m; m = m->Next) {
        const WeaknessHint hint = HintFor(m->Type);
        // Strictly greater, so of two equally long patterns the earlier one gives the hint.
        if (hint != WeaknessHint::None && m->Length > covered) {
            covered = m->Length;
            result.hint = hint;
        }
    }
    // Weak, yet no known pattern was found.
    if (result.hint == WeaknessHint::None)
        result.hint = WeaknessHint::TooShort;
    return result;
}

wxString StrengthWord(StrengthLevel level)
{
    switch (level) {
    case StrengthLevel::VeryWeak: return _("very weak");
    case StrengthLevel::Weak: return _("weak");
    case StrengthLevel::Fair: return _("fair");
    case StrengthLevel::Strong: return _("strong");
    case StrengthLevel::VeryStrong: return _("very strong");
    }
    return wxString();
}

wxString WeaknessHintText(WeaknessHint hint)
{
    switch (hint) {
    case WeaknessHint::None: return wxString();
    case WeaknessHint::TooShort: return _("Short passwords are easy to guess.");
    case WeaknessHint::CommonWord: return _("Common words and names are easy to guess.");
    case WeaknessHint::Sequence: return _("Sequences like abc or 1234 are easy to guess.");
    case WeaknessHint::Repeat: return _("Repeats are easy to guess.");
    case WeaknessHint::Date: return _("Dates and years are easy to guess.");
    case WeaknessHint::KeyboardPattern: return _("Rows of neighbouring keys are easy to guess.");
    }
    return wxString();
}

wxString DescribeStrength(const PasswordStrength& strength)
{
    wxString text = wxString::Format(_("Strength: %s."), StrengthWord(strength.level));
    if (strength.hint != WeaknessHint::None)
        text += " " + WeaknessHintText(strength.hint);
    return text;
}

} // namespace zel
