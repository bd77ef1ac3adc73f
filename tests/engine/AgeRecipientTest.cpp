// Recipient types on parsed headers: the passphrase (scrypt) stanza's rules,
// wrapping and unwrapping the file key.
#include "engine/age/Recipients.h"

#include "AgeTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace age = zel::age;
using namespace zel::test;

// A header of age's making, with its parts for editing.
struct HeaderParts {
    // This is 16 bytes as unpadded base64: 22 characters hold 132 bits, so the last character
    // carries 4 spare bits that must be zero. The closing 'w' is 110000 in binary; the stray-bits
    // case makes it 'x', 110001, which sets one of them.
    std::string salt = "ajMFur+EJLGaohv/dLRGnw";
    std::string workFactor = "18";
    // These 43 characters hold 258 bits for 32 bytes, leaving 2 spare bits at the end. 'Q' is
    // 010000 and passes, while 'R' is 010001 and has a spare bit set. The mac has the same length,
    // and its case turns 's' into 't' for the same effect.
    std::string body = "8SHBz/ldWnjyGFQqfjat6uNBarWqqEMDS7W8X7+Xq5Q";
    std::string mac = "HK2NmOBN9Dpq0Gw6xMCuhFcQlQLvZ/wQUi/2scLG75s";
    // Goes in ahead of the scrypt stanza, so it must be empty or whole lines that end in a
    // newline.
    std::string extraStanza;

    std::string Text() const
    {
        // The version line is 22 bytes with its newline, which is why the "version v2" case can
        // swap it with substr(22). Nothing is checked or escaped here, so an edit can put spaces,
        // tabs or newlines into any part.
        return "age-encryption.org/v1\n" + extraStanza + "-> scrypt " + salt + " " + workFactor + "\n" + body +
               "\n--- " + mac + "\n";
    }
};

// Where a header is refused: by the grammar, or by the scrypt rules.
struct PassphraseCase {
    const char* name;
    std::function<std::string()> text;
    age::HeaderStatus grammar;
    // Rows that the grammar refuses leave this at its default, and the loop never compares it for
    // them.
    age::UnwrapStatus scrypt = age::UnwrapStatus::Ok;   // when the grammar passes
};

