// The strong (age v1) format through the file transforms: round trips,
// refusals of broken files, and interoperability with Debian's `age`
// driven through a pseudo-terminal.
#include "engine/AgeTransform.h"
#include "engine/age/X25519.h"
#include "base/Text.h"

#include "AgeTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Drives the file transforms end to end on real files in a temporary folder, and checks the
// result's action, reason and status, the bytes written and what is left in the folder. The small
// helpers build arguments and a cheap scrypt setting, run one transform and check its progress
// counters; the tests then chain them, writing a plain file, encrypting, decrypting and comparing.
// The refusal table starts from two good files and changes one thing per row. The parameterized
// suites at the end exchange files with the `age` tools in both directions. Outputs are not
// replaced by default, so a test that writes a path twice has to remove it in between.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace age = zel::age;
using zel::Reason;
using zel::Action;
using namespace zel::test;

// Holds characters outside ASCII, so a run against `age` with this password succeeds only if both
// sides feed the same UTF-8 bytes to scrypt.
const std::string& kPassword = kAgePassword;

// With `replace` left false, an existing destination makes the transform fail with EEXIST, so
// callers that reuse an output name delete it first.
zel::AgeArgs Args(const fs::path& from, const fs::path& to, const std::string& password = kPassword,
                  bool replace = false)
{
    zel::AgeArgs a;
    a.source = from;
    a.destination = to;
    a.passphrase = password;
    a.replaceExisting = replace;
    return a;
}

// scrypt's cost is two to the power of the work factor: 4 means N = 16, where 18 means N =
// 262,144. All other tuning fields keep their defaults, so a test can take this and set just the
// field it is about.
zel::AgeTuning Fast(int workFactor = 4)
{
    zel::AgeTuning t;
    t.workFactor = workFactor;
    return t;
}

// Leaving out the tuning means the full default work factor, which is slow; pass Fast() unless the
// cost itself matters. The counters are local, so a test that has to watch or cancel a run calls
// EncryptAgeFile directly.
zel::WorkResult Encrypt(const fs::path& from, const fs::path& to, const zel::AgeTuning& tuning = {},
                       const std::string& password = kPassword)
{
    zel::WorkCounters progress;
    const zel::WorkResult r = zel::EncryptAgeFile(Args(from, to, password), progress, tuning);
    // A finished run must have counted exactly up to its own total. After a failure or a cancel
    // the two may differ, so they are compared on success alone.
    if (r.ok()) {
        EXPECT_EQ(progress.done.load(), progress.total.load());
    }
    return r;
}

// The password comes before the tuning here, the other way round from Encrypt. The work factor is
// read from the file's header, so a file written with Fast(5) opens with default tuning.
// `unlocked` may carry a key from CheckAgePassword and must stay alive during the call; null
// leaves the password to decide.
zel::WorkResult Decrypt(const fs::path& from, const fs::path& to, const std::string& password = kPassword,
                       const zel::AgeTuning& tuning = {}, const zel::AgeFileKey* unlocked = nullptr)
{
    zel::WorkCounters progress;
    const zel::WorkResult r = zel::DecryptAgeFile(Args(from, to, password), progress, tuning, unlocked);
    if (r.ok()) {
        EXPECT_EQ(progress.done.load(), progress.total.load());
    }
    return r;
}

// Fixes the line end to a bare newline, the form `age -a` writes, so results can be compared byte
// for byte.
std::string Armor(const std::string& binary)
{
    return ArmorText(binary);
}

// The bytes of an age file; an armored one must be, line for line, the armor
// age -a makes of those bytes.
void Binary(const std::string& file, bool armored, std::string& binary)
{
    // The result goes through a reference because ASSERT macros need a function returning void.
    // Such a failure ends just this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    if (!armored) {
        binary = file;
        return;
    }
    age::ArmorDecoder dec;
    // Finish has to be asked too: whether the armor's end was reached is known only once all text
    // has been fed.
    ASSERT_TRUE(dec.Feed(Bytes(file), file.size(), binary) && dec.Finish());
    // Decoding alone would accept our own writer's layout mistakes if the decoder shared them;
    // rebuilding the text with libsodium's base64 gives an independent comparison.
    EXPECT_EQ(file, Armor(binary));
}

// Adds the action's number to the readable text, since two failures with similar wording can still
// be different actions.
std::string Describe(const zel::WorkResult& r)
{
    return zel::ToUtf8(r.failure.Describe()) + " (action " + std::to_string(static_cast<int>(r.failure.what)) + ")";
}

// --- our own round trips ---------------------------------------------------

struct RoundTripCase {
    // Sizes are chosen around multiples of the chunk, the other three fields around how chunks are
    // grouped and handed to threads. None of the grouping may show in the output's length or
    // content.
    size_t size;
    size_t chunksPerBlock;
    size_t ringBlocks;
    unsigned threads;
};

