// The catalogue as the programs load it: the language from the environment,
// whole sentences with their numbered placeholders filled in the order the
// translation puts them, and the English texts under the C locale.
#include "base/Failure.h"
#include "base/Progress.h"
#include "base/Translations.h"

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/translation.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace zel {
namespace {

// Sets the language variables for one case and restores none: each case sets all of them.
void SetLanguage(const char* language, const char* lang)
{
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
        ::unsetenv(name);
    if (language)
        ::setenv("LANGUAGE", language, 1);
    ::setenv("LANG", lang, 1);
}

TEST(Translations, TheEnvironmentPicksTheLanguageAndTheSentencesKeepTheirPlaceholders)
{
    const wxInitializer toolkit;
    ASSERT_TRUE(toolkit.IsOk());
    struct Case {
        const char* language;
        const char* lang;
        const char* loaded;
        const char* open;       // Failure(Open, "/x/a.txt", ENOENT) without its errno text
        const char* amount;     // the progress amount of 1000 of 2000 bytes
    };
    const Case cases[] = {
        {"de", "de_DE.UTF-8", "de", "'/x/a.txt' konnte nicht geöffnet werden: ", "1.00 kB von 2.00 kB"},
        {nullptr, "de_DE.UTF-8", "de", "'/x/a.txt' konnte nicht geöffnet werden: ", "1.00 kB von 2.00 kB"},
        {"de", "C", "", "Could not open '/x/a.txt': ", "1.00 kB of 2.00 kB"},
        {"xx", "C.UTF-8", "", "Could not open '/x/a.txt': ", "1.00 kB of 2.00 kB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + c.lang);
        SetLanguage(c.language, c.lang);
        const Translations translations(ExecutableFolder(), false);
        EXPECT_EQ(translations.Language(), wxString(c.loaded));
        const wxString open = Failure(Action::Open, "/x/a.txt", ENOENT).Describe();
        EXPECT_TRUE(open.StartsWith(wxString::FromUTF8(c.open))) << open;
        EXPECT_TRUE(open.EndsWith(ErrnoText(ENOENT) + ".")) << open;
        ProgressClock clock;
        EXPECT_EQ(clock.Figures(1000, 2000, ProgressClock::Clock::now()).amount, c.amount);
    }
}

// As with gettext, LANGUAGE is a list of wishes, most wanted first, that
// wins over the locale unless that is the plain C locale.
TEST(Translations, LanguageWinsOverTheLocaleAndTheFirstLanguageWithACatalogueIsTaken)
{
    const wxInitializer toolkit;
    ASSERT_TRUE(toolkit.IsOk());
    const struct {
        const char* language;
        const char* lang;
        const char* loaded;
    } cases[] = {
        {"fr", "de_DE.UTF-8", "fr"},
        {"de", "fr_FR.UTF-8", "de"},
        {"xx:es:de", "ru_RU.UTF-8", "es"},
        {"ru_RU", "es_ES.UTF-8", "ru"},
        {"xx", "fr_FR.UTF-8", "fr"},
        {"fr", "POSIX", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.lang);
        SetLanguage(c.language, c.lang);
        const Translations translations(ExecutableFolder(), false);
        EXPECT_EQ(translations.Language(), wxString(c.loaded));
    }
}

// Numbered placeholders take their arguments by number, whatever the order
// a translation writes them in.
TEST(Translations, NumberedPlaceholdersMayChangeTheirOrder)
{
    EXPECT_EQ(wxString::Format("%2$s, then %1$s (%3$zu)", "first", "second", size_t{3}), "second, then first (3)");
    EXPECT_EQ(wxString::Format(wxPLURAL("%1$s holds %2$zu entry", "%1$s holds %2$zu entries", 2), "A", size_t{2}),
              "A holds 2 entries");
}

} // namespace
} // namespace zel
