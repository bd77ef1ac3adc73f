// Viewers of the two pages beside the executable: product help and terms.
#pragma once

#include <wx/dialog.h>

class wxButton;
class wxHtmlWindow;

class HelpQORA : public wxDialog {
public:
    // Builds the viewer of the page; ShowModal() shows it until the user
    // closes it (Close, Escape or the close box).
    HelpQORA(const wxString& title, const wxString& pagePath, wxWindow* parent = nullptr);
    wxHtmlWindow* htmlView = nullptr;
    wxButton* closeButton = nullptr;
};

class LicenceQOR : public wxDialog {
public:
    LicenceQOR(const wxString& title, const wxString& pagePath, wxWindow* parent = nullptr);
    wxHtmlWindow* htmlView = nullptr;
    wxButton* closeButton = nullptr;
};
