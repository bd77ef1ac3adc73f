#include "ui/HelpWindows.h"

#include <wx/filename.h>
#include <wx/html/htmlwin.h>

namespace {

// The default frame style without a resizable border.
constexpr long kViewerStyle = wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX | wxCLIP_CHILDREN;

wxHtmlWindow* AddPageView(wxDialog* dialog, const wxString& pagePath)
{
    auto* view = new wxHtmlWindow(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO, "htmlWindow");
    // Through a file name, so spaces and other characters are escaped for the URL.
    view->LoadFile(wxFileName(pagePath));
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
