#include "archive/ArchiveDialogs.h"

wxBEGIN_EVENT_TABLE(MyprgdlgZip, zel::ProgressDialog)
    EVT_CLOSE(MyprgdlgZip::OnClose)
wxEND_EVENT_TABLE()

MyprgdlgZip::MyprgdlgZip(const wxString& title, const wxString& message, zel::Worker& worker, wxWindow* parent)
    : ProgressDialog(parent, title, message, worker, wxDEFAULT_DIALOG_STYLE, kTimerId)
{
    Run();
}

void MyprgdlgZip::OnClose(wxCloseEvent&)
{
    // A close before the end is the user's request to cancel; the window
    // closes when the worker has ended.
    RequestCancel();
}

wxBEGIN_EVENT_TABLE(MyprgdlgUnZip, zel::ProgressDialog)
    EVT_CLOSE(MyprgdlgUnZip::OnClose)
wxEND_EVENT_TABLE()

MyprgdlgUnZip::MyprgdlgUnZip(const wxString& title, const wxString& message, zel::Worker& worker,
                             wxWindow* parent)
    : ProgressDialog(parent, title, message, worker, wxDEFAULT_DIALOG_STYLE, kTimerId)
{
    Run();
}

void MyprgdlgUnZip::OnClose(wxCloseEvent&)
{
    RequestCancel();
}
