/*
 * Starts an encryption or decryption for the windowed program. RunEncryptJob and RunDecryptJob
 * each create the message boxes and progress dialogs as a UserServices, open a StateStore, gather
 * the window's global state into a JobContext and hand that to the job. The job then calls back
 * through the UserServices whenever it has something to say, ask or wait for.
 */
#include "jobs/JobsUi.h"

#include "app/AppState.h"
#include "archive/ArchiveDialogs.h"
#include "jobs/Jobs.h"
#include "jobs/Myprgdlg.h"

#include <wx/msgdlg.h>

namespace zel {
namespace {

// Message boxes and progress dialogs, as the windowed program shows them.
class WindowServices final : public UserServices {
public:
    void ShowMessage(const wxString& text, MessageKind kind, const wxString& caption) override
    {
        long style = wxOK;
        switch (kind) {
        case MessageKind::Information: style |= wxCENTRE | wxICON_INFORMATION; break;
        case MessageKind::Warning: style |= wxICON_EXCLAMATION; break;
        case MessageKind::Error: style |= wxICON_ERROR; break;
        }
        wxMessageBox(text, caption, style, nullptr);
    }

    Answer AskYesNoCancel(const wxString& text, const wxString& caption) override
    {
        // Whatever is neither Yes nor No, such as closing the box, counts as Cancel.
        switch (wxMessageBox(text, caption, wxYES_NO | wxCANCEL, nullptr)) {
        case wxYES: return Answer::Yes;
        case wxNO: return Answer::No;
        default: return Answer::Cancel;
        }
    }

    bool AskYesNo(const wxString& text, const wxString& caption) override
    {
        // No is the default button, so a stray Enter does not agree.
        return wxMessageBox(text, caption, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, nullptr) == wxYES;
    }

    void WaitForTransform(const wxString& title, const wxString& message, EngineWorker& worker) override
    {
        // The constructor itself runs the dialog until the worker has ended, so no further call is
        // needed.
        Myprgdlg dialog(title, message, worker);
    }

    void WaitForPacking(const wxString& title, const wxString& message, ZipWorker& worker) override
    {
        MyprgdlgZip dialog(title, message, worker);
    }

    void WaitForExtraction(const wxString& title, const wxString& message, uint64_t archiveSize,
                           UnzipWorker& worker) override
    {
        MyprgdlgUnZip dialog(title, message, archiveSize, worker);
    }
};

// The context keeps plain pointers to `ui` and `store`, so both must outlive the job. Fields not
// set here keep the defaults of JobContext.
JobContext ContextFromWindow(UserServices& ui, StateStore& store)
{
    JobContext ctx;
    ctx.selection = currentSelectionPath;
    ctx.fileMode = fileMode;
    ctx.options = CurrentOptions();
    ctx.masterPassword = masterPassword;
    ctx.store = &store;
    ctx.ui = &ui;
    return ctx;
}

} // namespace

void RunEncryptJob()
{
    WindowServices ui;
    StateStore store(statePaths);
    RunEncryption(ContextFromWindow(ui, store));
}

void RunDecryptJob()
{
    WindowServices ui;
    StateStore store(statePaths);
    RunDecryption(ContextFromWindow(ui, store));
}

} // namespace zel
