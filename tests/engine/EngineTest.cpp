/*
 * Checks the file encryption engine from the key bytes up to whole files on disk. The lower tests
 * hold AcquireKey, ChunkIsFinal and ChunkCipher against stored vectors and against a second
 * version of the chunk rule written here on nettle's RC4. The upper ones build EngineArgs with
 * Args, run them through Transform, TransformSource or EngineWorker, and then look at the output
 * bytes, the WorkResult, what is left in the folder and the error log. Tests on the EngineTest
 * fixture get a fresh scratch home and temporary folder. Args refuses to replace an existing
 * output unless told otherwise, so loops delete the old output before the next run.
 */
#include "engine/Engine.h"

#include "base/DataFolder.h"
#include "base/Text.h"
#include "engine/ErrorLog.h"
#include "base/FileSystem.h"
#include "store/ScrambleCodec.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <nettle/arcfour.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace zel::test;

// Index of the first differing byte (npos when equal), to keep failures short.
size_t FirstDifference(const std::string& a, const std::string& b)
{
    // The four-iterator form stops at the end of the shorter string, so strings of unequal length
    // need no check beforehand.
    const auto m = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    // Both ends must be reached to count as equal. "ab" against "abc" runs out of the first string
    // only and gives 2, the length of the shared part.
    return m.first == a.end() && m.second == b.end() ? std::string::npos
                                                     : static_cast<size_t>(m.first - a.begin());
}

// The plain text of the fixtures, as the generator script builds it.
std::string Plain(size_t size)
{
    // Each byte depends on its index alone, so Plain(n) is also the start of any longer Plain
    // text.
    std::string s(size, '\0');
    // The factor 131 alone would repeat after 256 bytes and make all 512-byte chunks alike. Adding
    // i >> 9 shifts each chunk by one: byte 0 is 7, byte 512 is 8. A chunk written to a
    // neighbour's place therefore shows up as a difference.
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + (i >> 9) + 7) & 0xFF);
    return s;
}

// Hashes the data in one go and returns hex text, so that an output can be compared with the
// digest lines of vectors.txt instead of a stored copy.
std::string Sha256(const std::string& data)
{
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return Hex(digest, sizeof digest);
}

// Expected values read from vectors.txt. The digests map an input size to the SHA-256, in hex, of
// the encrypted Plain text of that size.
struct Vectors {
    std::vector<std::pair<std::string, std::string>> keys;   // UTF-8 key text, key hex
    std::string filePassword;
    std::map<size_t, std::string> digests;

    // Reads one record per line: a kind and up to two fields. A file that can't be opened gives an
    // empty Vectors and no error, so the tests assert that there are entries before they loop over
    // them.
    static Vectors Load()
    {
        Vectors v;
        std::ifstream in(FixturesDir() + "/engine/vectors.txt");
        // "-" stands for an empty text.
        const auto text = [](const std::string& hex) { return hex == "-" ? std::string() : FromHex(hex); };
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            // Declared anew for each line, so a record with only one field, such as
            // "filepassword", leaves b empty instead of keeping the last line's value.
            std::string kind, a, b;
            f >> kind >> a >> b;
            if (kind == "key")
                v.keys.emplace_back(text(a), b);
            else if (kind == "filepassword")
                v.filePassword = text(a);
            else if (kind == "digest")
                v.digests[std::stoul(a)] = b;
        }
        return v;
    }
};

// Builds the arguments for one run. With replace left at false the destination must not exist yet,
// or the run is refused with EEXIST.
zel::EngineArgs Args(const char* mode, const wxString& password, const fs::path& from, const fs::path& to,
                     bool replace = false)
{
    zel::EngineArgs a;
    a.modeSwitch = mode;
    a.password = zel::KeyText(password);
    a.source = Wx(from);
    a.destination = Wx(to);
    a.replaceExisting = replace;
    return a;
}

// Runs TransformFile with the given block size and injected faults, and returns its result for the
// caller to judge. The counters are local, so the rule that a successful run ends with done equal
// to total is checked here for every caller.
zel::WorkResult Transform(const zel::EngineArgs& args, size_t ioBlock = zel::kDefaultIoBlock,
                         zel::TransformFaults faults = {})
{
    zel::WorkCounters progress;
    zel::TransformTuning tuning;
    tuning.ioBlock = ioBlock;
    tuning.faults = faults;
    const zel::WorkResult r = zel::TransformFile(args, progress, tuning);
    if (r.ok()) {
        EXPECT_EQ(progress.done.load(), progress.total.load());
    }
    return r;
}

// Shared ground for the tests that touch files. The log lives under the scratch home's data
// folder, while sources and outputs go to dir, so a listing of dir shows only what a test and the
// engine put there.
class EngineTest : public ::testing::Test {
protected:
    zel::test::ScratchHome home;
    TempDir dir;
    std::string LogText() { return ReadAll(home.DataHome() / "ZelmoraFileEncryption" / "ErrorFunctionLogs.txt"); }
    // The log writer does nothing when this folder is missing, so a test that expects entries has
    // to call this first.
    void MakeLogFolder() { fs::create_directories(home.DataHome() / "ZelmoraFileEncryption"); }
};

// --- key and key stream ------------------------------------------------------

