// What the packing and the extraction workers share: their result, the
// conversion for entry names read from archives, and small file helpers.
#pragma once

#include <wx/log.h>
#include <wx/strconv.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace zel {

enum class ArchiveStatus { Done, Cancelled, Failed };

struct ArchiveResult {
    ArchiveStatus status = ArchiveStatus::Failed;
    // Done: the archive written, or the folder extracted into. Otherwise the
    // path the run was about (the archive or target folder it aimed at).
    wxString path;
    // Failed: one sentence naming the file and the reason.
    wxString reason;
    // Error records logged during the run (ours and the toolkit's), in order,
    // for a caller without a window to print.
    std::vector<wxString> logged;
    // Extraction: entries left out because their names lead outside the
    // target folder or are absolute.
    std::vector<wxString> skipped;

    bool ok() const { return status == ArchiveStatus::Done; }
};

// Called on the worker thread after each block of bytes; lets a caller watch
// the run at a known point (tests hold a run there to cancel it).
using ProgressHook = std::function<void(uint64_t bytesDone)>;

// Block size of the copies, chosen by measurement (bench/archive).
constexpr size_t kCopyBlock = 1 << 20;

// Entry names of archives from elsewhere: names flagged as UTF-8 never reach
// this conversion; an unflagged name is read as UTF-8 when it is valid UTF-8,
// otherwise as code page 866 (DOS Cyrillic), so no name comes back empty.
class ZipNameConv : public wxMBConv {
public:
    size_t ToWChar(wchar_t* dst, size_t dstLen, const char* src,
                   size_t srcLen = wxNO_LEN) const override;
    size_t FromWChar(char* dst, size_t dstLen, const wchar_t* src,
                     size_t srcLen = wxNO_LEN) const override;
    wxMBConv* Clone() const override { return new ZipNameConv; }
};

// Collects the error records of the thread it is made on, instead of letting
// them become error boxes; restores the previous target when it goes.
class ThreadLogCapture : public wxLog {
public:
    ThreadLogCapture();
    ~ThreadLogCapture() override;
    std::vector<wxString> Take();

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    wxLog* m_previous;
    std::mutex m_mutex;
    std::vector<wxString> m_errors;
};

// Owns a file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_fd = other.Release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// "Could not <what> '<path>': <system reason>."
wxString DescribeFailure(const wxString& what, const wxString& path, int err);

// The path made absolute against the working folder (relative paths from the
// command line), without resolving links; unchanged when already absolute.
wxString AbsolutePath(const wxString& path);

// True when anything (a link included) exists at the path.
bool PathExists(const wxString& path);

} // namespace zel
