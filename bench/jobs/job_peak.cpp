// Runs one encryption or decryption job with the same job code as zelmora,
// but without the password check, and prints the process's peak resident
// memory: the job's own footprint, apart from Argon2id's.
//   job_peak encrypt|decrypt|unzip PATH PASSWORD   (unzip: decrypt, then extract)
#include "base/FileSystem.h"
#include "base/Text.h"
#include "jobs/Jobs.h"
#include "store/ScrambleCodec.h"

#include <wx/init.h>

#include <cstdio>
#include <cstring>

namespace {

class QuietServices final : public zel::UserServices {
public:
    bool unzip = false;
    void ShowMessage(const wxString& text, zel::MessageKind kind, const wxString&) override
    {
        if (kind != zel::MessageKind::Information)
            std::fprintf(stderr, "%s\n", zel::ToUtf8(text).c_str());
    }
    zel::Answer AskYesNoCancel(const wxString&, const wxString&) override
    {
        return unzip ? zel::Answer::Yes : zel::Answer::No;
    }
    bool AskYesNo(const wxString&, const wxString&) override { return true; }
    std::optional<wxString> AskPassword(const wxString&, const wxString&) override { return std::nullopt; }
    void WaitFor(zel::WorkKind, const wxString&, const wxString&, zel::Worker&) override {}
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "encrypt") != 0 && std::strcmp(argv[1], "decrypt") != 0 &&
                      std::strcmp(argv[1], "unzip") != 0)) {
        std::fprintf(stderr, "usage: %s encrypt|decrypt|unzip PATH PASSWORD\n", argv[0]);
        return 2;
    }
    wxInitializer wx;
    QuietServices ui;
    ui.unzip = std::strcmp(argv[1], "unzip") == 0;
    zel::JobContext ctx;
    ctx.selection = zel::FromNameBytes(argv[2]);
    ctx.fileMode = !zel::IsDirectory(ctx.selection);
    ctx.options.deleteEncryptedAfterDecryption = false;
    ctx.masterPassword = zel::EncodeText(zel::FromUtf8Lenient(argv[3]));
    ctx.ui = &ui;
    const bool encrypt = std::strcmp(argv[1], "encrypt") == 0;
    const zel::JobOutcome outcome = encrypt ? zel::RunEncryption(ctx) : zel::RunDecryption(ctx);
    // VmHWM, not getrusage(): the latter carries the peak of the process
    // that forked this one across exec (a Python benchmark of 20 MiB).
    long peak = -1;
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    while (status && std::fgets(line, sizeof line, status))
        std::sscanf(line, "VmHWM: %ld kB", &peak);
    if (status)
        std::fclose(status);
    std::printf("job-peak-rss-kib: %ld\n", peak);
    return outcome == zel::JobOutcome::Done ? 0 : 1;
}
