// What a job needs from whoever presents it: messages, questions, and a way
// to wait for a worker while showing its progress. The windowed program
// answers with message boxes and dialogs, the command line with text.
#pragma once

#include <wx/string.h>

#include <cstdint>

namespace zel {

class EngineWorker;
class ZipWorker;
class UnzipWorker;

enum class MessageKind { Information, Warning, Error };
enum class Answer { Yes, No, Cancel };

class UserServices {
public:
    virtual ~UserServices() = default;

    virtual void ShowMessage(const wxString& text, MessageKind kind, const wxString& caption) = 0;
    // Yes / No / Cancel question.
    virtual Answer AskYesNoCancel(const wxString& text, const wxString& caption) = 0;
    // Yes / No question; anything but Yes means No.
    virtual bool AskYesNo(const wxString& text, const wxString& caption) = 0;

    // Each returns once the worker has ended (it may also ask it to cancel).
    virtual void WaitForTransform(const wxString& title, const wxString& message, EngineWorker& worker) = 0;
    virtual void WaitForPacking(const wxString& title, const wxString& message, ZipWorker& worker) = 0;
    virtual void WaitForExtraction(const wxString& title, const wxString& message, uint64_t archiveSize,
                                   UnzipWorker& worker) = 0;
};

} // namespace zel
