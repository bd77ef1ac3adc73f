// A small text file read whole into lines that remember their own endings,
// and written back whole through a temporary file that replaces it.
#pragma once

#include "base/Failure.h"

#include <wx/string.h>

#include <string>
#include <vector>

namespace zel {

enum class LineEnd { None, CrLf, Lf, Cr };

struct TextLine {
    wxString text;
    LineEnd end = LineEnd::CrLf;
};

class LineFile {
public:
    // The files are a few lines long; anything larger is damaged and is
    // refused without being read whole.
    static constexpr size_t kMaxBytes = 64 * 1024;

    // Reads the whole file. Encoding: byte-order mark when present, else
    // UTF-8 when valid, else ISO-8859-1. Lines split at CR LF, LF and lone CR.
    // A symbolic link is refused, never followed.
    Failure Read(const wxString& path);
    // Writes UTF-8 without a byte-order mark, each line with its own ending.
    // A file that is replaced keeps its permission bits; a new one is
    // readable by its owner only. A symbolic link is refused, never replaced.
    Failure Write(const wxString& path) const;

    size_t Count() const { return m_lines.size(); }
    const wxString& Line(size_t i) const { return m_lines[i].text; }
    const std::vector<TextLine>& Lines() const { return m_lines; }

    // Index past the end is ignored (the end itself appends).
    void Insert(size_t index, const wxString& text);
    // A line that does not exist is ignored.
    void Remove(size_t index);
    void Append(const wxString& text) { m_lines.push_back({text, LineEnd::CrLf}); }
    void Clear() { m_lines.clear(); }

    // Exposed for tests: parse raw bytes as Read does.
    void Parse(const std::string& bytes);
    std::string Serialize() const;

private:
    std::vector<TextLine> m_lines;
};

} // namespace zel