TEST(AgeTransform, RoundTripsAcrossChunkAndBlockEdges)
{
    const size_t K = age::kChunkBytes;
    // With 4 chunks to a block, 4 * K fills one block exactly and 4 * K + 1 spills a single byte
    // into a second. The rows with small rings and one-chunk blocks need more blocks than the ring
    // holds: 33 * K in blocks of 16 makes three blocks, the last with one chunk, and 7 * K - 3 in
    // blocks of 2 makes four.
    const RoundTripCase cases[] = {
        {0, 4, 8, 0},        {1, 4, 8, 0},         {K - 1, 4, 8, 0},     {K, 4, 8, 0},
        {K + 1, 4, 8, 0},    {4 * K, 4, 8, 0},     {4 * K + 1, 4, 8, 0}, {10 * K + 77, 4, 8, 0},
        {K, 1, 3, 1},        {2 * K, 1, 3, 3},     {2 * K + 5, 1, 3, 2}, {3 * K, 2, 3, 4},
        {7 * K - 3, 2, 5, 2}, {33 * K, 16, 3, 1},
    };
    TempDir dir;
    for (const RoundTripCase& c : cases) {
        const std::string plain = RandomBytes(c.size, static_cast<unsigned>(c.size));
        WriteAll(dir / "plain", plain);
        zel::AgeTuning t = Fast(1);
        t.chunksPerBlock = c.chunksPerBlock;
        t.ringBlocks = c.ringBlocks;
        t.cipherThreads = c.threads;
        const std::string what = std::to_string(c.size) + " bytes, blocks of " + std::to_string(c.chunksPerBlock);
        ASSERT_TRUE(Encrypt(dir / "plain", dir / "enc", t).ok()) << what;
        const std::string enc = ReadAll(dir / "enc");
        // Empty input still gets one sealed chunk, as the format needs a last chunk to mark the
        // end. Otherwise the division rounds up: K bytes give (2K - 1) / K = 1 chunk, K + 1 bytes
        // give 2K / K = 2.
        const size_t chunks = c.size == 0 ? 1 : (c.size + K - 1) / K;
        // Header, 16 nonce bytes, the plain bytes and a 16-byte tag per chunk. For K + 1 bytes
        // that is the header plus 16 + 65,537 + 32. An extra empty chunk after an exact multiple
        // of K would show here as 16 bytes too many.
        EXPECT_EQ(enc.size(), age::HeaderSize(1) + 16 + c.size + 16 * chunks) << what;
        // Decrypt with other block settings than those it was written with.
        zel::AgeTuning other = t;
        // Picks a grouping that differs from the writer's in each case: 1 becomes 4, anything else
        // becomes 1. Blocks are a matter of memory and threads, not of the format, so both must
        // read the same file.
        other.chunksPerBlock = c.chunksPerBlock == 1 ? 4 : 1;
        for (const zel::AgeTuning& d : {t, other}) {
            const zel::WorkResult r = Decrypt(dir / "enc", dir / "dec", kPassword, d);
            ASSERT_TRUE(r.ok()) << what << ": " << Describe(r);
            EXPECT_TRUE(ReadAll(dir / "dec") == plain) << what;
            // The second pass writes the same name and would otherwise fail with EEXIST.
            fs::remove(dir / "dec");
        }
        fs::remove(dir / "enc");
    }
}

TEST(AgeTransform, SerialKeyDerivationWritesTheSameFormat)
{
    TempDir dir;
    const std::string plain = RandomBytes(300000, 9);
    WriteAll(dir / "plain", plain);
    zel::AgeTuning t = Fast(5);
    // Turns off the overlap for writing only; the decryption below runs with default tuning, so a
    // difference in format between the two ways would make it fail. 300,000 bytes are four full
    // chunks and a short one.
    t.overlapKeyDerivation = false;
    ASSERT_TRUE(Encrypt(dir / "plain", dir / "enc", t).ok());
    ASSERT_TRUE(Decrypt(dir / "enc", dir / "dec").ok());
    EXPECT_TRUE(ReadAll(dir / "dec") == plain);
}

TEST(AgeTransform, EveryFileHasItsOwnKeyAndNonce)
{
    TempDir dir;
    // Same plain bytes, password and work factor for both files, so whatever differs between them
    // comes from fresh random values.
    WriteAll(dir / "plain", std::string(1000, 'a'));
    ASSERT_TRUE(Encrypt(dir / "plain", dir / "a", Fast()).ok());
    ASSERT_TRUE(Encrypt(dir / "plain", dir / "b", Fast()).ok());
    const std::string a = ReadAll(dir / "a"), b = ReadAll(dir / "b");
    ASSERT_EQ(a.size(), b.size());
    // The work factor's digits are part of the header's length, so this must be asked for the same
    // factor that Fast() uses by default, or the slices below would cut in the wrong place.
    const size_t h = age::HeaderSize(4);
    EXPECT_NE(a.substr(0, h), b.substr(0, h));                  // salt, wrapped key, MAC
    EXPECT_NE(a.substr(h, 16), b.substr(h, 16));                // nonce
    EXPECT_NE(a.substr(h + 16), b.substr(h + 16));              // payload
}

TEST(AgeTransform, PasswordCheckWritesNothingAndItsKeySparesTheDerivation)
{
    TempDir dir;
    const std::string plain = RandomBytes(70000, 11);
    WriteAll(dir / "plain", plain);
    ASSERT_TRUE(Encrypt(dir / "plain", dir / "enc", Fast(10)).ok());
    // Removed so that the listing further down can show that neither password check left a file
    // behind.
    fs::remove(dir / "plain");

    // A refused password must come back without a usable key, not just with a failure, because
    // callers may pass the key on to a decryption.
    const zel::AgeUnlock wrong = zel::CheckAgePassword(dir / "enc", "not the password");
    EXPECT_EQ(wrong.result.failure.what, Action::WrongPassword);
    EXPECT_FALSE(wrong.key.valid());
    EXPECT_EQ(wrong.result.failure.Describe(), "Incorrect password: this file was encrypted with another password.");
    const zel::AgeUnlock right = zel::CheckAgePassword(dir / "enc", kPassword);
    ASSERT_TRUE(right.result.ok()) << Describe(right.result);
    ASSERT_TRUE(right.key.valid());
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"enc"});

    // With the checked key, no password is needed any more.
    int derivations = 0;
    // The hook counts finished key derivations. It holds a reference to `derivations`, so both
    // live through all decryptions below and the count runs on from one to the next.
    zel::AgeTuning counting;
    counting.afterKeyDerivation = [&] { ++derivations; };
    // The empty password could not open the file by itself, so success together with a count of
    // zero shows that the checked key alone did the work.
    ASSERT_TRUE(Decrypt(dir / "enc", dir / "dec", "", counting, &right.key).ok());
    EXPECT_EQ(derivations, 0);
    EXPECT_TRUE(ReadAll(dir / "dec") == plain);
    fs::remove(dir / "dec");

    // A key of another file does not fit: the password decides, as without one.
    WriteAll(dir / "plain2", "other");
    ASSERT_TRUE(Encrypt(dir / "plain2", dir / "enc2", Fast(10)).ok());
    const zel::AgeUnlock other = zel::CheckAgePassword(dir / "enc2", kPassword);
    ASSERT_TRUE(other.key.valid());
    // The key from enc2 does not match this header, so the password is derived and then found
    // wrong: the count goes from 0 to 1 although the run fails. The right password next takes it
    // to 2.
    EXPECT_EQ(Decrypt(dir / "enc", dir / "dec", "wrong", counting, &other.key).failure.what, Action::WrongPassword);
    EXPECT_EQ(derivations, 1);
    ASSERT_TRUE(Decrypt(dir / "enc", dir / "dec", kPassword, counting, &other.key).ok());
    EXPECT_EQ(derivations, 2);
    EXPECT_TRUE(ReadAll(dir / "dec") == plain);
}

