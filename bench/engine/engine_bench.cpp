// Transform throughput next to its limits: the raw key stream over memory,
// a plain copy of the same file, and openssl's RC4. Also the effect of the
// I/O block size, and peak memory for two file sizes.
//
//   engine_bench [--size MiB] [--dir folder] [--ring buffers] [--block bytes] [--repeat n] [--no-openssl]
//
// Each figure is the best of n runs (default 3).

#include "engine/Engine.h"
#include "base/FileSystem.h"
#include "store/ScrambleCodec.h"

#include <nettle/arcfour.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The unit is decimal megabytes although sizes are given in MiB, so 256 MiB (268,435,456 bytes)
// handled in one second reads as 268.4 MB/s.
double MBps(uint64_t bytes, double seconds)
{
    return static_cast<double>(bytes) / 1e6 / seconds;
}

// Returns false when the file cannot be opened or a write comes up short, and main then stops
// before measuring.
bool MakeFile(const std::string& path, uint64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::vector<uint8_t> block(1 << 20);
    uint32_t x = 12345;
    // A linear congruential generator gives the same bytes on each run. Only the top byte of x is
    // used because the low bits of such a generator modulo 2^32 repeat after short periods.
    for (auto& b : block) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    bool ok = true;
    for (uint64_t done = 0; ok && done < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
        ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
        block[done % 4096] ^= 0x5A;   // not the same block over and over
        done += n;
    }
    // Flushing here keeps the write-back of the test file itself from running into the timed
    // measurements that follow.
    return ::fsync(fd) == 0 && ::close(fd) == 0 && ok;
}

// Nettle's arcfour_crypt over a buffer that stays in cache-friendly memory.
double RawArcfour(uint64_t total)
{
    std::vector<uint8_t> buf(64 * 1024, 0x33);
    uint8_t key[16] = {1, 2, 3, 4, 5};
    arcfour_ctx ctx;
    arcfour_set_key(&ctx, sizeof key, key);
    // The clock starts after the key schedule, so only the key stream and its XOR into the buffer
    // are measured.
    const auto t0 = Clock::now();
    for (uint64_t done = 0; done < total; done += buf.size())
        arcfour_crypt(&ctx, buf.size(), buf.data(), buf.data());
    const double s = Seconds(t0);
    // The volatile read makes the final buffer contents observable, so the loop's work has a use
    // the optimiser must respect.
    volatile uint8_t sink = buf[7];
    (void)sink;
    return MBps(total, s);
}

// read() and write() of the same file with a fixed block, flushed at the end
// like the transform's output.
double PlainCopy(const std::string& from, const std::string& to, size_t block)
{
    // The clock covers opening, copying, fsync and close, so data still waiting in the page cache
    // cannot make the copy look faster than a transform that flushes.
    const auto t0 = Clock::now();
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<uint8_t> buf(block);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        // End of file and a read error both end the loop, and only fully written blocks are
        // counted. If either open failed, total stays 0 and the run reports 0 MB/s, which Best
        // never prefers to a working run.
        if (n <= 0)
            break;
        if (::write(out, buf.data(), static_cast<size_t>(n)) != n)
            break;
        total += static_cast<uint64_t>(n);
    }
    ::fsync(out);
    ::close(in);
    ::close(out);
    const double s = Seconds(t0);
    ::unlink(to.c_str());
    return MBps(total, s);
}

// Set by --ring in main and passed to the engine by Transform as its tuning.
size_t g_ring = zel::kDefaultRingBlocks;
double g_lastCores = 0;   // CPU time over wall time of the last transform

// Sums user and system time over all threads of this process, so dividing it by wall time can
// exceed 1: 1.5 s of CPU time in 1.0 s is 1.5 cores.
double CpuSeconds()
{
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}
// main clamps this to at least 1, so Best calls its function at least once.
int g_repeat = 3;

// Best of several runs: the machine is shared, and the best run is the one
// least disturbed by others.
template <typename F>
double Best(F run)
{
    // Starting from 0 hides failures reported as negative rates: if each OpenSsl run returns -1,
    // the result is 0, which main prints as not available.
    double best = 0;
    for (int i = 0; i < g_repeat; ++i)
        best = std::max(best, run());
    return best;
}

// Runs one encryption, deletes its output and returns the rate for size bytes, which the caller
// must match to the source file. The rate is returned even when the run failed, so callers have to
// look at *ok; g_lastCores is overwritten by each call.
double Transform(const std::string& from, const std::string& to, size_t block, uint64_t size, bool* ok)
{
    zel::EngineArgs args;
    args.modeSwitch = "-e";
    args.password = zel::KeyText(zel::EncodeText("benchmark password"));
    args.source = wxString::FromUTF8(from.c_str());
    args.destination = wxString::FromUTF8(to.c_str());
    args.replaceExisting = true;
    zel::WorkCounters progress;
    zel::TransformTuning tuning;
    tuning.ioBlock = block;
    tuning.ringBlocks = g_ring;
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    const zel::WorkResult r = zel::TransformFile(args, progress, tuning);
    const double s = Seconds(t0);
    g_lastCores = (CpuSeconds() - cpu0) / s;
    *ok = r.ok();
    ::unlink(to.c_str());
    return MBps(size, s);
}

