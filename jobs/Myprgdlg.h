// The progress window shown while a file is encrypted or decrypted.
#pragma once

#include "base/ProgressDialog.h"

class Myprgdlg : public zel::ProgressDialog {
public:
    // Runs modally until the worker has ended, whatever the end. Cancel,
    // Escape or a close request from the window manager ask the worker to
    // stop; the transform then leaves nothing under the final name.
    Myprgdlg(const wxString& title, const wxString& message, zel::Worker& worker, wxWindow* parent = nullptr);

    static constexpr int kTimerId = 350;
};
