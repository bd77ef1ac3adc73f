// What packing and extraction share: the extraction's result, the
// conversion for entry names read from archives, and small file helpers.
#pragma once

#include "base/Worker.h"

#include <wx/log.h>
#include <wx/strconv.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

struct ArchiveResult : WorkResult {
    // Done: the folder extracted into. Otherwise the path the run was about
    // (the target folder it aimed at).
    wxString path;
    // Error records logged during the run (ours and the toolkit's), in order,
    // for a caller without a window to print.
    std::vector<wxString> logged;
    // Extraction: the names (as DisplayName shows them) of the entries left
    // out because their names are absolute, lead out of the target folder
    // through "..", hold a zero byte or name no file.
    std::vector<wxString> skipped;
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

// The bytes that an entry's name stands for on disk. Valid UTF-8 is text,
// in which U+100000..U+1000FF stand for single bytes as in FromNameBytes,
// so a name packed from any file name comes back with the same bytes. A
// name that is not valid UTF-8 keeps its bytes when it is flagged as UTF-8
// or was made on Unix (where names are bytes), and is read as code page 866
// otherwise (old DOS archivers). A name holding a zero byte is returned as
// it is: it can name no file.
std::string EntryNameBytes(std::string_view raw, bool utf8Flag, bool madeByUnix);

// A name as the user is shown it: bytes that are not UTF-8 and control
// characters (a zero byte, a line break) become U+FFFD.
wxString DisplayName(std::string_view bytes);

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

} // namespace zel
