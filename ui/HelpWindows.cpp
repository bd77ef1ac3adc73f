#include "ui/HelpWindows.h"

#include "ui/platform/WindowFit.h"

#include <wx/button.h>
#include <wx/ffile.h>
#include <wx/html/htmlwin.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/translation.h>

namespace {

// Pages are read at length: the viewers open larger than their first
// design and can be resized, down to that design's size.
constexpr long kViewerStyle = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX |
                              wxCLIP_CHILDREN;
const wxSize kViewerSize(640, 480);
const wxSize kSmallestViewer(450, 320);

wxHtmlWindow* AddPageView(wxDialog* dialog, const wxString& pagePath, wxButton*& closeButton)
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
        wxLogError(_("Could not open the page \"%s\"."), pagePath);
    view->SetPage(page);
    view->Show();

    // wxID_CLOSE as the escape id: the button and Escape end the dialog.
    closeButton = new wxButton(dialog, wxID_CLOSE, _("&Close"));
    closeButton->SetDefault();
    dialog->SetEscapeId(wxID_CLOSE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(view, 1, wxEXPAND);
    sizer->Add(closeButton, 0, wxALIGN_RIGHT | wxALL, 8);
    dialog->SetSizer(sizer);
    zel::FitToContent(*dialog, kViewerSize);
    wxSize smallest = dialog->GetMinSize();
    smallest.IncTo(kSmallestViewer);
    dialog->SetMinSize(smallest);
    dialog->Centre(wxBOTH);
    return view;
}

} // namespace

HelpQORA::HelpQORA(const wxString& title, const wxString& pagePath, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, kViewerSize, kViewerStyle, "dialog")
{
    htmlView = AddPageView(this, pagePath, closeButton);
}

LicenceQOR::LicenceQOR(const wxString& title, const wxString& pagePath, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, kViewerSize, kViewerStyle, "dialog")
{
    htmlView = AddPageView(this, pagePath, closeButton);
}