TEST(AgeScrypt, HeadersPassTheGrammarAndTheStanzaRules)
{
    using S = age::HeaderStatus;
    using U = age::UnwrapStatus;
    // Turns an edit into a text maker. Each call starts from fresh HeaderParts, so a row differs
    // from the good header only by its own edit. The edit is captured by copy because the returned
    // lambda outlives the parameter.
    auto with = [](std::function<void(HeaderParts&)> edit) {
        return [edit] {
            HeaderParts p;
            edit(p);
            return p.Text();
        };
    };
    // A stanza the grammar accepts. Next to scrypt it makes the header Malformed, because a scrypt
    // stanza must stand alone; by itself it gives NotMine, because there is no scrypt stanza to
    // open.
    const std::string x25519 = "-> X25519 XEl0dJ6y3C7KZkgmgWUicg63EyXJiwBJW8PdYJ/cYBE\n"
                               "qRS0AMjdjPvZ/WT08U2KL4G+PIooA3hy38SvLpvaC1E\n";
    // Many rows pair up around a limit. Work factor 22 passes and 23 is too high; the 20-digit one
    // exceeds 64 bits and must still count as too high, not as malformed. Both 42-character bodies
    // hold 31 bytes, but the cut one ends in '5' (111001), whose low 4 bits are not zero, so the
    // grammar refuses it; the one ending in 'Q' gets as far as the scrypt length rule. A full
    // 64-character body line needs a shorter line after it, even an empty one.
    const PassphraseCase cases[] = {
        {"age's", with([](HeaderParts&) {}), S::Ok},
        {"payload after it", [] { return HeaderParts().Text() + "\x01\x02payload"; }, S::Ok},
        {"work factor 1", with([](HeaderParts& p) { p.workFactor = "1"; }), S::Ok},
        {"work factor 22", with([](HeaderParts& p) { p.workFactor = "22"; }), S::Ok},
        {"work factor 23", with([](HeaderParts& p) { p.workFactor = "23"; }), S::Ok, U::WorkFactorTooHigh},
        {"work factor 99999999999999999999", with([](HeaderParts& p) { p.workFactor = "99999999999999999999"; }),
         S::Ok, U::WorkFactorTooHigh},
        {"work factor 0", with([](HeaderParts& p) { p.workFactor = "0"; }), S::Ok, U::Malformed},
        {"work factor 018", with([](HeaderParts& p) { p.workFactor = "018"; }), S::Ok, U::Malformed},
        {"work factor +18", with([](HeaderParts& p) { p.workFactor = "+18"; }), S::Ok, U::Malformed},
        {"work factor 1a", with([](HeaderParts& p) { p.workFactor = "1a"; }), S::Ok, U::Malformed},
        {"salt of 15 bytes", with([](HeaderParts& p) { p.salt = "ajMFur+EJLGaohv/dLRG"; }), S::Ok, U::Malformed},
        {"salt of 17 bytes", with([](HeaderParts& p) { p.salt += "AA"; }), S::Ok, U::Malformed},
        {"salt with stray bits", with([](HeaderParts& p) { p.salt.back() = 'x'; }), S::Ok, U::Malformed},
        {"salt padded", with([](HeaderParts& p) { p.salt += "=="; }), S::Ok, U::Malformed},
        {"body with stray bits", with([](HeaderParts& p) { p.body.back() = 'R'; }), S::Malformed},
        {"body cut to 42 characters", with([](HeaderParts& p) { p.body = p.body.substr(0, 42); }), S::Malformed},
        {"body of 45 characters", with([](HeaderParts& p) { p.body += "AA"; }), S::Malformed},
        {"body of 31 bytes", with([](HeaderParts& p) { p.body = std::string(41, 'A') + "Q"; }), S::Ok, U::Malformed},
        {"body of 33 bytes", with([](HeaderParts& p) { p.body = std::string(44, 'A'); }), S::Ok, U::Malformed},
        {"body padded", with([](HeaderParts& p) { p.body += "="; }), S::Malformed},
        {"body line of 64 with no final line",
         with([](HeaderParts& p) { p.body = std::string(64, 'A'); }), S::Malformed},
        {"body of 48 bytes, full line and empty line",
         with([](HeaderParts& p) { p.body = std::string(64, 'A') + "\n"; }), S::Ok, U::Malformed},
        {"mac with stray bits", with([](HeaderParts& p) { p.mac.back() = 't'; }), S::Malformed},
        {"mac short", with([](HeaderParts& p) { p.mac.pop_back(); }), S::Malformed},
        {"mac long", with([](HeaderParts& p) { p.mac += "A"; }), S::Malformed},
        {"mac padded", with([](HeaderParts& p) { p.mac += "="; }), S::Malformed},
        {"two spaces before the mac", with([](HeaderParts& p) { p.mac = " " + p.mac; }), S::Malformed},
        {"second stanza", with([&](HeaderParts& p) { p.extraStanza = x25519; }), S::Ok, U::Malformed},
        {"two scrypt stanzas", with([](HeaderParts& p) {
             // Repeats the header's own salt and body, so both stanzas are valid alone and only
             // their number is at fault.
             p.extraStanza = "-> scrypt " + p.salt + " 18\n" + p.body + "\n";
         }), S::Ok, U::Malformed},
        {"scrypt after an unknown type", with([](HeaderParts& p) { p.extraStanza = "-> other\n\n"; }), S::Ok,
         U::Malformed},
        {"only a key stanza", [&] { return "age-encryption.org/v1\n" + x25519 + "--- " + HeaderParts().mac + "\n"; },
         S::Ok, U::NotMine},
        {"type in capitals", [] {
             std::string t = HeaderParts().Text();
             // The first "scrypt" is the stanza's type, as the version line only contains
             // "ncrypt". Types are case-sensitive, so the result is a type not known here, not a
             // broken scrypt stanza.
             return t.replace(t.find("scrypt"), 6, "SCRYPT");
         }, S::Ok, U::NotMine},
        {"scrypt with a fourth argument", with([](HeaderParts& p) { p.workFactor += " x"; }), S::Ok, U::Malformed},
        {"scrypt with two arguments", [] {
             // Text() always writes a work factor, so this header is put together by hand. The
             // row's name counts the type as an argument; the parsed args do not.
             HeaderParts p;
             return "age-encryption.org/v1\n-> scrypt " + p.salt + "\n" + p.body + "\n--- " + p.mac + "\n";
         }, S::Ok, U::Malformed},
        {"double space between arguments", with([](HeaderParts& p) { p.salt = " " + p.salt; }), S::Malformed},
        {"trailing space after arguments", with([](HeaderParts& p) { p.workFactor += " "; }), S::Malformed},
        {"tab in arguments", with([](HeaderParts& p) { p.workFactor = "\t18"; }), S::Malformed},
        {"no stanza", [] { return "age-encryption.org/v1\n--- " + HeaderParts().mac + "\n"; }, S::Malformed},
        {"CRLF lines", [] {
             std::string t = HeaderParts().Text(), out;
             // The version line gets a CR too and no longer matches, hence NotAge. The next case
             // leaves that line intact and is Malformed instead.
             for (char c : t)
                 out += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return out;
         }, S::NotAge},
        {"CR before the mac line's end", [] {
             std::string t = HeaderParts().Text();
             return t.insert(t.size() - 1, "\r");
         }, S::Malformed},
        {"version v2", [] { return "age-encryption.org/v2\n" + HeaderParts().Text().substr(22); }, S::NotAge},
        {"not age", [] { return std::string("PK\x03\x04 some zip"); }, S::NotAge},
        {"stray line before the mac", [] {
             std::string t = HeaderParts().Text();
             // Base64 here has no '-', so the first "---" is the start of the mac line. The
             // 43-character body line before it has already ended the body, and "junk" begins
             // neither a stanza nor the mac.
             return t.insert(t.find("---"), "junk\n");
         }, S::Malformed},
    };
    const age::ScryptIdentity identity(kAgePassword);
    for (const PassphraseCase& c : cases) {
        const std::string text = c.text();
        const age::HeaderParse p = age::ParseHeader(Bytes(text), text.size());
        EXPECT_EQ(p.status, c.grammar) << c.name;
        // Goes on only when the header was meant to parse and did. A mismatch is already reported
        // above, and a row for a bad header has no scrypt result to compare.
        if (p.status != age::HeaderStatus::Ok || c.grammar != age::HeaderStatus::Ok)
            continue;
        EXPECT_EQ(identity.Check(p.header.stanzas), c.scrypt) << c.name;
        // Accepted rows stop at Check, since unwrapping them would run scrypt itself, with N up to
        // 2^22.
        if (c.scrypt != age::UnwrapStatus::Ok) {
            // Refused before any key work, whatever the passphrase.
            uint8_t fileKey[age::kFileKeyBytes];
            EXPECT_EQ(identity.Unwrap(p.header.stanzas, fileKey), c.scrypt) << c.name;
        }
    }
}

