#include "base/Secrets.h"

#include <sodium.h>

namespace zel {

bool EnsureCrypto()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

void Wipe(void* data, size_t size)
{
    if (data && size > 0)
        sodium_memzero(data, size);
}

namespace {

// Growing to the capacity never moves the buffer, and makes every byte of it
// reachable through data().
template <typename String>
void WipeWhole(String& text)
{
    text.resize(text.capacity());
    Wipe(text.data(), text.size() * sizeof(typename String::value_type));
    text.clear();
}

} // namespace

void Wipe(std::string& text)
{
    WipeWhole(text);
}

void Wipe(std::u16string& text)
{
    WipeWhole(text);
}

} // namespace zel
