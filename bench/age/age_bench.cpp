// One strong-format transform per process, for bench_age.py to time as a
// whole process next to `age`. Also reports peak memory in two parts: up
// to the end of key derivation (scrypt's 256 MiB) and after it (the job).
//
//   age_bench encrypt|decrypt <in> <out> [--threads n] [--block chunks]
//             [--ring blocks] [--serial] [--check-first]
//             [--recipients file] [--identity file] [--no-flush]
//
// The passphrase comes from ZEL_AGE_PASSWORD. --serial derives the key
// before encrypting the payload instead of beside it; --check-first
// decrypts as a job that first asks for the password does:
// CheckAgePassword, then DecryptAgeFile with its key. --recipients encrypts
// for the keys of a recipients file instead of the passphrase, --identity
// decrypts with the keys of an identity file. --no-flush names the output
// without forcing it to disk first, as age does (the program always
// flushes). Prints one JSON line.
#include "engine/AgeTransform.h"
#include "engine/age/KeyFiles.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Peak resident memory of this process so far, in KiB.
long PeakKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Starts a new peak from the current resident size.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string ReadText(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int Usage()
{
    std::fprintf(stderr, "usage: age_bench encrypt|decrypt <in> <out> [--threads n] [--block chunks] "
                         "[--ring blocks] [--serial] [--check-first] [--recipients file] [--identity file] "
                         "[--no-flush]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return Usage();
    const std::string mode = argv[1];
    const char* password = std::getenv("ZEL_AGE_PASSWORD");
    if (!password || (mode != "encrypt" && mode != "decrypt"))
        return Usage();
    zel::AgeTuning tuning;
    bool checkFirst = false;
    const char* recipients = nullptr;
    const char* identity = nullptr;
    bool flush = true;
    for (int i = 4; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--serial")
            tuning.overlapKeyDerivation = false;
        else if (opt == "--check-first")
            checkFirst = true;
        else if (i + 1 < argc && opt == "--threads")
            tuning.cipherThreads = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (i + 1 < argc && opt == "--block")
            tuning.chunksPerBlock = static_cast<size_t>(std::atoi(argv[++i]));
        else if (i + 1 < argc && opt == "--ring")
            tuning.ringBlocks = static_cast<size_t>(std::atoi(argv[++i]));
        else if (i + 1 < argc && opt == "--recipients")
            recipients = argv[++i];
        else if (i + 1 < argc && opt == "--identity")
            identity = argv[++i];
        else if (opt == "--no-flush")
            flush = false;
        else
            return Usage();
    }
    long derivationPeak = -1;
    tuning.afterKeyDerivation = [&] {
        derivationPeak = PeakKib();
        ResetPeak();
    };

    zel::AgeArgs args;
    args.source = argv[2];
    args.destination = argv[3];
    args.passphrase = password;
    args.flush = flush;
    if (recipients) {
        if (zel::Failure f = zel::age::ParseRecipientsFile(ReadText(recipients), recipients, args.recipients)) {
            std::fprintf(stderr, "%s\n", f.Describe().utf8_str().data());
            return 2;
        }
    }
    if (identity) {
        if (zel::Failure f = zel::age::ParseIdentityFile(ReadText(identity), identity, args.identities)) {
            std::fprintf(stderr, "%s\n", f.Describe().utf8_str().data());
            return 2;
        }
    }
    zel::WorkCounters progress;
    const auto start = std::chrono::steady_clock::now();
    zel::WorkResult result;
    if (mode == "encrypt") {
        result = zel::EncryptAgeFile(args, progress, tuning);
    } else if (checkFirst) {
        const zel::AgeUnlock unlock = zel::CheckAgePassword(args.source, args.passphrase, tuning);
        result = unlock.result.ok() ? zel::DecryptAgeFile(args, progress, tuning, &unlock.key) : unlock.result;
    } else {
        result = zel::DecryptAgeFile(args, progress, tuning);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("{\"seconds\": %.4f, \"derivation_peak_kib\": %ld, \"job_peak_kib\": %ld, \"ok\": %s, "
                "\"result\": \"%s\"}\n",
                seconds, derivationPeak, PeakKib(), result.ok() ? "true" : "false", result.failure.Describe().utf8_str().data());
    return result.ok() ? 0 : 1;
}
