// The scrambled-text decoder on arbitrary input. It never fails: it decodes
// the accepted characters before the first "=" or foreign one, three bytes
// for each four and k - 1 for a tail of k, and what it gives encodes and
// decodes back to itself, as bytes and as text.
#include "base/Text.h"
#include "store/ScrambleCodec.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

bool Accepted(unsigned char c)
{
    return (c < 128 && std::isalnum(c)) || c == '+' || c == '-';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string bytes = zel::DecodeBytes(input);

    size_t accepted = 0;
    while (accepted < size && Accepted(data[accepted]))
        ++accepted;
    const size_t tail = accepted % 4;
    Check(bytes.size() == accepted / 4 * 3 + (tail > 1 ? tail - 1 : 0));

    const std::string encoded = zel::EncodeBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                 static_cast<uint32_t>(bytes.size()));
    Check(encoded.size() % 4 == 0);
    Check(zel::DecodeBytes(encoded) == bytes);
    // A full group decodes to what it says, so it encodes back to itself.
    Check(encoded.compare(0, accepted / 4 * 4, input.substr(0, accepted / 4 * 4)) == 0);

    // The text forms, as the state files, passwords and disguised names use them.
    const wxString decoded = zel::DecodeText(zel::FromUtf8Lenient(input));
    Check(zel::DecodeText(zel::EncodeText(decoded)) == decoded);
    return 0;
}
