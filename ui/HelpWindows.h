// Viewers of the two pages beside the executable: product help and terms.
#pragma once

#include <wx/dialog.h>

class wxHtmlWindow;

class HelpQORA : public wxDialog {
public:
    // Shows the page modally; returns when the user has closed it.
    HelpQORA(const wxString& title, const wxString& pagePath);
    wxHtmlWindow* htmlView = nullptr;
};

class LicenceQOR : public wxDialog {
public:
    LicenceQOR(const wxString& title, const wxString& pagePath);
    wxHtmlWindow* htmlView = nullptr;
};