TEST(AgeTransform, ExistingOutputIsReplacedOnlyWhenAsked)
{
    TempDir dir;
    WriteAll(dir / "plain", "plain text");
    WriteAll(dir / "enc", "keep me");
    zel::WorkCounters progress;
    // Calls the transform directly because the Encrypt helper has no way to ask for replacement.
    zel::WorkResult r = zel::EncryptAgeFile(Args(dir / "plain", dir / "enc"), progress, Fast());
    EXPECT_EQ(r.failure.what, Action::Save);
    EXPECT_EQ(r.failure.err, EEXIST);
    // The refusal must come without touching the old content; an output opened with truncation
    // would already have emptied it.
    EXPECT_EQ(ReadAll(dir / "enc"), "keep me");
    r = zel::EncryptAgeFile(Args(dir / "plain", dir / "enc", kPassword, true), progress, Fast());
    ASSERT_TRUE(r.ok()) << Describe(r);
    ASSERT_TRUE(Decrypt(dir / "enc", dir / "out").ok());
    EXPECT_EQ(ReadAll(dir / "out"), "plain text");
}

TEST(AgeTransform, FailedWriteOrMissingFilesLeaveNothing)
{
    TempDir dir;
    WriteAll(dir / "plain", RandomBytes(1 << 20, 2));
    zel::AgeTuning t = Fast();
    // The limit lies well inside the 1,048,576 plain bytes, so the failure comes after some output
    // was written and there is something to clean up.
    t.failWriteAfter = 300000;
    zel::WorkResult r = Encrypt(dir / "plain", dir / "enc", t);
    EXPECT_EQ(r.failure.what, Action::Write);
    EXPECT_EQ(r.failure.err, ENOSPC);
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"plain"});

    // Written without the limit, so that the next call fails while writing the plain output and
    // not for want of a good source.
    ASSERT_TRUE(Encrypt(dir / "plain", dir / "enc", Fast()).ok());
    r = Decrypt(dir / "enc", dir / "dec", kPassword, t);
    EXPECT_EQ(r.failure.what, Action::Write);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"enc", "plain"}));

    r = Encrypt(dir / "missing", dir / "x");
    EXPECT_EQ(r.failure.what, Action::Open);
    EXPECT_EQ(r.failure.err, ENOENT);
    // A folder given as the source must be refused when it is opened, before any output appears.
    r = Decrypt(dir.path(), dir / "x");
    EXPECT_EQ(r.failure.what, Action::Open);
    // Here the source is good and the output's parent folder is absent, so the failure is about
    // creating the file, not opening one.
    r = Decrypt(dir / "enc", dir / "no-such-folder" / "x");
    EXPECT_EQ(r.failure.what, Action::Create);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"enc", "plain"}));
}

// Cancels as soon as the first block is out, from another thread. A
// decryption counts scrypt's steps first, up to their own total, and only
// then the file's bytes: the cancel waits for the second count.
template <typename Run>
zel::WorkResult CancelMidway(Run run)
{
    zel::WorkCounters progress;
    // Set after the run returns, so that a run which fails early ends the wait below instead of
    // leaving it spinning for ever.
    std::atomic<bool> done{false};
    zel::WorkResult result;
    std::thread worker([&] {
        // `result` is a plain object written by the worker; it may be read only after the join,
        // which orders that write before the read.
        result = run(progress);
        done = true;
    });
    // Leaves the loop once the count stands strictly between zero and the total, or when the run
    // has ended. A count of 0 of 100 or 100 of 100 keeps it waiting; 5 of 100 lets it go.
    while (!done && (progress.done.load() == 0 || progress.done.load() >= progress.total.load()))
        std::this_thread::yield();
    progress.cancel = true;
    worker.join();
    // Shows that the cancel really cut the run short. A run that reached its full count before the
    // flag was seen fails here, and not only through its status.
    EXPECT_LT(progress.done.load(), progress.total.load());
    return result;
}

TEST(AgeTransform, CancelMidwayLeavesNothing)
{
    TempDir dir;
    // 96 MiB, large enough that the waiting thread can see a partial count and set the flag before
    // the transform is through.
    const size_t size = 96u << 20;
    {
        // One random MiB is written 96 times with its first byte set to 0 to 95, which is much
        // cheaper than 96 MiB of fresh random data. The surrounding braces close the stream, and
        // so flush it, before the first encryption reads the file.
        std::string block = RandomBytes(1 << 20, 4);
        std::ofstream out(dir / "plain", std::ios::binary);
        for (size_t i = 0; i < size >> 20; ++i) {
            block[0] = static_cast<char>(i);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    // Default work factor: the cancel arrives while scrypt still runs.
    for (const zel::AgeTuning& t : {Fast(), zel::AgeTuning{}}) {
        // The lambda takes the counters from CancelMidway, as the Encrypt helper would use its own
        // and could not be cancelled from outside.
        const zel::WorkResult r = CancelMidway([&](zel::WorkCounters& p) {
            return zel::EncryptAgeFile(Args(dir / "plain", dir / "enc"), p, t);
        });
        EXPECT_EQ(r.status, zel::WorkStatus::Cancelled) << Describe(r);
        EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"plain"});
    }

    // The decryption needs a complete file, so this run is not cancelled; afterwards both names
    // belong in the folder and `dec` must not.
    ASSERT_TRUE(Encrypt(dir / "plain", dir / "enc", Fast()).ok());
    const zel::WorkResult r = CancelMidway([&](zel::WorkCounters& p) {
        return zel::DecryptAgeFile(Args(dir / "enc", dir / "dec"), p);
    });
    EXPECT_EQ(r.status, zel::WorkStatus::Cancelled) << Describe(r);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"enc", "plain"}));
}

