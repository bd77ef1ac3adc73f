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

// The services in use; by default wxAboutBox and wxLaunchDefaultBrowser.
UiServices& Services();

// Modal box without parent, the product title as caption, one OK button.
void ShowMessage(const wxString& text, long icon);
// The same for a message the core worded, with the icon of its kind.
void ShowNotice(const Notice& notice);

// Registers the PNG and ICO readers once.
void EnsureImageHandlers();
// applicationFolder + "/ZelmoraFileEncryption.ico" (its first icon).
wxIcon ApplicationIcon();

// Shows or masks the text of a password field in place.
void SetPasswordMasked(wxTextCtrl* field, bool masked);

} // namespace zel