TEST(EngineKey, MatchesIndependentlyComputedKeys)
{
    const Vectors v = Vectors::Load();
    // Without this, a missing vector file would mean zero rounds of the loop and a test that
    // passes without checking anything.
    ASSERT_GE(v.keys.size(), 4u);
    for (const auto& [utf8, keyHex] : v.keys) {
        // The length is passed along so that the text is taken whole, including the empty text
        // that "-" stands for in the vectors.
        zel::KeyContext k = zel::AcquireKey(zel::KeyText(wxString::FromUTF8(utf8.data(), utf8.size())));
        EXPECT_TRUE(k.key);
        EXPECT_EQ(Hex(k.bytes, sizeof k.bytes), keyHex) << "key text '" << utf8 << "'";
        zel::ReleaseKey(k);
        // Releasing must wipe the key in place: 16 zero bytes print as 32 '0' digits.
        EXPECT_EQ(Hex(k.bytes, sizeof k.bytes), std::string(32, '0'));
    }
}

// Guards the distinction between typed text and its encoded form: both are accepted as key text,
// but they are different keys, so a caller that mixes them up gets different output.
TEST(EngineKey, EncodedPasswordGivesAnotherKeyThanTheTypedText)
{
    zel::KeyContext typed = zel::AcquireKey(zel::KeyText("secret"));
    zel::KeyContext encoded = zel::AcquireKey(zel::KeyText(zel::EncodeText("secret")));
    // Only the first five bytes are compared, the same part that the sample key of the ChunkCipher
    // test fills, so a difference further along would not be enough to pass.
    EXPECT_NE(Hex(typed.bytes, 5), Hex(encoded.bytes, 5));
}

// The position is the offset just after a chunk, not its start: {512, 513} is the first of two
// chunks, {513, 513} the one-byte chunk that ends the file.
struct FlagCase { uint64_t position; uint64_t total; bool final; };

TEST(ChunkFlag, UsesThirtyTwoBitSizeAndPosition)
{
    const uint64_t G4 = uint64_t{1} << 32;
    // The two values are narrowed differently: the size wraps around, the position stops at the
    // largest 32-bit value. For a size of 4 GiB + 1000 the size reads as 1000, so the chunk ending
    // at 512 is not final but the one ending at 1024 is, although almost the whole file is still
    // to come.
    const FlagCase cases[] = {
        {512, 513, false}, {513, 513, true}, {512, 512, true}, {1, 1, true},
        {G4 - 512, G4 - 1, false}, {G4 - 1, G4 - 1, true},
        {512, G4, true},                         // size 4 GiB reads as 0: every chunk is final
        {512, G4 + 1000, false}, {1024, G4 + 1000, true},
        {G4, G4 + 1000, true},                   // a position of 4 GiB reads as 0xFFFFFFFF
        {G4 + 512, G4 + 100000, true},
        {1536, G4 + 1536, true}, {1024, G4 + 1536, false},
    };
    for (const FlagCase& c : cases)
        EXPECT_EQ(zel::ChunkIsFinal(c.position, c.total), c.final) << c.position << " of " << c.total;
}

// The rule written out chunk by chunk, as the file format defines it: 512-byte
// chunks, 32-bit size and position, and a fresh key stream after each chunk
// that carried the final flag.
std::string ReferenceTransform(const uint8_t key[16], uint64_t total, const std::string& prefix)
{
    // The prefix must not be longer than total, since total - start is unsigned and would wrap. It
    // may be shorter, which lets the rule be tried for sizes above 4 GiB with a few kilobytes in
    // memory.
    arcfour_ctx ctx;
    arcfour_set_key(&ctx, 16, key);
    std::string out = prefix;
    for (size_t start = 0; start < prefix.size(); start += 512) {
        const size_t n = std::min<size_t>(512, prefix.size() - start);
        // The offset comes from the full size, not from the prefix, so a prefix that stops inside
        // a chunk still gets the position the real file would have. With total 5000 the last chunk
        // starts at 4608 and ends at 5000.
        const uint64_t after = start + std::min<uint64_t>(512, total - start);
        const uint32_t q = after >= (uint64_t{1} << 32) ? 0xFFFFFFFFu : static_cast<uint32_t>(after);
        const uint32_t z = static_cast<uint32_t>(total);
        arcfour_crypt(&ctx, n, reinterpret_cast<uint8_t*>(&out[start]), reinterpret_cast<uint8_t*>(&out[start]));
        // The size is fixed and the position only grows, so once one chunk is final all later ones
        // are too, and each starts again at the first byte of the key stream. For 4 GiB + 1000 the
        // first two chunks share one stream and the third begins the repeats.
        if (q >= z)
            arcfour_set_key(&ctx, 16, key);
    }
    return out;
}