TEST(AgeScrypt, WrappedKeyUnwrapsOnlyWithItsPassphrase)
{
    uint8_t fileKey[age::kFileKeyBytes], macKey[age::kKeyBytes];
    ASSERT_TRUE(age::RandomBytes(fileKey, sizeof fileKey));
    // The mac key comes from the file key alone, so one serves all the headers below.
    age::HeaderMacKey(fileKey, macKey);
    // Low factors keep scrypt quick (N = 2, 512 and 1024), and 9 to 10 is where the header grows
    // by a digit, from 149 to 150 bytes.
    for (int wf : {1, 9, 10}) {
        std::vector<age::Stanza> stanzas(1);
        ASSERT_TRUE(age::ScryptRecipient(kAgePassword, wf).Wrap(fileKey, stanzas[0]));
        const std::string h = age::WriteHeader(stanzas, macKey);
        EXPECT_EQ(h.size(), age::HeaderSize(wf));
        const age::HeaderParse p = age::ParseHeader(Bytes(h), h.size());
        ASSERT_EQ(p.status, age::HeaderStatus::Ok) << h;
        // Asserted, not just expected, because the lines below index into the vector.
        ASSERT_EQ(p.header.stanzas.size(), 1u);
        const age::Stanza& s = p.header.stanzas[0];
        EXPECT_EQ(s.type, "scrypt");
        ASSERT_EQ(s.args.size(), 2u);
        EXPECT_EQ(s.args[1], std::to_string(wf));
        EXPECT_EQ(s.body.size(), age::kWrappedKeyBytes);

        uint8_t back[age::kFileKeyBytes] = {};
        ASSERT_EQ(age::ScryptIdentity(kAgePassword).Unwrap(p.header.stanzas, back), age::UnwrapStatus::Ok);
        EXPECT_EQ(Hex(back, sizeof back), Hex(fileKey, sizeof fileKey));
        // The mac was made with the original file key's mac key, so a match shows that the
        // unwrapped key also vouches for the header as written.
        EXPECT_TRUE(age::HeaderMacMatches(back, p.header, Bytes(h)));
        EXPECT_EQ(age::ScryptIdentity("other").Unwrap(p.header.stanzas, back), age::UnwrapStatus::WrongKey);
        // An empty passphrase is treated like any other wrong one, with no status of its own.
        EXPECT_EQ(age::ScryptIdentity("").Unwrap(p.header.stanzas, back), age::UnwrapStatus::WrongKey);
    }
    // Every wrap draws its own salt.
    std::vector<age::Stanza> a(1), b(1);
    ASSERT_TRUE(age::ScryptRecipient(kAgePassword, 1).Wrap(fileKey, a[0]));
    ASSERT_TRUE(age::ScryptRecipient(kAgePassword, 1).Wrap(fileKey, b[0]));
    EXPECT_NE(a[0].args[0], b[0].args[0]);
    // Passphrase, work factor and file key are the same in both, so the bodies differ only through
    // the salt that goes into the wrapping key.
    EXPECT_NE(a[0].body, b[0].body);
}

TEST(AgeScrypt, HeaderSizeIsThatOfEveryWorkFactor)
{
    // The size depends on the work factor's digits only; the salt and the
    // wrapped key are of fixed length.
    const std::array<uint8_t, 16> zeroKey{};
    uint8_t macKey[age::kKeyBytes] = {};
    for (int wf = 1; wf <= age::kMaxWorkFactor; ++wf) {
        std::vector<age::Stanza> stanzas(1);
        stanzas[0].type = "scrypt";
        // Built by hand, not by Wrap, so no scrypt runs and every work factor can be tried
        // cheaply. Zero bytes will do, because only lengths matter.
        stanzas[0].args = {age::EncodeBase64(zeroKey.data(), 16), std::to_string(wf)};
        stanzas[0].body.assign(age::kWrappedKeyBytes, 0);
        EXPECT_EQ(age::WriteHeader(stanzas, macKey).size(), age::HeaderSize(wf)) << wf;
    }
    // 22 for the version line, 36 for "-> scrypt ", salt, space, two digits and newline, 44 for
    // the body line and 48 for the mac line make 150.
    EXPECT_EQ(age::HeaderSize(age::kEncryptWorkFactor), 150u);
}

} // namespace
