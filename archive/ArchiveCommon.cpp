/*
 * Reads entry names from archives as text, as file-name bytes or as a printable form, and gathers
 * a thread's log records. Names are tried as UTF-8 before code page 866, because 866 has a
 * character for every byte and would turn UTF-8 names into wrong letters.
 */
#include "archive/ArchiveCommon.h"

#include "base/Text.h"

#include <wx/fontenc.h>


namespace zel {

namespace {

const wxMBConv& Cp866()
{
    static const wxCSConv conv(wxFONTENCODING_CP866);
    return conv;
}

} // namespace

size_t ZipNameConv::ToWChar(wchar_t* dst, size_t dstLen, const char* src, size_t srcLen) const
{
    static const wxMBConvStrictUTF8 utf8;
    const size_t n = utf8.ToWChar(dst, dstLen, src, srcLen);
    if (n != wxCONV_FAILED)
        return n;
    return Cp866().ToWChar(dst, dstLen, src, srcLen);
}

size_t ZipNameConv::FromWChar(char* dst, size_t dstLen, const wchar_t* src, size_t srcLen) const
{
    static const wxMBConvStrictUTF8 utf8;
    return utf8.FromWChar(dst, dstLen, src, srcLen);
}

std::string EntryNameBytes(std::string_view raw, bool utf8Flag, bool madeByUnix)
{
    if (raw.find('\0') != std::string_view::npos)
        return std::string(raw);
    if (IsValidUtf8(raw))
        return ToNameBytes(FromUtf8Lenient(raw, false));
    if (utf8Flag || madeByUnix)
        return std::string(raw);
    const wxString text(raw.data(), Cp866(), raw.size());
    return ToUtf8(text, false);
}

wxString DisplayName(std::string_view bytes)
{
    wxString shown;
    for (const wxUniChar ch : FromUtf8Lenient(bytes, false)) {
        const uint32_t cp = ch.GetValue();
        shown += cp < 0x20 || cp == 0x7F ? wxUniChar(0xFFFD) : ch;
    }
    return shown;
}

ThreadLogCapture::ThreadLogCapture()
    : m_previous(wxLog::SetThreadActiveTarget(this))
{
}

// Has to run on the thread that made the object, because the target being restored is the calling
// thread's own.
ThreadLogCapture::~ThreadLogCapture()
{
    wxLog::SetThreadActiveTarget(m_previous);
}

std::vector<wxString> ThreadLogCapture::Take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::move(m_errors);
}

void ThreadLogCapture::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&)
{
    // wxLog gives graver levels lower numbers (error 1, warning 2), so warnings are kept too,
    // while messages and info are dropped.
    if (level > wxLOG_Warning)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errors.push_back(msg);
}

} // namespace zel
