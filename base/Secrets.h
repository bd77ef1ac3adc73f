// Passwords and keys in memory: libsodium set up once, and buffers wiped in
// a way the compiler cannot optimise away.
#pragma once

#include <string>

namespace zel {

// Initialises libsodium on first use; false when it cannot be.
bool EnsureCrypto();

void Wipe(void* data, size_t size);
void Wipe(std::string& text);
void Wipe(std::u16string& text);

// A secret held in a std::string, wiped when it goes out of scope.
struct SecretString {
    std::string value;
    SecretString() = default;
    explicit SecretString(std::string v) : value(std::move(v)) {}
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
