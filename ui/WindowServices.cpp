/*
 * Turns what a job says or asks into modal boxes over the window it was started from, and maps the
 * toolkit's return codes to the job's own answer types. Long work is handed on to the progress
 * dialog together with its worker.
 */
#include "ui/WindowServices.h"

#include "ui/platform/NativeCalls.h"
#include "ui/progress/ProgressDialog.h"

#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

namespace zel {

void WindowServices::ShowMessage(const wxString& text, MessageKind kind, const wxString& caption)
{
    long style = wxOK;
    switch (kind) {
    case MessageKind::Information: style |= wxCENTRE | wxICON_INFORMATION; break;
    case MessageKind::Warning: style |= wxICON_EXCLAMATION; break;
    case MessageKind::Error: style |= wxICON_ERROR; break;
    }
    wxMessageBox(text, caption, style, m_parent);
}

Answer WindowServices::AskYesNoCancel(const wxString& text, const wxString& caption)
{
    switch (wxMessageBox(text, caption, wxYES_NO | wxCANCEL, m_parent)) {
    case wxYES: return Answer::Yes;
    case wxNO: return Answer::No;
    // Closing the box or pressing Escape counts as Cancel, not as No.
    default: return Answer::Cancel;
    }
}

bool WindowServices::AskYesNo(const wxString& text, const wxString& caption)
{
    // No is the default button, so a bare Enter does not agree; the unzip question below leaves
    // Yes as the default.
    return wxMessageBox(text, caption, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, m_parent) == wxYES;
}

bool WindowServices::AskWhetherToUnzip(const wxString& text, const wxString& caption)
{
    return wxMessageBox(text, caption, wxYES_NO | wxICON_QUESTION, m_parent) == wxYES;
}

std::optional<wxString> WindowServices::AskPassword(const wxString& text, const wxString& caption)
{
    wxPasswordEntryDialog dialog(nullptr, text, caption);
    // The toolkit's field has no name of its own; a screen reader announces
    // it with the prompt above it.
    for (wxWindow* child : dialog.GetChildren())
        if (auto* field = dynamic_cast<wxTextCtrl*>(child))
            SetAccessibleName(field, text);
    // No value means the user backed out. An empty entry confirmed with OK is still returned, as
    // an empty string, so callers must tell the two apart.
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    return dialog.GetValue();
}

void WindowServices::WaitFor(WorkKind kind, const wxString& title, const wxString& message, Worker& worker)
{
    ProgressDialog::RunModal(m_parent, title, message, worker, kind);
}

} // namespace zel
