// The windowed program's side of the jobs: message boxes for what a job
// says and asks, and the progress dialog that fits each worker.
#pragma once

#include "jobs/UserServices.h"

class wxWindow;

namespace zel {

class WindowServices final : public UserServices {
public:
    // Boxes and progress dialogs belong to `parent` (the window the job was
    // started from), so they stay above it.
    explicit WindowServices(wxWindow* parent = nullptr) : m_parent(parent) {}

    void ShowMessage(const wxString& text, MessageKind kind, const wxString& caption) override;
    Answer AskYesNoCancel(const wxString& text, const wxString& caption) override;
    bool AskYesNo(const wxString& text, const wxString& caption) override;
    std::optional<wxString> AskPassword(const wxString& text, const wxString& caption) override;
    bool AskWhetherToUnzip(const wxString& text, const wxString& caption) override;
    void WaitFor(WorkKind kind, const wxString& title, const wxString& message, Worker& worker) override;

private:
    wxWindow* m_parent;
};

} // namespace zel
