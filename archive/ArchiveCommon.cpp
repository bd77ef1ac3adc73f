#include "archive/ArchiveCommon.h"

#include "engine/FileSystem.h"

#include <wx/fontenc.h>

#include <cstring>
#include <sys/stat.h>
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

void UniqueFd::Reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

wxString DescribeFailure(const wxString& what, const wxString& path, int err)
{
    wxString text;
    text << "Could not " << what << " '" << path << "'";
    if (err != 0)
        text << ": " << ErrnoText(err);
    text << ".";
    return text;
}

wxString AbsolutePath(const wxString& path)
{
    const fs::path p = ToFsPath(path);
    if (p.is_absolute() || path.empty())
        return path;
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    return ec ? path : FromFsPath(absolute);
}

bool PathExists(const wxString& path)
{
    struct stat st;
    return ::lstat(ToFsPath(path).c_str(), &st) == 0;
}

} // namespace zel