// --- refusals ---------------------------------------------------------------

// Files for the refusal table, written at a low work factor so each case is quick.
struct Samples {
    // One digit, so edits can look for the text " 4\n" at the end of the scrypt line. Those
    // searches have to change along with this number.
    static constexpr int kWorkFactor = 4;
    std::string three;     // 150,000 plain bytes: two full chunks and a short one
    std::string twoFull;   // 131,072 plain bytes: the last chunk is full
    size_t header = age::HeaderSize(kWorkFactor);

    // Offset of sealed chunk `i`, valid for full chunks before it. Each full one takes 65,536 + 16
    // = 65,552 bytes, so Chunk(1) is the header plus 16 + 65,552. Chunk(i) - 1 is the last tag
    // byte of the chunk before.
    size_t Chunk(size_t i) const { return header + age::kNonceBytes + i * age::kSealedChunkBytes; }
};

// A payload built chunk by chunk, for layouts our writer never makes.
std::string Compose(const std::vector<std::pair<std::string, bool>>& chunks)
{
    // Follows the order of the format: a random file key is wrapped with the password, then the
    // header's MAC key comes from the file key and the payload key from file key and nonce. Header
    // and seals are thus all valid, and only the given sequence of chunks and last flags can be at
    // fault.
    uint8_t fileKey[16], macKey[32], payloadKey[32], nonce[16];
    // EXPECT and not ASSERT, since the function returns a value.
    EXPECT_TRUE(age::RandomBytes(fileKey, 16));
    EXPECT_TRUE(age::RandomBytes(nonce, 16));
    std::vector<age::Stanza> stanzas(1);
    EXPECT_TRUE(age::ScryptRecipient(kPassword, Samples::kWorkFactor).Wrap(fileKey, stanzas[0]));
    age::HeaderMacKey(fileKey, macKey);
    age::PayloadKey(fileKey, nonce, payloadKey);
    std::string out = age::WriteHeader(stanzas, macKey);
    out.append(reinterpret_cast<const char*>(nonce), 16);
    uint64_t counter = 0;
    for (const auto& [plain, last] : chunks) {
        std::string sealed(plain.size() + 16, '\0');
        // The counter rises by one per chunk from zero, as a correct writer's would, while the
        // last flag is taken from the caller even where it makes no sense. The 16 bytes added to
        // the size hold the tag.
        age::SealChunk(payloadKey, counter++, last, Bytes(plain), plain.size(),
                       reinterpret_cast<uint8_t*>(sealed.data()));
        out += sealed;
    }
    return out;
}

// One row of the table. `file` is a function so that its bytes are built only when the row runs,
// from the samples or from nothing. The defaults cover the usual row: no damage reason, and the
// right password.
struct Refusal {
    const char* name;
    std::function<std::string(const Samples&)> file;
    Action failure;
    Reason damage = Reason::None;
    std::string password = kPassword;
};

// Replaces a character by another one of the base64 alphabet, so the text still decodes and the
// refusal has to come from the cryptography, not from parsing. 'x' becomes 'A' and 'A' becomes
// 'B', so the result always differs.
char OtherBase64(char c)
{
    return c == 'A' ? 'B' : 'A';
}

