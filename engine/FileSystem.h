// Thin platform layer for files: path conversion, error texts, and a writer
// that never leaves partial output under a final name.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace zel {

namespace fs = std::filesystem;

// Paths travel through the program as wxString; the file system sees UTF-8
// bytes, independent of the C locale.
fs::path ToFsPath(const wxString& path);
wxString FromFsPath(const fs::path& path);

// The system's text for an errno value.
wxString ErrnoText(int err);

bool IsRegularFile(const wxString& path);   // follows links, like the toolkit's file test
bool IsDirectory(const wxString& path);
// Size of a regular file, or -1 when it cannot be determined.
int64_t FileSize(const wxString& path);

// Writes a new file in the destination's folder and gives it its final name
// only on Commit(), after everything is written and flushed. Until then the
// data lives in an unnamed file (O_TMPFILE) or, where the file system cannot
// do that, under a hidden temporary name that is removed on failure.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Prepares to write `finalPath`. On failure returns false and sets Error().
    bool Open(const fs::path& finalPath);
    int Fd() const { return m_fd; }
    // Writes all of `len` bytes; false (with Error()) on a short or failed write.
    bool Write(const void* data, size_t len);
    // Flushes and gives the file its final name. With replace false an
    // existing file of that name is never touched and Commit fails with EEXIST.
    bool Commit(bool replace);
    // Drops the unfinished file; nothing is left behind.
    void Abort();

    int Error() const { return m_error; }
    const fs::path& FinalPath() const { return m_final; }

private:
    bool Fail(int err);
    bool LinkUnnamed(const fs::path& target);

    int m_fd = -1;
    int m_error = 0;
    bool m_unnamed = false;
    fs::path m_final;
    fs::path m_temp;   // only for the named fallback
};

// Creates a file under its final name only if that name is free (for callers
// that must claim a name first). Returns an open fd or -1 with errno set.
int CreateExclusive(const fs::path& path);

// A name of the form dir/.name.XXXXXX that does not exist yet.
fs::path TempSiblingName(const fs::path& finalPath);

} // namespace zel