// Compares ChunkCipher with ReferenceTransform for sizes on both sides of 4 GiB. The caller's
// buffer sizes must have no effect, so the cipher has to carry its place within a chunk from one
// Apply call to the next.
TEST(ChunkCipher, FollowsTheFlagRuleForAnyBufferSplit)
{
    const uint8_t key[16] = {0x34, 0xf9, 0x02, 0x8a, 0xc7};
    const uint64_t G4 = uint64_t{1} << 32;
    // Sizes up to 5000 are run to their end; the larger ones only over the first 8269 bytes. 4 GiB
    // and 4 GiB + 1 make every chunk final, 4 GiB + 1536 makes the third chunk the first final one
    // by exact equality, and 4 GiB + 12288 has no final chunk within the prefix.
    const uint64_t totals[] = {0, 1, 511, 512, 513, 5000, G4, G4 + 1, G4 + 1000, G4 + 1536, G4 + 4096 * 3};
    const std::string plain = Plain(8192 + 77);
    for (const uint64_t total : totals) {
        const std::string prefix = plain.substr(0, static_cast<size_t>(std::min<uint64_t>(total, plain.size())));
        const std::string want = ReferenceTransform(key, total, prefix);
        // 1 and 7 cut chunks into many pieces, 512 matches them, 1000 crosses their edges at
        // changing places, and 8192 hands over sixteen at once.
        for (const size_t split : {size_t{1}, size_t{7}, size_t{512}, size_t{1000}, size_t{8192}}) {
            // A new cipher for each split, because position and key stream move on with every
            // Apply.
            zel::ChunkCipher cipher(key, total);
            std::string got = prefix;
            for (size_t at = 0; at < got.size(); at += split)
                cipher.Apply(reinterpret_cast<uint8_t*>(&got[at]), std::min(split, got.size() - at));
            ASSERT_EQ(FirstDifference(got, want), std::string::npos) << "total " << total << " split " << split;
            EXPECT_EQ(cipher.Position(), got.size());
        }
    }
    // Under 4 GiB the whole file is one continuous key stream.
    const std::string continuous = ReferenceTransform(key, G4 - 1, plain);   // never final in this prefix
    // With the true size only the last chunk is final, and nothing follows it that could show the
    // restarted stream.
    EXPECT_EQ(FirstDifference(ReferenceTransform(key, plain.size(), plain), continuous), std::string::npos);
    // From 4 GiB on, chunks after the first final one repeat the stream's start.
    const std::string at4G = ReferenceTransform(key, G4, std::string(1024, '\0'));
    // Ciphering zero bytes yields the key stream itself, so equal halves mean that the second
    // chunk began the stream again.
    EXPECT_EQ(FirstDifference(at4G.substr(0, 512), at4G.substr(512)), std::string::npos);
}

// --- whole files ------------------------------------------------------------

TEST_F(EngineTest, OutputsMatchIndependentlyComputedFiles)
{
    const Vectors v = Vectors::Load();
    ASSERT_FALSE(v.filePassword.empty());
    // The expected files belong to the encoded form of the password, not to the typed text, which
    // would give another key.
    const wxString master = zel::EncodeText(wxString::FromUTF8(v.filePassword.c_str()));
    const fs::path src = dir / "plain", dst = dir / "plain.qor";
    // Nothing, a single byte, and one byte below, at and above the chunk size.
    for (const size_t size : {0, 1, 511, 512, 513}) {
        const std::string want =
            ReadAll(fs::path(FixturesDir()) / "engine" / ("out_" + std::to_string(size) + ".bin"));
        ASSERT_EQ(want.size(), size) << "fixture for " << size;
        WriteAll(src, Plain(size));
        // The block size is only a matter of reading and writing and must not show in the output.
        // 1 and 100 make a chunk span several blocks.
        for (const size_t block : {size_t{1}, size_t{100}, size_t{512}, zel::kDefaultIoBlock}) {
            fs::remove(dst);
            ASSERT_TRUE(Transform(Args("-e", master, src, dst), block).ok()) << size;
            EXPECT_EQ(FirstDifference(ReadAll(dst), want), std::string::npos) << "size " << size << " block " << block;
        }
    }
    ASSERT_FALSE(v.digests.empty());
    for (const auto& [size, digest] : v.digests) {
        WriteAll(src, Plain(size));
        // 4099 keeps block edges from lining up with chunk edges.
        for (const size_t block : {size_t{4096} + 3, zel::kDefaultIoBlock, size_t{1} << 20}) {
            fs::remove(dst);
            ASSERT_TRUE(Transform(Args("-e", master, src, dst), block).ok());
            EXPECT_EQ(Sha256(ReadAll(dst)), digest) << "size " << size << " block " << block;
        }
    }
}

TEST_F(EngineTest, RoundTripModeSwitchesAndWrongPassword)
{
    const std::string plain = Plain(100000);
    const fs::path src = dir / "a.bin", enc = dir / "a.bin.qor", dec = dir / "a.out";
    WriteAll(src, plain);
    // The two bytes C3 A4 are the letter ä in UTF-8, so the round trip also covers a password
    // outside ASCII.
    const wxString master = zel::EncodeText(wxString::FromUTF8("p\xC3\xA4ss"));
    ASSERT_TRUE(Transform(Args("-e", master, src, enc)).ok());
    const std::string cipher = ReadAll(enc);
    ASSERT_EQ(cipher.size(), plain.size());
    // Equal size alone would also hold for a plain copy, so the content must differ as well.
    EXPECT_NE(cipher, plain);
    for (const char* mode : {"-d", "-D", "-e", "-x", ""}) {   // one operation, whatever the switch
        fs::remove(dec);
        ASSERT_TRUE(Transform(Args(mode, master, enc, dec)).ok()) << mode;
        EXPECT_EQ(FirstDifference(ReadAll(dec), plain), std::string::npos) << mode;
    }
    fs::remove(dec);
    // A wrong password is not a failure: the output has exactly the source's length, with no extra
    // field to check a key against. The run succeeds and simply gives other bytes.
    ASSERT_TRUE(Transform(Args("-d", zel::EncodeText("other"), enc, dec)).ok());
    const std::string wrong = ReadAll(dec);
    EXPECT_EQ(wrong.size(), plain.size());
    EXPECT_NE(wrong, plain);
}

