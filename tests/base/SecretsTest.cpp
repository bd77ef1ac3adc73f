// Secrets leave no byte behind: not past a shortened end, not in the string
// a secret was moved out of (a short string keeps its bytes in the object).
#include "base/Secrets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using zel::SecretString;

// Every byte of the buffer the string owns, terminator included.
bool AllZero(const std::string& text)
{
    const char* bytes = text.data();
    return std::all_of(bytes, bytes + text.capacity() + 1, [](char c) { return c == '\0'; });
}

const std::string kSecrets[] = {
    "pw",                       // well inside the object's own buffer
    std::string(15, 's'),       // the longest that still fits there
    std::string(16, 'm'),       // the shortest on the heap
    std::string(100, 'L'),
};

TEST(Secrets, WipeReachesTheWholeCapacity)
{
    for (const std::string& secret : kSecrets) {
        std::string text = secret;
        text.resize(1);   // the rest stays in the buffer, past the end
        zel::Wipe(text);
        EXPECT_TRUE(text.empty());
        EXPECT_TRUE(AllZero(text)) << secret.size() << " bytes";
    }
}

TEST(Secrets, AMoveLeavesNothingInTheSource)
{
    for (const std::string& secret : kSecrets) {
        std::string typed = secret;
        SecretString first(std::move(typed));
        EXPECT_TRUE(AllZero(typed)) << "the string taken, " << secret.size() << " bytes";

        SecretString second(std::move(first));
        EXPECT_EQ(second.value, secret);
        EXPECT_TRUE(AllZero(first.value)) << "moved by construction, " << secret.size() << " bytes";

        SecretString third(std::string("another"));
        third = std::move(second);
        EXPECT_EQ(third.value, secret);
        EXPECT_TRUE(AllZero(second.value)) << "moved by assignment, " << secret.size() << " bytes";
    }
}

} // namespace