TEST(AgeRefusals, EachBrokenFileIsRefusedWithItsReasonAndLeavesNothing)
{
    TempDir dir;
    Samples s;
    WriteAll(dir / "p3", RandomBytes(150000, 21));
    WriteAll(dir / "p2", RandomBytes(2 * age::kChunkBytes, 22));
    ASSERT_TRUE(Encrypt(dir / "p3", dir / "e3", Fast(Samples::kWorkFactor)).ok());
    ASSERT_TRUE(Encrypt(dir / "p2", dir / "e2", Fast(Samples::kWorkFactor)).ok());
    s.three = ReadAll(dir / "e3");
    s.twoFull = ReadAll(dir / "e2");
    // Ties the offsets in Samples to the real file: two full chunks, then 18,928 plain bytes and
    // their tag. If the layout differed, the edits below would hit other bytes than their names
    // say.
    ASSERT_EQ(s.three.size(), s.Chunk(2) + (150000 - 2 * age::kChunkBytes) + 16);

    // Turns an in-place change into a row's file function. It works on a copy of `three`, so no
    // row can affect the next; `change` is captured by value because the returned function
    // outlives this call.
    auto edit = [](std::function<void(std::string&, const Samples&)> change) {
        return [change](const Samples& s) {
            std::string f = s.three;
            change(f, s);
            return f;
        };
    };
    // Gives the first match, which for the texts used here lies in the header, ahead of the random
    // payload bytes.
    auto at = [](const std::string& f, const char* what) { return f.find(what); };
    using F = Action;
    using D = Reason;
    const Refusal cases[] = {
        {"wrong password", [](const Samples& s) { return s.three; }, F::WrongPassword, D::None, "pässwörd"},
        {"empty password", [](const Samples& s) { return s.three; }, F::WrongPassword, D::None, ""},
        // A changed salt, work factor or stanza body gives another wrap key:
        // without the password's key nobody can tell this from a wrong password.
        {"byte of the salt changed", edit([&](std::string& f, const Samples&) {
             // "scrypt " is 7 characters long, so +10 lands on the fourth character of the salt,
             // away from its last one, whose unused bits would make it a parsing error.
             const size_t i = at(f, "scrypt ") + 10;
             f[i] = OtherBase64(f[i]);
         }), F::WrongPassword},
        {"work factor changed", edit([&](std::string& f, const Samples&) { f[at(f, " 4\n") + 1] = '5'; }),
         F::WrongPassword},
        {"byte of the stanza body changed", edit([&](std::string& f, const Samples&) {
             // Skipping the 3 characters of " 4\n" reaches the start of the wrapped key's line; 5
             // more is its sixth character.
             const size_t i = at(f, " 4\n") + 3 + 5;
             f[i] = OtherBase64(f[i]);
         }), F::WrongPassword},
        {"byte of the MAC changed", edit([&](std::string& f, const Samples&) {
             // The password still unwraps the file key here, so unlike the edits above this one
             // can be told from a wrong password: the MAC is recomputed and does not match.
             const size_t i = at(f, "--- ") + 4 + 10;
             f[i] = OtherBase64(f[i]);
         }), F::Damaged, D::AgeHeaderMac},
        {"bit flipped in the version line", edit([](std::string& f, const Samples&) { f[3] ^= 0x01; }),
         F::NotAge},
        {"bit flipped in the stanza line", edit([&](std::string& f, const Samples&) { f[at(f, "-> ") + 1] ^= 0x40; }),
         F::Damaged, D::AgeHeader},
        {"bit flipped into the MAC line's space", edit([&](std::string& f, const Samples&) { f[at(f, "--- ") + 3] ^= 0x01; }),
         F::Damaged, D::AgeHeader},
        {"stanza type changed", edit([&](std::string& f, const Samples&) { f[at(f, "scrypt")] = 'S'; }),
         F::AgeKeysOnly},
        {"work factor 23", edit([&](std::string& f, const Samples&) { f.replace(at(f, " 4\n"), 3, " 23\n"); }),
         F::WorkFactorTooHigh},
        {"work factor with a leading zero", edit([&](std::string& f, const Samples&) { f.replace(at(f, " 4\n"), 3, " 04\n"); }),
         F::Damaged, D::AgeHeader},
        {"salt not canonical", edit([&](std::string& f, const Samples&) {
             // 16 bytes leave 4 unused bits in the salt's last character.
             const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
             // The salt's 16 bytes take 22 characters without padding, so after the 7 of "scrypt "
             // the last one is at 21.
             char& last = f[at(f, "scrypt ") + 7 + 21];
             // A canonical last character has its four low bits clear and is one of A, Q, g and w.
             // The next letter, such as R for Q, sets the lowest unused bit while the decoded
             // bytes stay the same. None of the four is the alphabet's last, so the step stays
             // inside it.
             last = alphabet[alphabet.find(last) + 1];
         }), F::Damaged, D::AgeHeader},
        {"salt padded", edit([&](std::string& f, const Samples&) { f.insert(at(f, " 4\n"), "=="); }),
         F::Damaged, D::AgeHeader},
        {"second stanza", edit([&](std::string& f, const Samples&) {
             // Standard base64 has no dash and the version line has only single ones, so the first
             // "---" is the MAC line and the stanza goes in right before it. A scrypt stanza has
             // to stand alone in its header, which is what this breaks.
             f.insert(at(f, "---"), "-> X25519 XEl0dJ6y3C7KZkgmgWUicg63EyXJiwBJW8PdYJ/cYBE\n"
                                    "qRS0AMjdjPvZ/WT08U2KL4G+PIooA3hy38SvLpvaC1E\n");
         }), F::Damaged, D::AgeHeader},
        {"cut inside the header", [](const Samples& s) { return s.three.substr(0, 60); }, F::Damaged, D::AgeHeader},
        {"cut inside the nonce", [](const Samples& s) { return s.three.substr(0, s.header + 8); }, F::Damaged,
         D::AgeTruncated},
        {"no chunk at all", [](const Samples& s) { return s.three.substr(0, s.header + 16); }, F::Damaged,
         D::AgeTruncated},
        {"byte of a middle chunk flipped", edit([](std::string& f, const Samples& s) { f[s.Chunk(1) + 1000] ^= 0x01; }),
         F::Damaged, D::AgeChunk},
        {"byte of the last chunk flipped", edit([](std::string& f, const Samples& s) { f[s.Chunk(2) + 17] ^= 0x80; }),
         F::Damaged, D::AgeChunk},
        {"tag of the first chunk flipped",
         edit([](std::string& f, const Samples& s) { f[s.Chunk(1) - 1] ^= 0x01; }), F::Damaged, D::AgeChunk},
        {"nonce flipped", edit([](std::string& f, const Samples& s) { f[s.header + 3] ^= 0x01; }), F::Damaged,
         D::AgeChunk},
        {"chunks swapped", edit([](std::string& f, const Samples& s) {
             // Both chunks are full and equally long, so the file's layout stays intact. Each is
             // sealed under its position, so neither opens in the other's place.
             const std::string first = f.substr(s.Chunk(0), age::kSealedChunkBytes);
             f.replace(s.Chunk(0), age::kSealedChunkBytes, f.substr(s.Chunk(1), age::kSealedChunkBytes));
             f.replace(s.Chunk(1), age::kSealedChunkBytes, first);
         }), F::Damaged, D::AgeChunk},
        {"cut after a full chunk", [](const Samples& s) { return s.three.substr(0, s.Chunk(2)); }, F::Damaged,
         D::AgeTruncated},
        {"cut inside a chunk", [](const Samples& s) { return s.three.substr(0, s.Chunk(1) + 500); }, F::Damaged,
         D::AgeChunk},
        {"cut inside the last tag", [](const Samples& s) { return s.three.substr(0, s.three.size() - 3); },
         F::Damaged, D::AgeChunk},
        {"bytes after a short last chunk", [](const Samples& s) { return s.three + "xyz"; }, F::Damaged, D::AgeChunk},
        {"bytes after a full last chunk", [](const Samples& s) { return s.twoFull + "xyz"; }, F::Damaged,
         D::AgeTrailingData},
        {"empty chunk after the last one", [](const Samples&) {
             // The full chunk is marked as last, so the 16 bytes of the second seal are data after
             // the end, even though that seal is valid too.
             return Compose({{std::string(age::kChunkBytes, 'a'), true}, {"", true}});
         }, F::Damaged, D::AgeTrailingData},
        {"empty last chunk after a full one", [](const Samples&) {
             // An empty last chunk is allowed only when the whole payload is empty; a plain text
             // of exactly one chunk has to carry the last flag on that chunk.
             return Compose({{std::string(age::kChunkBytes, 'a'), false}, {"", true}});
         }, F::Damaged, D::AgeChunk},
        {"short chunk that is not the last", [](const Samples&) {
             // The format stores no chunk lengths. The two seals of 5 + 16 and 3 + 16 bytes are
             // therefore read as a single chunk of 40 bytes, whose tag cannot match.
             return Compose({{"short", false}, {"end", true}});
         }, F::Damaged, D::AgeChunk},
        {"no last chunk at all", [](const Samples&) { return Compose({{std::string(age::kChunkBytes, 'a'), false}}); },
         F::Damaged, D::AgeTruncated},
        {"not an age file", [](const Samples&) { return RandomBytes(5000, 8); }, F::NotAge},
        {"armor with text after its end", [](const Samples& s) { return Armor(s.three) + "more\n"; }, F::Damaged,
         D::AgeArmor},
        {"armor with a short middle line", [](const Samples& s) {
             std::string a = Armor(s.three);
             // Taking one character from the middle leaves a line before the last that no longer
             // holds 64 characters.
             return a.erase(a.size() / 2, 1);
         }, F::Damaged, D::AgeArmor},
        {"armor cut short", [](const Samples& s) {
             const std::string a = Armor(s.three);
             // The end line takes 33 characters with its newline, so cutting 40 also removes the
             // tail of the last base64 line.
             return a.substr(0, a.size() - 40);
         }, F::Damaged, D::AgeArmor},
        {"armor of a changed chunk", [](const Samples& s) {
             std::string f = s.three;
             // Changed before armoring, so the armor itself is well formed and the reason must
             // name the chunk, not the armor.
             f[s.Chunk(1) + 9] ^= 0x04;
             return Armor(f);
         }, F::Damaged, D::AgeChunk},
        {"armor with a wrong password", [](const Samples& s) { return Armor(s.three); }, F::WrongPassword,
         D::None, "other"},
    };

    // The untouched samples open, with us and with age: the cases below
    // differ from good files only by what they name.
    for (const std::string* good : {&s.three, &s.twoFull}) {
        const fs::path d = dir / "good";
        fs::create_directory(d);
        WriteAll(d / "in.age", *good);
        WriteAll(d / "in.asc", Armor(*good));
        EXPECT_TRUE(Decrypt(d / "in.age", d / "out").ok());
        EXPECT_TRUE(Decrypt(d / "in.asc", d / "out-armored").ok());
        EXPECT_EQ(RunAge({"-d", "-o", (d / "age-out").string(), (d / "in.age").string()}, kPassword), 0);
        fs::remove_all(d);
    }
    // A control for the rows built with Compose: with correct last flags its output opens, so
    // those rows are refused for their layout and not because of how Compose seals.
    const std::string composed = Compose({{std::string(age::kChunkBytes, 'a'), false}, {"b", true}});
    WriteAll(dir / "composed", composed);
    EXPECT_TRUE(Decrypt(dir / "composed", dir / "composed.out").ok());

    int n = 0;
    for (const Refusal& c : cases) {
        // A folder of its own for each row lets the listing show exactly what that row left, and a
        // failed row cannot disturb the next.
        const fs::path d = dir / ("case" + std::to_string(n++));
        fs::create_directory(d);
        WriteAll(d / "in.age", c.file(s));
        const zel::WorkResult r = Decrypt(d / "in.age", d / "out", c.password);
        EXPECT_EQ(r.status, zel::WorkStatus::Failed) << c.name;
        EXPECT_EQ(r.failure.what, c.failure) << c.name << ": " << Describe(r);
        EXPECT_EQ(r.failure.why, c.damage) << c.name << ": " << Describe(r);
        if (c.failure == F::Damaged) {
            EXPECT_TRUE(r.failure.Describe().Contains("is damaged or was modified")) << c.name;
        }
        // Checked even where early chunks were good and could already have been written: a partial
        // output must not stay behind.
        EXPECT_EQ(Listing(d), std::vector<std::string>{"in.age"}) << c.name;

        // The password check refuses what fails before the payload and
        // passes what only the payload shows.
        const bool payload = c.damage == D::AgeChunk || c.damage == D::AgeTruncated || c.damage == D::AgeTrailingData ||
                             c.damage == D::AgeArmor;
        // The check needs nothing beyond the header. A file cut inside its nonce, for example,
        // passes here and is refused only by the decryption. The armor rows count as payload
        // because their faults lie after the armored header.
        const zel::AgeUnlock u = zel::CheckAgePassword(d / "in.age", c.password);
        if (payload) {
            EXPECT_TRUE(u.result.ok()) << c.name << ": " << Describe(u.result);
        } else {
            // For faults in the header, the check and the decryption must agree on the action and
            // on the detail, so a user gets the same answer from either.
            EXPECT_EQ(u.result.failure.what, r.failure.what) << c.name << ": " << Describe(u.result);
            EXPECT_EQ(u.result.failure.detail, r.failure.detail) << c.name << ": " << Describe(u.result);
        }
        EXPECT_EQ(Listing(d), std::vector<std::string>{"in.age"}) << c.name;

        // age refuses every one of them too.
        EXPECT_NE(RunAge({"-d", "-o", (d / "age-out").string(), (d / "in.age").string()}, c.password, true), 0)
            << c.name;
        fs::remove_all(d);
    }
}

