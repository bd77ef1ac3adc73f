// Progress dialogs of packing and extraction. Each runs modally inside its
// constructor and closes when its worker has ended, whatever the end; the
// close box, Cancel and Escape ask the worker to stop. The caller keeps the
// object (on the stack) and then asks the worker for its result.
#pragma once

#include "base/ProgressDialog.h"

class MyprgdlgZip : public zel::ProgressDialog {
public:
    MyprgdlgZip(const wxString& title, const wxString& message, zel::Worker& worker, wxWindow* parent = nullptr);

    static constexpr int kTimerId = 351;

private:
    void OnClose(wxCloseEvent& event);

    wxDECLARE_EVENT_TABLE();
};

class MyprgdlgUnZip : public zel::ProgressDialog {
public:
    MyprgdlgUnZip(const wxString& title, const wxString& message, zel::Worker& worker, wxWindow* parent = nullptr);

    static constexpr int kTimerId = 352;

private:
    void OnClose(wxCloseEvent& event);

    wxDECLARE_EVENT_TABLE();
};
