// The answers to a refused new password, shared by the first-run and the
// change-password dialogs (they differ only in the hint sentence).
#pragma once

#include "store/StateStore.h"
#include "ui/UiServices.h"

#include <wx/defs.h>

namespace zel {

// Shows the message for the first failed check; false when one failed.
inline bool AcceptNewPassword(const wxString& password, const wxString& confirm, const wxString& hint,
                              const wxString& hintMessage)
{
    switch (CheckNewPassword(password, confirm, hint)) {
    case NewPasswordProblem::None:
        return true;
    case NewPasswordProblem::EmptyPassword:
        ShowMessage("Please enter a password.", wxICON_INFORMATION);
        return false;
    case NewPasswordProblem::Mismatch:
        ShowMessage("Confirm Password not matched !", wxICON_WARNING);
        return false;
    case NewPasswordProblem::BadHint:
    case NewPasswordProblem::HintTooLong:
        ShowMessage(hintMessage, wxICON_INFORMATION);
        return false;
    }
    return false;
}

} // namespace zel