// Peak resident memory of a child process that runs one transform.
long TransformPeakKiB(const std::string& from, const std::string& to, uint64_t size)
{
    // Peak memory is a high-water mark that never falls within a process. A child for each
    // measurement keeps one run from inheriting the peak of a larger one before it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = false;
        Transform(from, to, zel::kDefaultIoBlock, size, &ok);
        // _Exit skips the stdio flush, so text the parent had buffered before the fork is not
        // printed a second time by the child.
        std::_Exit(ok ? 0 : 1);
    }
    int status = 0;
    rusage ru{};
    // A failed fork, a child killed by a signal and a transform that did not succeed all become
    // -1, so no partial run is reported as a peak.
    if (pid < 0 || ::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return ru.ru_maxrss;
}

// The time includes starting the shell and openssl, which weighs more on small files. The command
// ends in sync so that its output is flushed like the others, and any failure in the chain gives
// -1.
double OpenSsl(const std::string& from, const std::string& to, uint64_t size)
{
    const std::string cmd = "openssl enc -rc4 -K 01020304050000000000000000000000 -nosalt "
                            "-provider legacy -provider default -in '" + from + "' -out '" + to +
                            "' 2>/dev/null && sync '" + to + "'";
    const auto t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    const double s = Seconds(t0);
    ::unlink(to.c_str());
    return rc == 0 ? MBps(size, s) : -1.0;
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t mib = 256;
    std::string dir = "/tmp";
    bool openssl = true;
    size_t onlyBlock = 0;
    // An option that needs a value is taken only if another argument follows; otherwise it is
    // skipped silently, as unknown options are.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--size") && i + 1 < argc)
            mib = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            dir = argv[++i];
        else if (!std::strcmp(argv[i], "--ring") && i + 1 < argc)
            g_ring = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--block") && i + 1 < argc)
            onlyBlock = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            g_repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--no-openssl"))
            openssl = false;
    }
    const uint64_t size = mib << 20;
    char tmpl[4096];
    std::snprintf(tmpl, sizeof tmpl, "%s/zel_bench.XXXXXX", dir.c_str());
    if (!::mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string work = tmpl, src = work + "/source", dst = work + "/dest", small = work + "/small";
    // The small file is an eighth of the large one. Comparing the two peaks at the end shows
    // whether memory use grows with the file.
    if (!MakeFile(src, size) || !MakeFile(small, size / 8)) {
        std::fprintf(stderr, "cannot create the %llu MiB test file in %s\n",
                     static_cast<unsigned long long>(mib), work.c_str());
        return 1;
    }
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("file: %llu MiB in %s (page cache warm; outputs flushed to disk); best of %d; load %.2f\n",
                static_cast<unsigned long long>(mib), dir.c_str(), g_repeat, load[0]);

    PlainCopy(src, dst, 65536);   // warms the cache for both readers
    const double raw = Best([&] { return RawArcfour(size); });
    const double copy = Best([&] { return PlainCopy(src, dst, 65536); });
    std::printf("%-34s %9.1f MB/s\n", "raw arcfour_crypt over memory", raw);
    std::printf("%-34s %9.1f MB/s  (%.2f x raw)\n", "plain copy (read/write 64 KiB)", copy, copy / raw);

    double atDefault = 0;
    bool allOk = true;
    std::vector<size_t> blocks = {512, 8192, 65536, 256 << 10, 1 << 20};
    if (onlyBlock)
        blocks = {onlyBlock};
    for (const size_t block : blocks) {
        bool ok = true;
        double cores = 0;
        // ok and cores gather over all repeats, so one failed run marks the row FAILED even if
        // another gave the best rate, and the core count may come from a different run than the
        // speed.
        const double t = Best([&] {
            bool one = false;
            const double r = Transform(src, dst, block, size, &one);
            ok = ok && one;
            cores = std::max(cores, g_lastCores);
            return r;
        });
        allOk = allOk && ok;
        if (block == zel::kDefaultIoBlock)
            atDefault = t;
        char label[64];
        std::snprintf(label, sizeof label, "TransformFile, %zu-byte blocks%s", block,
                      block == zel::kDefaultIoBlock ? "*" : "");
        std::printf("%-34s %9.1f MB/s  (%.2f x raw, %.2f x copy, %.2f cores)%s\n", label, t, t / raw, t / copy,
                    cores, ok ? "" : "  FAILED");
    }
    if (openssl) {
        const double o = Best([&] { return OpenSsl(src, dst, size); });
        if (o > 0)
            std::printf("%-34s %9.1f MB/s  (default transform = %.2f x openssl)\n", "openssl enc -rc4", o,
                        atDefault / o);
        else
            std::printf("openssl enc -rc4: not available\n");
    }
    const long peakSmall = TransformPeakKiB(small, dst, size / 8);
    const long peakLarge = TransformPeakKiB(src, dst, size);
    std::printf("peak RSS of a transform: %ld KiB for %llu MiB, %ld KiB for %llu MiB\n", peakSmall,
                static_cast<unsigned long long>(mib / 8), peakLarge, static_cast<unsigned long long>(mib));
    std::printf("* = kDefaultIoBlock; target: default transform >= 0.90 x raw: %s\n",
                atDefault >= 0.9 * raw ? "met" : "MISSED");

    ::unlink(src.c_str());
    ::unlink(small.c_str());
    ::rmdir(work.c_str());
    // The exit code reflects only the transforms in the block size table; a missed speed target or
    // a missing openssl does not change it.
    return allOk ? 0 : 1;
}