// With no bytes to process, Done and Total are both 0 from start to end, so completion has to show
// through Finished. The output file must still be created.
TEST_F(EngineTest, EmptySourceCompletesAtOnce)
{
    WriteAll(dir / "empty", "");
    zel::EngineWorker worker(Args("-e", "k", dir / "empty", dir / "empty.qor"), {});
    const zel::WorkResult r = worker.Wait();
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(worker.Finished());
    EXPECT_EQ(worker.Total(), 0u);
    EXPECT_TRUE(fs::exists(dir / "empty.qor"));
    EXPECT_EQ(fs::file_size(dir / "empty.qor"), 0u);
}

// Takes the worker's path instead of a direct call. Once Wait has returned, the counters must show
// the full size, and a second worker must bring the plain text back.
TEST_F(EngineTest, WorkerPublishesProgressAndResult)
{
    const std::string plain = Plain(300000);
    WriteAll(dir / "w", plain);
    zel::EngineWorker worker(Args("-e", "k", dir / "w", dir / "w.qor"), {});
    const zel::WorkResult r = worker.Wait();
    ASSERT_TRUE(r.ok()) << r.failure.Describe();
    EXPECT_TRUE(worker.Finished());
    EXPECT_EQ(worker.Done(), plain.size());
    EXPECT_EQ(worker.Total(), plain.size());

    zel::EngineWorker back(Args("-d", "k", dir / "w.qor", dir / "w.out"), {});
    ASSERT_TRUE(back.Wait().ok());
    EXPECT_EQ(FirstDifference(ReadAll(dir / "w.out"), plain), std::string::npos);
}

// --- byte sources ------------------------------------------------------------

// Delivers `plain` in reads of `step` bytes, with four bytes zeroed at each
// hole, and hands out a hole's real bytes `delay` bytes after the hole (at
// the end at the latest).
class HoleySource final : public zel::ByteSource {
public:
    // Each hole must lie at least four bytes before the end, as four bytes are copied from it, and
    // m_given has room for 64 holes. Offsets count from the start of the plain text.
    HoleySource(std::string plain, std::vector<uint64_t> holes, size_t step, uint64_t delay)
        : m_plain(std::move(plain)), m_holes(std::move(holes)), m_step(step), m_delay(delay)
    {
    }
    uint64_t Size() const override { return m_plain.size(); }
    zel::Failure Read(uint8_t* data, size_t capacity, size_t& got) override
    {
        // At the end of the text this becomes 0, which is how the reader learns that nothing is
        // left.
        got = std::min<size_t>({capacity, m_step, m_plain.size() - m_at});
        std::memcpy(data, m_plain.data() + m_at, got);
        // Checked byte by byte, since a read may begin or end inside a hole. With three-byte reads
        // the hole at 14 loses byte 14 in one read and bytes 15 to 17 in the next.
        for (const uint64_t hole : m_holes)
            for (uint64_t k = hole; k < hole + 4; ++k)
                if (k >= m_at && k < m_at + got)
                    data[k - m_at] = 0;
        // Fill the whole capacity unless at the end, as the contract asks.
        size_t more = 0;
        // A step that fell short of the capacity is continued by a nested call. For a capacity of
        // 4096 and steps of 1000 that makes four full steps and a last one of 96. The position
        // moves on before the call so that the nested read starts in the right place.
        if (got == m_step && got < capacity && m_at + got < m_plain.size()) {
            m_at += got;
            Read(data + got, capacity - got, more);
            got += more;
            return {};
        }
        // Reached by the innermost call. The outer calls return earlier, because the nested ones
        // have already advanced the position past their own bytes.
        m_at += got;
        return {};
    }
    // Hands out at most one hole per call and each hole once, so the caller has to ask again until
    // it gets false.
    bool TakeLateBytes(zel::LateBytes& late) override
    {
        for (size_t i = 0; i < m_holes.size(); ++i) {
            // A hole is due once reading has passed its end by the delay, capped at the text's
            // size. For the hole at 69997 and a delay of 5000 that would be 75001, beyond the
            // 70001 bytes there are; without the cap it would never be handed out.
            if (!m_given[i] && m_at >= std::min<uint64_t>(m_holes[i] + 4 + m_delay, m_plain.size())) {
                m_given[i] = true;
                late.offset = m_holes[i];
                std::memcpy(late.bytes, m_plain.data() + m_holes[i], 4);
                return true;
            }
        }
        return false;
    }

private:
    const std::string m_plain;
    const std::vector<uint64_t> m_holes;
    const size_t m_step;
    const uint64_t m_delay;
    uint64_t m_at = 0;
    std::vector<bool> m_given = std::vector<bool>(64, false);
};