// --- interoperability with age ----------------------------------------------

struct InteropCase {
    size_t size;
    bool armored;
};

// Every size class of the payload, binary and armored.
std::vector<InteropCase> InteropCases()
{
    // Six sizes in two forms make 12 cases: empty, one byte, one below, at and above a chunk, and
    // 3,158,073 bytes, which is 48 full chunks and 12,345 bytes more.
    std::vector<InteropCase> cases;
    for (const size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537},
                              size_t{(3u << 20) + 12345}})
        for (const bool armored : {false, true})
            cases.push_back({size, armored});
    return cases;
}

std::string InteropName(const testing::TestParamInfo<InteropCase>& info)
{
    // GoogleTest accepts only letters, digits and underscores here and needs each name once, hence
    // for example "65536_armored".
    return std::to_string(info.param.size) + (info.param.armored ? "_armored" : "_binary");
}

class AgeInteropOurs : public testing::TestWithParam<InteropCase> {};
class AgeInteropTheirs : public testing::TestWithParam<InteropCase> {};

// Our file, binary or armored as age -a writes it, opens with age -d and with us.
TEST_P(AgeInteropOurs, OpensWithAge)
{
    const InteropCase c = GetParam();
    TempDir dir;
    const std::string plain = RandomBytes(c.size, static_cast<unsigned>(c.size) + 1);
    WriteAll(dir / "plain", plain);
    // The payload's edges need no costly key: one case is written at the
    // work factor we use, the others at a low one, which age accepts too.
    const bool real = c.size == 65536 && !c.armored;
    // Built by hand instead of through the Encrypt helper, because that one cannot ask for armor.
    zel::AgeArgs a = Args(dir / "plain", dir / "enc.qor", kPassword);
    a.armor = c.armored;
    zel::WorkCounters progress;
    const zel::WorkResult r = zel::EncryptAgeFile(a, progress, real ? zel::AgeTuning{} : Fast(10));
    ASSERT_TRUE(r.ok()) << Describe(r);
    EXPECT_EQ(progress.done.load(), progress.total.load());
    std::string enc;
    ASSERT_NO_FATAL_FAILURE(Binary(ReadAll(dir / "enc.qor"), c.armored, enc));
    // rfind with position 0 tests for a prefix without searching the rest of the data.
    ASSERT_EQ(enc.rfind("age-encryption.org/v1\n-> scrypt ", 0), 0u);
    const age::HeaderParse h = age::ParseHeader(Bytes(enc), enc.size());
    ASSERT_EQ(h.status, age::HeaderStatus::Ok);
    ASSERT_EQ(h.header.stanzas.size(), 1u);
    // The first argument of a scrypt stanza is the salt and the second the work factor in decimal,
    // so this shows that the tuning reached the file and that the default is 18.
    EXPECT_EQ(h.header.stanzas[0].args.at(1), real ? "18" : "10");
    ASSERT_EQ(RunAge({"-d", "-o", (dir / "out").string(), (dir / "enc.qor").string()}, kPassword), 0);
    EXPECT_TRUE(ReadAll(dir / "out") == plain);
    const zel::WorkResult back = Decrypt(dir / "enc.qor", dir / "back");
    ASSERT_TRUE(back.ok()) << Describe(back);
    EXPECT_TRUE(ReadAll(dir / "back") == plain);
}

