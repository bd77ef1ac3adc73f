// zel_archive_bench pack <folder>   -> <folder>.zip beside it (first free name);
//                                     the packer's stream, written in the clear
//                                     here only to measure it
// zel_archive_bench extract <zip>   -> folder beside it
// Prints the seconds taken and the bytes moved; exit 1 on failure.
#include "archive/Packing.h"
#include "archive/gxFunctions.h"
#include "base/FileSystem.h"

#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Packs or extracts once and reports the time; wrong usage exits with 2, before the toolkit is set
// up.
int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "pack") != 0 && std::strcmp(argv[1], "extract") != 0)) {
        std::fprintf(stderr, "usage: %s pack <folder> | extract <zip>\n", argv[0]);
        return 2;
    }
    wxInitializer wx;
    const wxString path = wxString::FromUTF8(argv[2]);
    // The clock covers the whole job: when packing, that includes listing the folder and
    // committing the file.
    const auto start = std::chrono::steady_clock::now();
    zel::ArchiveResult result;
    uint64_t bytes = 0;
    if (std::strcmp(argv[1], "pack") == 0) {
        zel::ArchiveName name;
        if (const zel::Failure refused = zel::NameArchive(path, name)) {
            std::fprintf(stderr, "%s\n", refused.Describe().utf8_str().data());
            return 1;
        }
        zel::FolderListing listing;
        // From here each step runs only while `failed` is empty, so the first failure is the one
        // reported.
        zel::Failure failed = listing.List(name.folderPath);
        zel::AtomicFileWriter out;
        if (!failed)
            failed = out.Open(zel::ToFsPath(name.archivePath));
        if (!failed) {
            zel::FolderPacker packer(listing);
            std::vector<uint8_t> block(1 << 20);
            // `got` starts at the block size to enter the loop, and a block that is not full ends
            // it. A stream of exactly 2 MiB therefore takes a third read, which brings nothing.
            for (size_t got = block.size(); !failed && got == block.size();) {
                failed = packer.Read(block.data(), block.size(), got);
                if (!failed)
                    failed = out.Write(block.data(), got);
                bytes += got;
            }
            zel::LateBytes late;
            // Late bytes are taken once the stream has ended and patched in at their own offsets,
            // four at a time. This has to come before the commit, which gives the file its final
            // name.
            while (!failed && packer.TakeLateBytes(late)) {
                if (::pwrite(out.Fd(), late.bytes, sizeof late.bytes, static_cast<off_t>(late.offset)) != 4)
                    failed = {zel::Action::Write, name.archivePath, errno};
            }
        }
        fs::path given;
        if (!failed)
            failed = out.CommitUnderFirstFreeName(
                [&](int attempt) { return zel::ToFsPath(zel::ArchivePathFor(name, attempt)); }, given);
        // Only the WorkResult part of the result is assigned, so its path stays as it was.
        if (failed)
            static_cast<zel::WorkResult&>(result) = zel::WorkResult::Failed(failed);
        else
            result.path = zel::FromFsPath(given);
    } else {
        zel::ExtractOptions options;
        options.logErrors = false;
        zel::UnzipWorker worker(path, options);
        result = worker.Wait();
        // Read after Wait(), which joins the thread, so the counter is final.
        bytes = worker.Done();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.ok()) {
        std::fprintf(stderr, "failed: %s\n", result.failure.Describe().utf8_str().data());
        return 1;
    }
    std::printf("%s %.3f s, %llu bytes, %s\n", argv[1], seconds,
                static_cast<unsigned long long>(bytes), result.path.utf8_str().data());
    return 0;
}
