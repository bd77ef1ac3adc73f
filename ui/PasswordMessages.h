// The answer to a refused new password, shared by the first-run and the
// change-password dialogs (they differ only in the hint sentence).
#pragma once

#include "store/StateStore.h"
#include "ui/UiServices.h"

namespace zel {

// Shows the message for the first failed check; false when one failed.
inline bool AcceptNewPassword(const wxString& password, const wxString& confirm, const wxString& hint,
                              HintWording wording, wxWindow* dialog)
{
    const NewPasswordProblem problem = CheckNewPassword(password, confirm, hint);
    if (problem == NewPasswordProblem::None)
        return true;
    ShowNotice(NewPasswordNotice(problem, wording), dialog);
    return false;
}

} // namespace zel
