#include "jobs/Myprgdlg.h"

Myprgdlg::Myprgdlg(const wxString& title, const wxString& message, zel::Worker& worker, wxWindow* parent)
    : ProgressDialog(parent, title, message, worker, wxCAPTION | wxSYSTEM_MENU, kTimerId)
{
    // No close box; a window manager may still send a close request, which
    // counts as Cancel.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        if (event.CanVeto())
            event.Veto();
        RequestCancel();
    });
    Run();
}