// A file age -p writes (armored with -a) opens with us.
TEST_P(AgeInteropTheirs, OpensWithUs)
{
    const InteropCase c = GetParam();
    TempDir dir;
    const std::string plain = RandomBytes(c.size, static_cast<unsigned>(c.size) + 2);
    WriteAll(dir / "plain", plain);
    std::vector<std::string> args = {"-p", "-o", (dir / "in.age").string(), (dir / "plain").string()};
    // Options have to stand ahead of the input path, so the armor flag goes in at the front.
    if (c.armored)
        args.insert(args.begin(), "-a");
    ASSERT_EQ(RunAge(args, kPassword), 0);
    const std::string enc = ReadAll(dir / "in.age");
    ASSERT_EQ(age::DetectAge(Bytes(enc), enc.size(), true).look, c.armored ? age::AgeLook::Armored : age::AgeLook::Binary);

    const zel::AgeUnlock u = zel::CheckAgePassword(dir / "in.age", kPassword);
    ASSERT_TRUE(u.result.ok()) << Describe(u.result);
    // Hands on the key from the check, so each case derives the key once at the cost `age` chose
    // and also covers the path with an unlocked key.
    const zel::WorkResult r = Decrypt(dir / "in.age", dir / "out", kPassword, {}, &u.key);
    ASSERT_TRUE(r.ok()) << Describe(r);
    EXPECT_TRUE(ReadAll(dir / "out") == plain);

    if (c.armored) {
        // age's armor is the very text our writer makes of the same bytes.
        age::ArmorDecoder dec;
        std::string binary;
        ASSERT_TRUE(dec.Feed(Bytes(enc), enc.size(), binary) && dec.Finish());
        age::ArmorEncoder armor;
        std::string again;
        // Feed and Finish both append to the same string; the closing part of the armor comes only
        // with Finish, so the comparison needs both.
        armor.Feed(Bytes(binary), binary.size(), again);
        armor.Finish(again);
        EXPECT_EQ(again, enc);
    } else if (c.size == 1) {
        // age writes the very header we would write for its stanza and key.
        const age::HeaderParse h = age::ParseHeader(Bytes(enc), enc.size());
        ASSERT_EQ(h.status, age::HeaderStatus::Ok);
        uint8_t macKey[32];
        // The checked key is the file key itself. Its MAC key and the parsed stanzas are all
        // WriteHeader needs, so an equal result proves both the text layout and the MAC.
        age::HeaderMacKey(u.key.data(), macKey);
        EXPECT_EQ(age::WriteHeader(h.header.stanzas, macKey), enc.substr(0, h.header.headerBytes));
        // Holds as long as our work factor has as many digits as the one `age` wrote, since
        // nothing else in a scrypt header varies in length.
        EXPECT_EQ(h.header.headerBytes, age::HeaderSize(age::kEncryptWorkFactor));
        EXPECT_EQ(zel::CheckAgePassword(dir / "in.age", "pässwörd").result.failure.what, Action::WrongPassword);
    }
}

// Files for keys: an age X25519 key and an ssh-ed25519 key of the tools' making.
class AgeKeyInterop : public testing::TestWithParam<InteropCase> {
protected:
    // Each test gets a new fixture and with it a new folder and new keys. The key files stay in
    // that folder, so listings have to include them.
    TempDir dir;
    age::IdentityList x25519, ssh;
    std::string publicKey;

