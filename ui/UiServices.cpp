/*
 * Gives the windows their shared message boxes, icon loading, password masking and outside calls.
 * The outside calls go through one table of functions that lives as long as the program, so
 * replacing an entry affects every later caller that uses the table.
 */
#include "ui/UiServices.h"

#include "ui/AppState.h"

#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/translation.h>
#include <wx/utils.h>

namespace zel {

UiServices& Services()
{
    // Built on the first call and returned by reference, so an assignment to a member lasts.
    static UiServices services{
        [](const wxAboutDialogInfo& info, wxWindow* parent) { wxAboutBox(info, parent); },
        [](const wxString& url, int flags) { return LaunchBrowser(url, flags); },
    };
    return services;
}

bool LaunchBrowser(const wxString& url, int flags)
{
    bool opened;
    {
        // The toolkit words its own failure with whatever errno is left over
        // from its attempts ("error 11: Resource temporarily unavailable"),
        // which says nothing true; say it once, plainly.
        wxLogNull quiet;
        opened = wxLaunchDefaultBrowser(url, flags);
    }
    // The log silence ends with the block above; inside it this message would be swallowed too.
    if (!opened)
        wxLogError(_("Could not open \"%s\": no web browser could be started."), url);
    return opened;
}

void ShowMessage(const wxString& text, long icon, wxWindow* parent)
{
    wxMessageBox(text, kProductTitle, wxOK | icon, parent);
}

void ShowNotice(const Notice& notice, wxWindow* parent)
{
    switch (notice.kind) {
    case MessageKind::Information: ShowMessage(notice.text, wxICON_INFORMATION, parent); break;
    case MessageKind::Warning: ShowMessage(notice.text, wxICON_WARNING, parent); break;
    case MessageKind::Error: ShowMessage(notice.text, wxICON_ERROR, parent); break;
    }
}

void NameTheApplication()
{
    // Does nothing before the application object exists.
    if (wxTheApp)
        wxTheApp->SetAppDisplayName(kProductName);
}

void EnsureImageHandlers()
{
    // The lookup prevents a second registration when this runs again; wxImage takes ownership of
    // the handler.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_ICO))
        wxImage::AddHandler(new wxICOHandler);
}

wxIcon ApplicationIcon()
{
    // The ICO reader must be registered before LoadFile() can use it. If loading fails, the icon
    // returned is not valid.
    EnsureImageHandlers();
    wxIcon icon;
    icon.LoadFile(applicationFolder + "/ZelmoraFileEncryption.ico", wxBITMAP_TYPE_ICO);
    return icon;
}

void SetPasswordMasked(wxTextCtrl* field, bool masked)
{
    long style = field->GetWindowStyleFlag();
    // Only the password bit changes; the field's other style flags are kept.
    style = masked ? (style | wxTE_PASSWORD) : (style & ~long(wxTE_PASSWORD));
    field->SetWindowStyleFlag(style);
    field->Refresh();
}

} // namespace zel
