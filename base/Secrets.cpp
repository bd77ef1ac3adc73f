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

void Wipe(std::string& text)
{
    Wipe(text.data(), text.size());
}

void Wipe(std::u16string& text)
{
    Wipe(text.data(), text.size() * sizeof(char16_t));
}

} // namespace zel