// Late bytes land where they belong whether the block holding them is
// still in memory or already written, across block and chunk edges; the
// result is what the whole plain text gives.
TEST_F(EngineTest, ASourceWithLateBytesGivesTheSameOutputAsTheWholeFile)
{
    const std::string plain = Plain(70001);
    WriteAll(dir / "plain", plain);
    ASSERT_TRUE(Transform(Args("-e", "k", dir / "plain", dir / "want")).ok());
    const std::string want = ReadAll(dir / "want");
    // The holes cover the first and the last four bytes, the chunk edge at 512 (510 to 513) and
    // the block edge at 4096 (4094 to 4097).
    const std::vector<uint64_t> holes = {0, 14, 510, 4094, 65536, 69997};
    for (const size_t block : {size_t{3}, size_t{512}, size_t{4096}, size_t{1} << 20}) {
        // A delay of 5000 with small blocks means that the block was written long before its bytes
        // arrive; with the 1 MiB block everything is still in memory.
        for (const uint64_t delay : {uint64_t{0}, uint64_t{1}, uint64_t{5000}}) {
            SCOPED_TRACE(std::to_string(block) + " " + std::to_string(delay));
            // Made anew for each run, as it remembers its position and the holes already handed
            // out.
            HoleySource source(plain, holes, 1000, delay);
            zel::WorkCounters counters;
            zel::TransformTuning tuning;
            tuning.ioBlock = block;
            fs::remove(dir / "got");
            zel::EngineArgs args = Args("-e", "k", dir / "plain", dir / "got");
            ASSERT_TRUE(zel::TransformSource(args, source, counters, tuning).ok());
            EXPECT_EQ(FirstDifference(ReadAll(dir / "got"), want), std::string::npos);
            // Late bytes replace bytes already counted and must not be added to the progress a
            // second time.
            EXPECT_EQ(counters.done.load(), plain.size());
        }
    }
}

// With a name sequence the output never replaces a file: it takes the
// first free name and says which.
TEST_F(EngineTest, AnOutputWithNextNamesTakesTheFirstFreeOne)
{
    WriteAll(dir / "src", "data");
    WriteAll(dir / "out.qor", "keep 1");
    WriteAll(dir / "out(2).qor", "keep 2");
    zel::EngineArgs args = Args("-e", "k", dir / "src", dir / "out.qor");
    // The name without a number counts as the first, so attempt 1 gives "out(2).qor" and attempt 2
    // "out(3).qor", the first one that is free here.
    args.nextName = [&](int attempt) { return Wx(dir / ("out(" + std::to_string(attempt + 1) + ").qor")); };
    // Without holes this is just a source of four bytes.
    HoleySource source("data", {}, 4096, 0);
    zel::WorkCounters counters;
    wxString taken;
    // The last argument receives the name really used, which the caller can't know beforehand.
    ASSERT_TRUE(zel::TransformSource(args, source, counters, {}, 0600, &taken).ok());
    EXPECT_EQ(taken, Wx(dir / "out(3).qor"));
    EXPECT_EQ(ReadAll(dir / "out.qor"), "keep 1");
    EXPECT_EQ(ReadAll(dir / "out(2).qor"), "keep 2");
    EXPECT_EQ(fs::file_size(dir / "out(3).qor"), 4u);
}

// --- pre-flight -------------------------------------------------------------

