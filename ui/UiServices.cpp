#include "ui/UiServices.h"

#include "ui/AppState.h"

#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

namespace zel {

UiServices& Services()
{
    static UiServices services{
        [](const wxAboutDialogInfo& info, wxWindow* parent) { wxAboutBox(info, parent); },
        [](const wxString& url, int flags) { return wxLaunchDefaultBrowser(url, flags); },
    };
    return services;
}

void ShowMessage(const wxString& text, long icon)
{
    wxMessageBox(text, kProductTitle, wxOK | icon, nullptr);
}

void ShowNotice(const Notice& notice)
{
    switch (notice.kind) {
    case MessageKind::Information: ShowMessage(notice.text, wxICON_INFORMATION); break;
    case MessageKind::Warning: ShowMessage(notice.text, wxICON_WARNING); break;
    case MessageKind::Error: ShowMessage(notice.text, wxICON_ERROR); break;
    }
}

void EnsureImageHandlers()
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_ICO))
        wxImage::AddHandler(new wxICOHandler);
}

wxIcon ApplicationIcon()
{
    EnsureImageHandlers();
    wxIcon icon;
    icon.LoadFile(applicationFolder + "/ZelmoraFileEncryption.ico", wxBITMAP_TYPE_ICO);
    return icon;
}

void SetPasswordMasked(wxTextCtrl* field, bool masked)
{
    long style = field->GetWindowStyleFlag();
    style = masked ? (style | wxTE_PASSWORD) : (style & ~long(wxTE_PASSWORD));
    field->SetWindowStyleFlag(style);
    field->Refresh();
}

} // namespace zel
