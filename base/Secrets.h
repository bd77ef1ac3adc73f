// Passwords and keys in memory: libsodium set up once, and buffers wiped in
// a way the compiler cannot optimise away.
#pragma once

#include <string>

namespace zel {

// Initialises libsodium on first use; false when it cannot be.
bool EnsureCrypto();

void Wipe(void* data, size_t size);
// Wipes the whole buffer, up to its capacity, and leaves the string empty:
// bytes past the end of a string that was shortened are wiped too.
void Wipe(std::string& text);
void Wipe(std::u16string& text);

// A secret held in a std::string, wiped when it goes out of scope. A short
// string keeps its bytes inside the object itself, so a move copies them:
// the string moved from is wiped as well.
struct SecretString {
    std::string value;
    SecretString() = default;
    // Takes the bytes and wipes the string they came from.
    explicit SecretString(std::string&& v) : value(std::move(v)) { Wipe(v); }
    ~SecretString() { Wipe(value); }
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    SecretString(SecretString&& other) noexcept : value(std::move(other.value)) { Wipe(other.value); }
    SecretString& operator=(SecretString&& other) noexcept
    {
        if (this != &other) {
            Wipe(value);
            value = std::move(other.value);
            Wipe(other.value);
        }
        return *this;
    }
};

} // namespace zel