TEST_F(EngineTest, PreflightRefusals)
{
    // Asks PreflightFiles about each case, checks that asking left no trace, and only then runs
    // the permitted cases for real. That order matters, because the real runs create files.
    WriteAll(dir / "src", "data");
    WriteAll(dir / "secret", "data");
    fs::permissions(dir / "secret", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(dir / "ro");
    // No write bit for anyone, so creating a file inside fails with EACCES.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    WriteAll(dir / "existing", "keep me");
    fs::create_directory(dir / "folder");
    // A source whose ".qor" name would pass the longest path the system takes.
    fs::path deep = dir.path();
    // Each round adds a folder name of 200 characters until what is left for the file name is at
    // most 251, so that the name with ".qor" added still fits the limit of 255.
    while (4094 - deep.native().size() - 1 > 251)   // the name itself stays short enough
        deep /= std::string(200, 'd');
    // The source path comes to exactly 4094 bytes, which the system accepts. With ".qor" it is
    // 4098 and too long as a path, while its last name alone would be allowed.
    const fs::path deepSource = deep / std::string(4094 - deep.native().size() - 1, 's');
    WriteAll(deepSource, "data");
    using zel::Action;
    // An Action of None with err 0 means that the files are accepted.
    struct Case { const char* what; fs::path from, to; bool replace; Action refused; int err; };
    const Case cases[] = {
        // Names the file system cannot hold are found before any work is done.
        {"longest name", dir / "src", dir / std::string(255, 'n'), false, Action::None, 0},
        {"name one byte too long", dir / "src", dir / std::string(256, 'n'), false, Action::Create,
         ENAMETOOLONG},
        {"path too long", deepSource, deepSource.native() + ".qor", false, Action::Create,
         ENAMETOOLONG},
        {"fine", dir / "src", dir / "out", false, Action::None, 0},
        {"missing source", dir / "absent", dir / "out", false, Action::Open, ENOENT},
        {"unreadable source", dir / "secret", dir / "out", false, Action::Open, EACCES},
        {"folder as source", dir / "folder", dir / "out", false, Action::Open, EISDIR},
        {"missing folder", dir / "src", dir / "no" / "out", false, Action::Create, ENOENT},
        {"read-only folder", dir / "src", dir / "ro" / "out", false, Action::Create, EACCES},
        {"existing, not agreed", dir / "src", dir / "existing", false, Action::Create, EEXIST},
        {"existing, agreed", dir / "src", dir / "existing", true, Action::None, 0},
        {"folder as destination", dir / "src", dir / "folder", true, Action::Create, EISDIR},
    };
    const std::vector<std::string> before = zel::test::Listing(dir.path());
    for (const Case& c : cases) {
        // Root passes the permission bits, so the EACCES cases need another user. The object lasts
        // for one round, and the checks on the listing afterwards run as the original user again.
        zel::test::AsNobody nobody;
        const zel::Failure f = zel::PreflightFiles(Args("-e", "k", c.from, c.to, c.replace));
        EXPECT_EQ(f.what, c.refused) << c.what;
        EXPECT_EQ(f.err, c.err) << c.what;
    }
    // The pre-flight changes nothing: no file created, none truncated.
    EXPECT_EQ(zel::test::Listing(dir.path()), before);
    EXPECT_EQ(ReadAll(dir / "existing"), "keep me");

    // A yes from the pre-flight should hold in practice, so each accepted case is now run to the
    // end under the same user.
    for (const Case& c : cases) {
        zel::test::AsNobody nobody;
        if (c.refused != Action::None)
            continue;
        zel::EngineWorker worker(Args("-e", "k", c.from, c.to, c.replace), {});
        EXPECT_TRUE(worker.Wait().ok()) << c.what;
        // The source holds the four bytes "data", and the output keeps the length.
        EXPECT_EQ(fs::file_size(c.to), 4u) << c.what;
    }
    EXPECT_NE(ReadAll(dir / "existing"), "keep me");   // replaced only where agreed
}

// --- a source that changes while it is read --------------------------------

// The source is changed at a known moment through the read seam; the change
// itself is real (appends, truncation, writes in place on the real file).
TEST_F(EngineTest, SourceThatChangesWhileReadFailsAndLeavesNothing)
{
    // With 64 KiB blocks the source takes five reads, so a change after the first block comes
    // while most of the file is still unread.
    constexpr size_t kSize = 300000;
    constexpr size_t kBlock = 64 * 1024;
    const fs::path src = dir / "growing.log";
    struct Case {
        const char* what;
        uint64_t when;   // after this many bytes were read
        std::function<void(const fs::path&)> change;
        bool fails;
    };
    const auto append = [](const fs::path& p) { std::ofstream(p, std::ios::app | std::ios::binary) << "more"; };
    const auto truncate = [](const fs::path& p) { fs::resize_file(p, 1000); };
    // Opening for both reading and writing keeps the content, where output alone would truncate
    // the file. The size stays the same, so size alone can't reveal this change.
    const auto rewrite = [](const fs::path& p) {   // same length, other bytes
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(kSize - 10);
        f << "0123456789";
    };
    // The content is untouched, yet this counts as a change too: a new modification time is enough
    // to fail the run.
    const auto touch = [](const fs::path& p) { fs::last_write_time(p, fs::file_time_type::clock::now()); };
    const Case cases[] = {
        {"unchanged", kBlock, [](const fs::path&) {}, false},
        {"grows while read", kBlock, append, true},
        {"grows after the last block", kSize, append, true},
        {"shrinks while read", kBlock, truncate, true},
        {"rewritten in place", kBlock, rewrite, true},
        {"only its time changes", kBlock, touch, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(src, Plain(kSize));
        // An old time, so that any write gives it a new one.
        fs::last_write_time(src, fs::file_time_type::clock::now() - std::chrono::hours(24));
        zel::TransformFaults faults;
        bool changed = false;
        // Called with the number of bytes read so far. The flag makes the change happen once, at
        // the first read that reaches c.when; with kSize that is after the last data was
        // delivered.
        faults.afterRead = [&](uint64_t readSoFar) {
            if (!changed && readSoFar >= c.when) {
                changed = true;
                c.change(src);
            }
        };
        const zel::WorkResult r = Transform(Args("-e", "k", src, dir / "growing.log.qor"), kBlock, faults);
        // Shows that the hook really ran; otherwise the "unchanged" case could pass without having
        // tested anything.
        EXPECT_TRUE(changed);
        if (c.fails) {
            EXPECT_EQ(r.status, zel::WorkStatus::Failed);
            EXPECT_EQ(r.failure.what, zel::Action::SourceChanged);
            EXPECT_TRUE(r.failure.Describe().Contains("changed while it was read")) << r.failure.Describe();
            // Only the source is left: neither the output nor a temporary file may remain.
            EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"growing.log"});
        } else {
            EXPECT_TRUE(r.ok()) << r.failure.Describe();
            EXPECT_EQ(fs::file_size(dir / "growing.log.qor"), kSize);
            fs::remove(dir / "growing.log.qor");
        }
    }
}

// --- permissions -------------------------------------------------------------

