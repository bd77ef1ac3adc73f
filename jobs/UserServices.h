// What a job needs from whoever presents it: messages, questions, and a way
// to wait for a worker while showing its progress. The windowed program
// answers with message boxes and dialogs, the command line with text, the
// tests with a recording fake.
#pragma once

#include "base/Notice.h"
#include "base/Worker.h"

#include <wx/string.h>

#include <optional>

namespace zel {

enum class Answer { Yes, No, Cancel };
// Which progress view fits a worker.
enum class WorkKind { Transform, Packing, Extraction };

class UserServices {
public:
    virtual ~UserServices() = default;

    virtual void ShowMessage(const wxString& text, MessageKind kind, const wxString& caption) = 0;
    // Yes / No / Cancel question.
    virtual Answer AskYesNoCancel(const wxString& text, const wxString& caption) = 0;
    // Yes / No question; anything but Yes means No.
    virtual bool AskYesNo(const wxString& text, const wxString& caption) = 0;
    // Asks for a password (not shown as it is typed); nullopt when the user
    // gives none or cannot be asked.
    virtual std::optional<wxString> AskPassword(const wxString& text, const wxString& caption) = 0;
    // Whether to extract a decrypted archive. No and Cancel would do the
    // same, so a window offers Yes and No; by default the three-way
    // question stands in for it.
    virtual bool AskWhetherToUnzip(const wxString& text, const wxString& caption)
    {
        return AskYesNoCancel(text, caption) == Answer::Yes;
    }
    // True when AskWhetherToUnzip's answer is known before the decryption
    // (given up front, asking nobody): an archive is then extracted while
    // it is being decrypted.
    virtual bool UnzipAnsweredBeforehand() const { return false; }
    // Returns once the worker has ended; it may ask the worker to cancel.
    virtual void WaitFor(WorkKind kind, const wxString& title, const wxString& message, Worker& worker) = 0;
};

} // namespace zel