    void SetUp() override
    {
        std::string out;
        ASSERT_EQ(RunCommand("age-keygen -o " + Quote((dir / "key.txt").string()), &out), 0) << out;
        ASSERT_EQ(RunCommand("ssh-keygen -q -t ed25519 -N '' -C test -f " + Quote((dir / "id_ed25519").string()),
                             &out),
                  0)
            << out;
        ASSERT_EQ(RunCommand("age-keygen -y " + Quote((dir / "key.txt").string()), &publicKey), 0);
        // The tool's output ends in a newline, which would split the shell command that the key is
        // later put into.
        publicKey = publicKey.substr(0, publicKey.find('\n'));
        // The parser returns something that tests true on an error, so false means that the
        // identities were read.
        ASSERT_FALSE(age::ParseIdentityFile(ReadAll(dir / "key.txt"), "key.txt", x25519));
        ASSERT_FALSE(age::ParseIdentityFile(ReadAll(dir / "id_ed25519"), "id_ed25519", ssh));
    }

    // The empty password leaves the identities as the only way to open the file. The counters are
    // not compared, as this also serves the case that must fail.
    zel::WorkResult DecryptWith(const age::IdentityList& identities, const fs::path& from, const fs::path& to)
    {
        zel::AgeArgs a = Args(from, to, "");
        a.identities = identities;
        zel::WorkCounters progress;
        return zel::DecryptAgeFile(a, progress);
    }
};

// A file age writes with -r and -R (armored with -a) opens with either identity.
TEST_P(AgeKeyInterop, TheirsOpensWithOurIdentities)
{
    const InteropCase c = GetParam();
    const std::string plain = RandomBytes(c.size, static_cast<unsigned>(c.size) + 3);
    WriteAll(dir / "plain", plain);
    std::string out;
    ASSERT_EQ(RunCommand(std::string("age ") + (c.armored ? "-a " : "") + "-r " + publicKey + " -R " +
                             Quote((dir / "id_ed25519.pub").string()) + " -o " + Quote((dir / "in.age").string()) +
                             " " + Quote((dir / "plain").string()),
                         &out),
              0)
        << out;
    // The file carries a stanza for each recipient, so either list has to be enough alone; the
    // output is removed so that the second can write it.
    for (const age::IdentityList* ids : {&x25519, &ssh}) {
        const zel::WorkResult r = DecryptWith(*ids, dir / "in.age", dir / "out");
        ASSERT_TRUE(r.ok()) << Describe(r);
        EXPECT_TRUE(ReadAll(dir / "out") == plain);
        fs::remove(dir / "out");
    }
    // Keys the file is not for: told so, nothing written.
    const auto stranger = age::X25519Identity::Generate();
    ASSERT_TRUE(stranger);
    const zel::WorkResult r =
        DecryptWith({std::make_shared<age::X25519Identity>(*stranger)}, dir / "in.age", dir / "out");
    EXPECT_EQ(r.failure.what, Action::NotForYourKeys);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"id_ed25519", "id_ed25519.pub", "in.age", "key.txt",
                                                               "plain"}));
}

// Our file for both keys (armored when asked) opens with age -d -i and either key.
TEST_P(AgeKeyInterop, OursOpensWithAgeAndEitherKey)
{
    const InteropCase c = GetParam();
    const std::string plain = RandomBytes(c.size, static_cast<unsigned>(c.size) + 4);
    WriteAll(dir / "plain", plain);
    zel::AgeArgs a = Args(dir / "plain", dir / "enc.qor", "");
    a.armor = c.armored;
    ASSERT_FALSE(age::ParseRecipient(publicKey, {}, a.recipients));
    const std::string sshPub = ReadAll(dir / "id_ed25519.pub");
    // Only the first line is the recipient; the key file ends in a newline.
    ASSERT_FALSE(age::ParseRecipient(sshPub.substr(0, sshPub.find('\n')), {}, a.recipients));
    zel::WorkCounters progress;
    const zel::WorkResult r = zel::EncryptAgeFile(a, progress);
    ASSERT_TRUE(r.ok()) << Describe(r);
    EXPECT_EQ(progress.done.load(), progress.total.load());
    std::string enc;
    ASSERT_NO_FATAL_FAILURE(Binary(ReadAll(dir / "enc.qor"), c.armored, enc));
    const age::HeaderParse h = age::ParseHeader(Bytes(enc), enc.size());
    ASSERT_EQ(h.status, age::HeaderStatus::Ok);
    // The stanzas follow the order in which the recipients were added above, X25519 first.
    // Swapping the two ParseRecipient calls would fail the type checks below.
    ASSERT_EQ(h.header.stanzas.size(), 2u);
    EXPECT_EQ(h.header.stanzas[0].type, "X25519");
    EXPECT_EQ(h.header.stanzas[1].type, "ssh-ed25519");
    for (const char* key : {"key.txt", "id_ed25519"}) {
        SCOPED_TRACE(key);
        std::string out;
        ASSERT_EQ(RunCommand("age -d -i " + Quote((dir / key).string()) + " -o " + Quote((dir / "out").string()) +
                                 " " + Quote((dir / "enc.qor").string()),
                             &out),
                  0)
            << out;
        EXPECT_TRUE(ReadAll(dir / "out") == plain);
        // Cleared for the second key and for our own decryption after the loop, which writes the
        // same name.
        fs::remove(dir / "out");
    }
    // Our own decryption of it; the password path refuses it as before.
    const zel::WorkResult back = DecryptWith(ssh, dir / "enc.qor", dir / "out");
    ASSERT_TRUE(back.ok()) << Describe(back);
    EXPECT_TRUE(ReadAll(dir / "out") == plain);
    EXPECT_EQ(Decrypt(dir / "enc.qor", dir / "out2").failure.what, Action::AgeKeysOnly);
}

// The three suites share one prefix, which works because the fixture names differ. With 12 cases
// each, the two tests on AgeKeyInterop run 24 times and those of the other suites 12 times each.
INSTANTIATE_TEST_SUITE_P(AgeInterop, AgeKeyInterop, testing::ValuesIn(InteropCases()), InteropName);
INSTANTIATE_TEST_SUITE_P(AgeInterop, AgeInteropOurs, testing::ValuesIn(InteropCases()), InteropName);
INSTANTIATE_TEST_SUITE_P(AgeInterop, AgeInteropTheirs, testing::ValuesIn(InteropCases()), InteropName);

} // namespace
