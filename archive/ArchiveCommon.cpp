#include "archive/ArchiveCommon.h"

#include <wx/fontenc.h>

#include <algorithm>
#include <cerrno>
#include <unistd.h>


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

size_t FollowingInputStream::OnSysRead(void* buffer, size_t size)
{
    bool failed = false;
    const uint64_t ready = m_file.Wait(m_position, size, failed);
    if (ready == 0) {
        m_lasterror = failed ? wxSTREAM_READ_ERROR : wxSTREAM_EOF;
        return 0;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(ready, size));
    ssize_t n;
    do {
        n = ::pread(m_file.Fd(), buffer, want, static_cast<off_t>(m_position));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        m_lasterror = wxSTREAM_READ_ERROR;
        return 0;
    }
    m_position += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
}

ThreadLogCapture::ThreadLogCapture()
    : m_previous(wxLog::SetThreadActiveTarget(this))
{
}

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
    if (level > wxLOG_Warning)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errors.push_back(msg);
}

} // namespace zel