TEST_F(EngineTest, OutputTakesTheSourcesPermissionBits)
{
    struct Case { unsigned mode; mode_t umask; };
    // The 0644 case under umask 077 shows that the bits are set explicitly, since creation alone
    // would give 0600. The 0400 case needs an output that can be written first and ends up
    // read-only.
    const Case cases[] = {
        {0600, 022}, {0640, 022}, {0644, 022}, {0755, 022}, {0400, 022}, {0644, 077}, {0666, 0},
    };
    // A file that can't be examined gives 01000, a value that none of the cases expects, so a
    // missing output can't pass as a match. The mask keeps the set-uid bit visible for the last
    // check.
    const auto modeOf = [](const fs::path& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 01000u;
    };
    for (const Case& c : cases) {
        // Both numbers are printed in decimal: 0600 appears as 384 and 022 as 18.
        SCOPED_TRACE(std::to_string(c.mode) + " umask " + std::to_string(c.umask));
        // The umask belongs to the whole process, so it is put back at the end of each round. It
        // also affects the source as it is created, which is why chmod sets the exact mode
        // afterwards.
        const mode_t saved = ::umask(c.umask);
        WriteAll(dir / "plain", Plain(5000));
        ::chmod((dir / "plain").c_str(), c.mode);
        // Set-uid and similar bits are never copied.
        ASSERT_TRUE(Transform(Args("-e", "k", dir / "plain", dir / "plain.qor")).ok());
        EXPECT_EQ(modeOf(dir / "plain.qor"), c.mode);
        ASSERT_TRUE(Transform(Args("-d", "k", dir / "plain.qor", dir / "back")).ok());
        EXPECT_EQ(modeOf(dir / "back"), c.mode);
        EXPECT_EQ(FirstDifference(ReadAll(dir / "back"), Plain(5000)), std::string::npos);
        ::umask(saved);
        // The next round needs free output names, and a source left at 0400 could not be rewritten
        // by an ordinary user.
        for (const char* name : {"plain", "plain.qor", "back"})
            fs::remove(dir / name);
    }
    WriteAll(dir / "setuid", "x");
    ::chmod((dir / "setuid").c_str(), 04755);
    ASSERT_TRUE(Transform(Args("-e", "k", dir / "setuid", dir / "setuid.qor")).ok());
    EXPECT_EQ(modeOf(dir / "setuid.qor"), 0755u);
}

// --- failures ---------------------------------------------------------------

TEST_F(EngineTest, FailedWriteLeavesExistingFilesAsTheyWere)
{
    const std::string plain = Plain(50000);
    WriteAll(dir / "src", plain);
    WriteAll(dir / "dst", "previous content");
    // Fails before the first byte, inside the first chunk, midway, and one byte short of the
    // 50000.
    for (const int64_t after : {int64_t{0}, int64_t{511}, int64_t{20000}, int64_t{49999}}) {
        for (const size_t block : {size_t{512}, zel::kDefaultIoBlock}) {
            zel::TransformFaults faults;
            faults.failWriteAfter = after;
            for (const bool replace : {true, false}) {
                // Covers both an agreed replacement and a new file. The old content has to survive
                // the first, and the second must not leave "new" behind, which the listing below
                // checks.
                const fs::path to = replace ? dir / "dst" : dir / "new";
                const zel::WorkResult r = Transform(Args("-e", "k", dir / "src", to, replace), block, faults);
                EXPECT_EQ(r.status, zel::WorkStatus::Failed);
                EXPECT_EQ(r.failure.what, zel::Action::Write);
                EXPECT_EQ(r.failure.err, ENOSPC);
                EXPECT_TRUE(r.failure.Describe().Contains(zel::ErrnoText(ENOSPC))) << r.failure.Describe();
                EXPECT_EQ(zel::test::Listing(dir.path()), (std::vector<std::string>{"dst", "src"}));
            }
        }
    }
    EXPECT_EQ(ReadAll(dir / "dst"), "previous content");
    EXPECT_EQ(FirstDifference(ReadAll(dir / "src"), plain), std::string::npos);
    EXPECT_EQ(LogText(), "");   // write failures are results, not log entries
}

// A real full disk, where this machine lets the test mount a small tmpfs.
TEST_F(EngineTest, FullDiskIsReportedAndLeavesNothing)
{
    const fs::path mnt = dir / "small";
    // 64 KiB can't hold the 300000 bytes. The source stays outside the mount, so that only the
    // output runs out of room.
    const SmallTmpfs small(mnt, "64k");
    if (!small.Mounted())
        GTEST_SKIP() << small.WhyNot();
    WriteAll(dir / "src", Plain(300000));
    WriteAll(mnt / "dst", "old");
    const zel::WorkResult r = Transform(Args("-e", "k", dir / "src", mnt / "dst", true));
    EXPECT_EQ(r.failure.what, zel::Action::Write);
    EXPECT_EQ(r.failure.err, ENOSPC);
    // The listing is taken inside the mount, where an unfinished file would show up next to "dst".
    EXPECT_EQ(zel::test::Listing(mnt), std::vector<std::string>{"dst"});
    EXPECT_EQ(ReadAll(mnt / "dst"), "old");
}

// The flag is set before the start, so the outcome doesn't depend on timing. TransformFile is
// called directly because Transform keeps its counters to itself.
TEST_F(EngineTest, CancelledTransformLeavesNoFile)
{
    WriteAll(dir / "src", Plain(10000));
    zel::WorkCounters progress;
    progress.cancel = true;
    const zel::WorkResult r = zel::TransformFile(Args("-e", "k", dir / "src", dir / "dst"), progress);
    EXPECT_EQ(r.status, zel::WorkStatus::Cancelled);
    EXPECT_FALSE(fs::exists(dir / "dst"));
    EXPECT_EQ(zel::test::Listing(dir.path()), std::vector<std::string>{"src"});
}

