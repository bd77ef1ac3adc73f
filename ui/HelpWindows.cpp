#include "ui/HelpWindows.h"

#include <wx/ffile.h>
#include <wx/html/htmlwin.h>
#include <wx/log.h>

namespace {

// The default frame style without a resizable border.
constexpr long kViewerStyle = wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX | wxCLIP_CHILDREN;

wxHtmlWindow* AddPageView(wxDialog* dialog, const wxString& pagePath)
{
    auto* view = new wxHtmlWindow(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO, "htmlWindow");
    // Read it ourselves: the toolkit guesses a page's type from the system's
    // MIME tables and, where they lack ".htm", would show the HTML source.
    wxString page;
    wxFFile file;
    {
        wxLogNull quiet;   // one message of our own below is enough
        if (file.Open(pagePath, "rb"))
            file.ReadAll(&page, wxConvUTF8);
    }
    if (!file.IsOpened())
        wxLogError("Could not open the page \"%s\".", pagePath);
    view->SetPage(page);
    view->Show();
    dialog->Centre(wxBOTH);
    return view;
}

} // namespace

HelpQORA::HelpQORA(const wxString& title, const wxString& pagePath)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(450, 320), kViewerStyle, "dialog")
{
    htmlView = AddPageView(this, pagePath);
    ShowModal();
}

LicenceQOR::LicenceQOR(const wxString& title, const wxString& pagePath)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(450, 320), kViewerStyle, "dialog")
{
    htmlView = AddPageView(this, pagePath);
    ShowModal();
}
