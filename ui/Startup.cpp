#include "ui/Startup.h"

#include "base/FileSystem.h"
#include "base/Product.h"
#include "jobs/Jobs.h"
#include "store/StateStore.h"
#include "ui/AppState.h"
#include "ui/FirstRunDialog.h"
#include "ui/LoginDialog.h"
#include "ui/UiServices.h"

#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>
#include <wx/translation.h>

#include <cstdio>

namespace zel {

namespace {

// The first-run window's title: the product's name, then what to do.
wxString FirstRunTitle()
{
    // TRANSLATORS: %s is the product's name and version; the blanks after the dash are part of the title.
    return wxString::Format(_("%s -     Set A Password"), kProductTitle);
}

// For a start from a terminal, and for the toolkit's error box.
void Refuse(const wxString& text)
{
    std::fprintf(stderr, "%s\n", text.utf8_str().data());
    wxLogError("%s", text);
    wxLog::FlushActive();
}

bool Unreadable(const Failure& f)
{
    return f.what == Action::Read || f.what == Action::Open || f.what == Action::DamagedStateFile ||
           f.what == Action::LinkedStateFile;
}

} // namespace

void ReportStateFailure(const Failure& failure, bool onlyWhenUnreadable)
{
    if (!failure)
        return;
    if (onlyWhenUnreadable && !Unreadable(failure))
        wxLogVerbose("%s", failure.Describe());
    else
        wxLogError("%s", failure.Describe());
}

bool StartSession(const SessionHooks& hooks)
{
    if (statePaths.dataFolder.empty()) {
        Refuse(Failure(Action::NoDataFolder, wxString()).Describe());
        return false;
    }
    ReportStateFailure(CleanAfterKilledRuns(statePaths));

    // Before the first run the data folder does not exist yet; the first-run
    // dialog creates it, so its absence is no news for the user.
    for (const wxString& path : {statePaths.dbqor4, statePaths.dbqor5}) {
        const Failure failed = StateStore::CreateWhenMissing(path);
        if (failed && failed.err == ENOENT && failed.what != Action::LinkedStateFile)
            wxLogVerbose("%s", failed.Describe());
        else
            ReportStateFailure(failed);
    }

    const PasswordStatus status = StateStore(statePaths).Status();
    if (hooks.beforeDialog)
        hooks.beforeDialog(status.state == PasswordState::Set);
    switch (status.state) {
    case PasswordState::Set: {
        Logintoapp(kProductTitle).ShowModal();
        if (hooks.afterLogin)
            hooks.afterLogin();
        break;
    }
    case PasswordState::NotSet: {
        startapp(FirstRunTitle()).ShowModal();
        break;
    }
    case PasswordState::Unreadable:
        Refuse(status.failure.Describe());
        return false;
    case PasswordState::Damaged: {
        const wxString text = status.failure.Describe();
        std::fprintf(stderr, "%s\n", text.utf8_str().data());
        const int answer = wxMessageBox(text + "\n\n" + wxGetTranslation(kDamagedPasswordWayOut), kProductTitle,
                                        wxYES_NO | wxICON_ERROR, nullptr);
        if (answer != wxYES)
            return false;
        startapp(FirstRunTitle()).ShowModal();
        break;
    }
    }
    // A successful login leaves the main window open; otherwise the run ends.
    return !wxTopLevelWindows.empty();
}

} // namespace zel
