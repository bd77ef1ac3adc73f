/*
 * Draws random words from a list embedded in the program, which is split into lines on first use
 * and then shared by all three public functions.
 */
#include "base/Passphrase.h"

#include "base/EffWordList.h"

#include <sodium.h>

#include <vector>

namespace zel {
namespace {

// The list split once into its lines.
const std::vector<std::string_view>& Words()
{
    // The views point into kEffWordList, so no word is copied; initialisation of a local static is
    // thread-safe.
    static const std::vector<std::string_view> words = [] {
        std::vector<std::string_view> list;
        std::string_view rest = kEffWordList;
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            const std::string_view word = rest.substr(0, end);
            if (!word.empty())
                list.push_back(word);
            // Without a final newline, find gives npos: the last word is taken whole and the loop
            // ends.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        return list;
    }();
    return words;
}

} // namespace

size_t PassphraseWordCount()
{
    return Words().size();
}

std::string_view PassphraseWord(size_t index)
{
    // An index past the end throws std::out_of_range.
    return Words().at(index);
}

wxString GeneratePassphrase(size_t words)
{
    const auto& list = Words();
    wxString phrase;
    for (size_t i = 0; i < words; ++i) {
        if (i)
            phrase += ' ';
        const std::string_view word = list[randombytes_uniform(static_cast<uint32_t>(list.size()))];
        phrase += wxString::FromUTF8(word.data(), word.size());
    }
    return phrase;
}

} // namespace zel
