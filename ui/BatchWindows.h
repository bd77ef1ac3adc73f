// The windows of a batch: one progress window for all its paths, the
// results listed per path at the end, and the questions asked once.
#pragma once

#include "base/Progress.h"
#include "jobs/Batch.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <functional>
#include <optional>

class wxButton;
class wxEventLoopBase;
class wxGauge;
class wxDataViewListCtrl;
class wxStaticText;
class wxWindowDisabler;

namespace zel {

// Shown while a batch runs: which path of how many, the batch's bytes with
// speed and time left, the current path's own message, and Cancel (with
// the focus; Escape and the close box do the same). Cancel stops the
// current path; the batch then starts no other.
class BatchProgressDialog : public wxDialog {
public:
    explicit BatchProgressDialog(wxWindow* parent);
    ~BatchProgressDialog() override;

    // Shows the step and returns once its worker has ended, running the
    // toolkit's events meanwhile (the other windows stay disabled).
    void Follow(const BatchStep& step, const wxString& message, Worker& worker);

    wxStaticText* StepText() const { return m_stepText; }
    wxStaticText* MessageText() const { return m_message; }
    wxStaticText* AmountText() const { return m_amountText; }
    wxStaticText* RateText() const { return m_rateText; }
    wxGauge* Bar() const { return m_bar; }
    wxButton* CancelButton() const { return m_cancelButton; }
    bool CancelAsked() const { return m_cancelAsked; }

private:
    void RequestCancel();
    void OnTimer(wxTimerEvent& event);
    void ShowFigures();

    wxStaticText* m_stepText;
    wxStaticText* m_message;
    wxGauge* m_bar;
    wxStaticText* m_amountText;
    wxStaticText* m_rateText;
    wxButton* m_cancelButton;
    wxTimer m_timer;
    ProgressClock m_clock;
    BatchStep m_step;
    Worker* m_worker = nullptr;
    wxEventLoopBase* m_loop = nullptr;
    bool m_cancelAsked = false;
};

// Every path of a finished batch with its outcome and output, in a list a
// screen reader reads row by row (the toolkit's native tree view). "Open Containing Folder" opens the folder
// of the selected row; Close (the default, and Escape) ends it.
class BatchResultsDialog : public wxDialog {
public:
    BatchResultsDialog(wxWindow* parent, const BatchPlan& plan);

    // Opens a folder in the desktop's file manager; replaceable for tests.
    std::function<bool(const wxString& folder)> openFolder;

    wxStaticText* SummaryText() const { return m_summary; }
    wxDataViewListCtrl* List() const { return m_list; }
    wxButton* OpenFolderButton() const { return m_openButton; }
    wxButton* CloseButton() const { return m_closeButton; }

    // The words of the outcome column.
    static wxString OutcomeText(BatchOutcome outcome);
    // The summary above the list: a sentence for each kind of outcome there is.
    static wxString Summary(const BatchPlan& plan);

private:
    void OnOpenFolder(wxCommandEvent& event);
    void UpdateOpenButton();

    const BatchPlan m_plan;
    wxStaticText* m_summary;
    wxDataViewListCtrl* m_list;
    wxButton* m_openButton;
    wxButton* m_closeButton;
};

// What will happen to a mixed selection, said before anything starts:
// "N files will be decrypted. M files or folders will be encrypted."
wxString MixedSelectionText(size_t toDecrypt, size_t toEncrypt);

// Runs `paths` as one batch from `parent`: says what will happen to a mixed
// selection, asks the replace policy once when any output exists, follows
// the batch in one progress window and lists the results. `base` is the
// session's job context. Returns the plan with its outcomes (nothing
// started when the user declined).
BatchPlan RunBatchInWindow(wxWindow* parent, const std::vector<wxString>& paths, const JobContext& base);

} // namespace zel
