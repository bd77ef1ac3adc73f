// Small pieces every window shares: message boxes, the window icon, the
// mask switch of password fields, and the two calls that leave the program
// (native about box, web browser), kept replaceable so tests can watch them.
#pragma once

#include "base/Notice.h"

#include <wx/aboutdlg.h>
#include <wx/icon.h>
#include <wx/string.h>

#include <functional>

class wxTextCtrl;
class wxWindow;

namespace zel {

struct UiServices {
    std::function<void(const wxAboutDialogInfo&, wxWindow* parent)> showAbout;
    std::function<bool(const wxString& url, int flags)> openBrowser;
};

// The services in use; by default wxAboutBox and LaunchBrowser.
UiServices& Services();
// The default browser with the page; a failure goes to the toolkit's error
// log in one plain sentence.
bool LaunchBrowser(const wxString& url, int flags);

// Modal box with the product title as caption and one OK button. A dialog
// passes itself as parent, so the box stays above it and not above the
// window behind it.
void ShowMessage(const wxString& text, long icon, wxWindow* parent = nullptr);
// The same for a message the core worded, with the icon of its kind.
void ShowNotice(const Notice& notice, wxWindow* parent = nullptr);

// Registers the PNG and ICO readers once.
void EnsureImageHandlers();
// applicationFolder + "/ZelmoraFileEncryption.ico" (its first icon).
wxIcon ApplicationIcon();

// Shows or masks the text of a password field in place.
void SetPasswordMasked(wxTextCtrl* field, bool masked);

// The toolkit's error boxes carry the application's display name.
void NameTheApplication();

} // namespace zel