TEST_F(EngineTest, KeyFailuresAreLoggedWithTheCipherMessage)
{
    MakeLogFolder();
    // Each entry is preceded by this separator: a line break, 75 dashes and another line break.
    const std::string sep = "\r\n" + std::string(75, '-') + "\r\n";
    WriteAll(dir / "src", "some data");
    WriteAll(dir / "empty", "");
    WriteAll(dir / "dst", "keep");
    // The log names the key step that failed and then, if there was data to process, the function:
    // "Decrypt" for -d and -D, "Encrypt" for -e. This is where the switch makes a difference, not
    // in the bytes.
    struct Case { zel::KeyStep step; const char* mode; const char* from; std::string log; };
    const Case cases[] = {
        {zel::KeyStep::CreateHash, "-d", "src", sep + "CryptCreateHash failed." + sep + "Decrypt Function failed."},
        {zel::KeyStep::HashData, "-D", "src", sep + "CryptHashData failed." + sep + "Decrypt Function failed."},
        {zel::KeyStep::DeriveKey, "-e", "src", sep + "CryptDeriveKey failed." + sep + "Encrypt Function failed."},
        {zel::KeyStep::DeriveKey, "-e", "empty", sep + "CryptDeriveKey failed."},   // no chunk, no cipher call
    };
    for (const Case& c : cases) {
        // Entries are appended, so the log of the previous case has to go first.
        fs::remove(home.DataHome() / "ZelmoraFileEncryption" / "ErrorFunctionLogs.txt");
        zel::TransformFaults faults;
        faults.failKeyAt = c.step;
        const zel::WorkResult r = Transform(Args(c.mode, "k", dir / c.from, dir / "dst", true), 8192, faults);
        EXPECT_EQ(r.failure.what, zel::Action::DeriveKey) << c.log;
        EXPECT_EQ(LogText(), c.log);
        // The destination may be replaced here, but a failed key must leave its old content alone.
        EXPECT_EQ(ReadAll(dir / "dst"), "keep");
    }
    EXPECT_EQ(zel::test::Listing(dir.path()), (std::vector<std::string>{"dst", "empty", "src"}));
}

TEST_F(EngineTest, ErrorLogAppendsEntriesAndIsSilentWithoutItsFolder)
{
    zel::WriteErrorLog(zel::kErrorLogFile, "lost");   // folder missing: nothing happens
    EXPECT_FALSE(fs::exists(home.DataHome() / "ZelmoraFileEncryption"));
    MakeLogFolder();
    // The "%s" must reach the file unchanged: the text is written as it is and not used as a
    // format.
    zel::WriteErrorLog(zel::kErrorLogFile, "first %s");
    zel::WriteErrorLog(zel::kErrorLogFile, "second");
    const std::string sep = "\r\n" + std::string(75, '-') + "\r\n";
    EXPECT_EQ(LogText(), sep + "first %s" + sep + "second");
}

TEST(ErrorLogFolder, FollowsXdgDataHomeThenHomeThenTheAccount)
{
    const zel::test::ScratchHome home;   // the variables get their values back after the cases
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    // Copied into a string at once, since getpwuid returns storage that a later call may
    // overwrite.
    const std::string accountShare = std::string(account->pw_dir) + "/.local/share";
    // A null pointer means that the variable is unset, which is not the same as set to an empty
    // text.
    struct Case { const char* xdg; const char* home; std::string folder; };
    const Case cases[] = {
        {"/x/data", "/h", "/x/data"},
        {"/x/data/", "/h", "/x/data"},
        {"relative/data", "/h", "/h/.local/share"},   // only absolute values count
        {"/", "/h", "/h/.local/share"},               // not the root of the file system
        {"//", "/h", "/h/.local/share"},
        {nullptr, "/h", "/h/.local/share"},
        {nullptr, "/", "/.local/share"},
        // Without a usable HOME, the account's home folder.
        {nullptr, nullptr, accountShare},
        {nullptr, "", accountShare},
        {nullptr, "relative", accountShare},
        {"/", nullptr, accountShare},
        {"rel", "rel", accountShare},
    };
    for (const Case& c : cases) {
        c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        EXPECT_EQ(zel::GetCommonDataFolder().ToStdString(), c.folder)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
        // The application's folder is joined with a single slash, also where the variable itself
        // ended in one.
        EXPECT_EQ(zel::DataFolderFor("App").ToStdString(), c.folder + "/App");
    }
}

// An account without a home (no entry in the password database) and no
// HOME: no data folder at all, rather than one at the root.
TEST(ErrorLogFolder, IsNoneForAnAccountWithoutAHome)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to take on another uid";
    constexpr uid_t kNoAccount = 54321;
    ASSERT_EQ(::getpwuid(kNoAccount), nullptr) << "uid " << kNoAccount << " has an account here";
    // Giving up root can't be undone and the variables are removed too, so this happens in a child
    // process and the other tests keep their surroundings.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        // Exit code 3 tells a failed change of user apart from 1, where a folder was returned. The
        // child leaves through _exit so that it doesn't run the test program's own shutdown a
        // second time.
        if (::geteuid() == 0 && ::setuid(kNoAccount) != 0)
            ::_exit(3);
        const bool none = zel::GetCommonDataFolder().empty() && zel::DataFolderFor("App").empty();
        ::_exit(none ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code to read, so this has to be settled first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a data folder was made up for an account without a home";
}

} // namespace
