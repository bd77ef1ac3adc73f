/*
 * Plans a batch of paths, confirms a mixed selection, runs the batch and lists its outcomes.
 * RunBatchInWindow drives this and hands RunBatch a services object that turns questions into
 * message boxes and waits into one progress dialog, reused from step to step. For each unfinished
 * worker that dialog runs a nested event loop while a timer polls the worker, so the window keeps
 * reacting during the work. Cancel only asks the worker to stop; the wait ends when the worker
 * reports that it has finished. The progress window is given up before the results open.
 */
#include "ui/BatchWindows.h"

#include "base/Product.h"
#include "base/Worker.h"
#include "jobs/Naming.h"
#include "ui/WindowServices.h"
#include "ui/platform/NativeCalls.h"
#include "ui/platform/WindowFit.h"

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/dataview.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <memory>

namespace zel {
namespace {

constexpr int kTickMs = 25;
// A range of 1000 lets the bar move in tenths of a percent.
constexpr int kGaugeRange = 1000;
// A long name is shortened in the middle rather than widening the window.
constexpr int kMaxLineWidth = 560;

// The index counts from zero, so index 0 of 3 reads "1 of 3".
wxString StepLine(const BatchStep& step)
{
    const wxString name = LastComponent(step.path);
    return step.decrypt ? wxString::Format(_("Decrypting file %zu of %zu: \"%s\""), step.index + 1, step.count, name)
                        : wxString::Format(_("Encrypting %zu of %zu: \"%s\""), step.index + 1, step.count, name);
}

// The batch's questions and messages as boxes above the progress window
// (or the main window before it shows), its steps in that one window.
class WindowBatchServices final : public BatchServices {
public:
    explicit WindowBatchServices(wxWindow* parent) : m_parent(parent) {}

    void ShowMessage(const wxString& text, MessageKind kind, const wxString& caption) override
    {
        Boxes().ShowMessage(text, kind, caption);
    }
    Answer AskYesNoCancel(const wxString& text, const wxString& caption) override
    {
        return Boxes().AskYesNoCancel(text, caption);
    }
    bool AskYesNo(const wxString& text, const wxString& caption) override { return Boxes().AskYesNo(text, caption); }
    std::optional<wxString> AskPassword(const wxString& text, const wxString& caption) override
    {
        return Boxes().AskPassword(text, caption);
    }
    bool AskWhetherToUnzip(const wxString& text, const wxString& caption) override
    {
        return Boxes().AskWhetherToUnzip(text, caption);
    }
    void WaitForStep(const BatchStep& step, WorkKind, const wxString& message, Worker& worker) override
    {
        // Made at the first step, so a batch that ends before any step shows no progress window.
        // Later steps reuse the dialog, and with it the clock and a cancel asked for earlier.
        if (!m_progress) {
            m_progress = new BatchProgressDialog(m_parent);
            m_progress->Show();
            // Asked to the front: it is what the user works with now.
            m_progress->Raise();
            // The rest of the program waits, as behind a modal window.
            m_disabler = std::make_unique<wxWindowDisabler>(m_progress);
            m_progress->CancelButton()->SetFocus();
        }
        // Blocks until this worker has finished, while events keep being handled.
        m_progress->Follow(step, message, worker);
    }
    std::optional<ReplacePolicy> AskReplacePolicy(size_t existing) override
    {
        wxMessageDialog ask(m_parent,
                            wxString::Format(wxPLURAL("The output of %zu of the selected paths exists already.",
                                                      "The outputs of %zu of the selected paths exist already.",
                                                      existing),
                                             existing) +
                                "\n\n" +
                                _("Replace All replaces existing encrypted files; decrypted files and encrypted "
                                  "folders are always saved under a new name. Skip Existing leaves those paths as "
                                  "they are. Ask Each Time asks for each encrypted file."),
                            kProductTitle, wxYES_NO | wxCANCEL | wxHELP | wxICON_QUESTION);
        // The message box has only Yes, No and Cancel as answers, so its Help button is relabelled
        // to serve as a fourth.
        ask.SetYesNoCancelLabels(_("&Replace All"), _("&Skip Existing"), _("Cancel"));
        ask.SetHelpLabel(_("&Ask Each Time"));
        switch (ask.ShowModal()) {
        case wxID_YES: return ReplacePolicy::ReplaceAll;
        case wxID_NO: return ReplacePolicy::SkipExisting;
        case wxID_HELP: return ReplacePolicy::AskEachTime;
        // Cancel and closing the box both end here; an empty result means that no policy was
        // chosen.
        default: return std::nullopt;
        }
    }

    ~WindowBatchServices() override
    {
        // Enables the other windows before the progress window goes, so that one of them can take
        // the focus. Left to the member's own destructor, this would happen only after Destroy()
        // below.
        m_disabler.reset();
        if (m_progress)
            m_progress->Destroy();
    }

private:
    // Boxes belong to the progress window while it is shown.
    WindowServices Boxes() const
    {
        // Built anew for each question, because the right parent changes once the progress window
        // exists: m_parent is disabled from then on and could not serve as the owner of a box.
        return WindowServices(m_progress ? static_cast<wxWindow*>(m_progress) : m_parent);
    }

    wxWindow* m_parent;
    BatchProgressDialog* m_progress = nullptr;   // owned by the toolkit; destroyed above
    std::unique_ptr<wxWindowDisabler> m_disabler;
};

} // namespace

// Each count picks its own plural form: 1 and 3 give "1 encrypted file will be decrypted. 3 other
// files or folders will be encrypted."
wxString MixedSelectionText(size_t toDecrypt, size_t toEncrypt)
{
    return wxString::Format(wxPLURAL("%zu encrypted file will be decrypted.",
                                     "%zu encrypted files will be decrypted.", toDecrypt),
                            toDecrypt) +
           " " +
           wxString::Format(wxPLURAL("%zu other file or folder will be encrypted.",
                                     "%zu other files or folders will be encrypted.", toEncrypt),
                            toEncrypt);
}

// --- progress ------------------------------------------------------------------

BatchProgressDialog::BatchProgressDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, kProductTitle, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               "batchProgress"),
      m_timer(this)
{
    m_stepText = new wxStaticText(this, wxID_ANY, " ", wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_MIDDLE);
    m_message = new wxStaticText(this, wxID_ANY, " ", wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_MIDDLE);
    m_bar = new wxGauge(this, wxID_ANY, kGaugeRange, wxDefaultPosition, wxSize(360, -1), wxGA_HORIZONTAL | wxGA_SMOOTH);
    ShowProgressFill(m_bar);
    SetAccessibleName(m_bar, _("Progress of all selected paths"));
    m_amountText = new wxStaticText(this, wxID_ANY, " ", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
    m_rateText = new wxStaticText(this, wxID_ANY, " ", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
    m_cancelButton = new wxButton(this, wxID_CANCEL, _("Cancel"));
    SetEscapeId(wxID_CANCEL);
    // The window is fitted once, below, while these labels are still blank. The width for real
    // names therefore has to be reserved here; a longer text is then ellipsized.
    for (wxStaticText* line : {m_stepText, m_message})
        line->SetMinSize(wxSize(kMaxLineWidth, -1));

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    const int border = wxSizerFlags::GetDefaultBorder() * 2;
    sizer->Add(m_stepText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, border);
    sizer->Add(m_message, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, border);
    sizer->Add(m_bar, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, border);
    sizer->Add(m_amountText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, border);
    sizer->Add(m_rateText, 0, wxEXPAND | wxLEFT | wxRIGHT, border);
    sizer->Add(m_cancelButton, 0, wxALIGN_RIGHT | wxALL, border);
    SetSizerAndFit(sizer);
    Centre(wxBOTH);

    Bind(wxEVT_TIMER, &BatchProgressDialog::OnTimer, this);
    // The handler does not skip the event, so wxDialog's own treatment of wxID_CANCEL, which would
    // close the window, does not run. Escape arrives here too, through the escape id set above.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RequestCancel(); }, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        // Closing before the end asks to stop; the batch closes the window.
        if (event.CanVeto())
            event.Veto();
        // Runs even for a close that cannot be vetoed, so the worker is told to stop in either
        // case.
        RequestCancel();
    });
}

BatchProgressDialog::~BatchProgressDialog()
{
    m_timer.Stop();
}

// Works on one step at a time: it stores the step and worker for the timer handler, waits, and
// clears the worker again. The caller keeps ownership of the worker, which has to outlive this
// call.
void BatchProgressDialog::Follow(const BatchStep& step, const wxString& message, Worker& worker)
{
    m_step = step;
    m_worker = &worker;
    m_stepText->SetLabel(StepLine(step));
    m_message->SetLabel(message);
    // RequestCancel reaches only the worker of its moment. A cancel that came before this step is
    // passed on here, or the new worker would run to its end.
    if (m_cancelAsked)
        worker.Cancel();
    ShowFigures();
    m_timer.Start(kTickMs, wxTIMER_CONTINUOUS);
    // A worker that has already finished needs no loop. One that finishes between this check and
    // Run() is noticed at the next tick, because the timer is already running and repeats.
    if (!worker.Finished()) {
        wxGUIEventLoop loop;
        m_loop = &loop;
        loop.Run();
        // The loop is a local object, so the pointer is cleared before it goes out of scope.
        m_loop = nullptr;
    }
    m_timer.Stop();
    // From here until the next step a cancel only sets the flag, as there is no worker to reach.
    m_worker = nullptr;
}

// Takes effect once; repeated clicks, Escape or closing change nothing more. It neither closes the
// window nor leaves the loop: the worker has to finish first, and OnTimer then ends the wait. The
// flag is never reset, so it holds for the steps that follow.
void BatchProgressDialog::RequestCancel()
{
    if (m_cancelAsked)
        return;
    m_cancelAsked = true;
    if (m_worker)
        m_worker->Cancel();
    m_cancelButton->Disable();
    m_rateText->SetLabel(_("Canceling ..."));
}

void BatchProgressDialog::OnTimer(wxTimerEvent&)
{
    if (m_worker && m_worker->Finished()) {
        // IsRunning() is false while another loop, such as that of a modal box, runs on top of
        // this one. Exit() is then left to a later tick, which the repeating timer brings.
        if (m_loop && m_loop->IsRunning())
            m_loop->Exit();
        return;
    }
    ShowFigures();
}

void BatchProgressDialog::ShowFigures()
{
    // The figures cover the whole batch: the worker's own amounts are converted through the step,
    // and without a worker the bytes done before the step count.
    const uint64_t done = m_worker ? m_step.BatchDone(m_worker->Done(), m_worker->Total()) : m_step.doneBefore;
    const ProgressFigures figures = m_clock.Figures(done, m_step.totalBytes);
    // With 300 of 1200 bytes done this is 0.25 * 1000 = 250. Dividing as doubles keeps the
    // fraction, which integer division would drop, and a batch of zero bytes stays at 0 instead of
    // dividing by zero.
    const int value = m_step.totalBytes ? int(double(done) / double(m_step.totalBytes) * kGaugeRange) : 0;
    // Should done exceed the total, the bar is held at the end of its range.
    if (m_bar->GetValue() != value)
        m_bar->SetValue(std::min(value, kGaugeRange));
    // After a cancel the bar still moves, but the texts stay as they are; otherwise the next tick
    // would overwrite "Canceling ...".
    if (m_cancelAsked)
        return;
    const wxString amount = figures.amount.empty() ? wxString(" ") : wxString::FromUTF8(figures.amount);
    wxString rate = figures.RateLine();
    if (rate.empty())
        rate = " ";
    // With 40 ticks a second, a label is set only when its text differs, which spares needless
    // redrawing.
    if (m_amountText->GetLabel() != amount)
        m_amountText->SetLabel(amount);
    if (m_rateText->GetLabel() != rate)
        m_rateText->SetLabel(rate);
}

// --- results -------------------------------------------------------------------

wxString BatchResultsDialog::OutcomeText(BatchOutcome outcome)
{
    // There is no default case, so a compiler can warn when an outcome has no words here. The
    // empty string below serves only a value outside the listed ones.
    switch (outcome) {
    case BatchOutcome::Succeeded: return _("Done");
    case BatchOutcome::Warning: return _("Done, with a warning");
    case BatchOutcome::Skipped: return _("Skipped");
    case BatchOutcome::Failed: return _("Failed");
    case BatchOutcome::Cancelled: return _("Canceled");
    case BatchOutcome::NotDone: return _("Not done");
    }
    return wxString();
}

// Sorts the outcomes into four groups: a warning still counts as done, and a canceled path counts
// with those not done. Two successes, one warning and one failure give "3 paths were done. 1 path
// failed." Groups without a path get no sentence, so an empty plan gives an empty text.
wxString BatchResultsDialog::Summary(const BatchPlan& plan)
{
    size_t done = 0, skipped = 0, failed = 0, notDone = 0;
    for (const BatchItem& item : plan.items) {
        switch (item.outcome) {
        case BatchOutcome::Succeeded:
        case BatchOutcome::Warning: ++done; break;
        case BatchOutcome::Skipped: ++skipped; break;
        case BatchOutcome::Failed: ++failed; break;
        case BatchOutcome::Cancelled:
        case BatchOutcome::NotDone: ++notDone; break;
        }
    }
    wxArrayString sentences;
    if (done)
        sentences.Add(wxString::Format(wxPLURAL("%zu path was done.", "%zu paths were done.", done), done));
    if (skipped)
        sentences.Add(wxString::Format(wxPLURAL("%zu path was skipped.", "%zu paths were skipped.", skipped), skipped));
    if (failed)
        sentences.Add(wxString::Format(wxPLURAL("%zu path failed.", "%zu paths failed.", failed), failed));
    if (notDone)
        sentences.Add(wxString::Format(
            wxPLURAL("%zu path was not done because of the cancel.", "%zu paths were not done because of the cancel.",
                     notDone),
            notDone));
    return wxJoin(sentences, ' ', '\0');
}

BatchResultsDialog::BatchResultsDialog(wxWindow* parent, const BatchPlan& plan)
    : wxDialog(parent, wxID_ANY, wxString::Format(_("Results - %s"), kProductTitle), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "batchResults"),
      openFolder([](const wxString& folder) { return wxLaunchDefaultApplication(folder); }), m_plan(plan)
{
    m_summary = new wxStaticText(this, wxID_ANY, Summary(plan));
    m_list = new wxDataViewListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(640, 220),
                                    wxDV_SINGLE | wxDV_ROW_LINES | wxDV_HORIZ_RULES);
    m_list->SetName("results");
    SetAccessibleName(m_list, _("Outcome of each path"));
    // The column flags leave out sorting. Rows thus keep the order of plan.items, and OnOpenFolder
    // can use a row number as an index into m_plan.items.
    m_list->AppendTextColumn(_("Path"), wxDATAVIEW_CELL_INERT, 220, wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
    m_list->AppendTextColumn(_("Outcome"), wxDATAVIEW_CELL_INERT, 120, wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
    m_list->AppendTextColumn(_("Output"), wxDATAVIEW_CELL_INERT, 140, wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
    m_list->AppendTextColumn(_("Details"), wxDATAVIEW_CELL_INERT, 300, wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
    for (const BatchItem& item : plan.items) {
        wxVector<wxVariant> row;
        // The values have to follow the order of the four columns above.
        row.push_back(wxVariant(item.path));
        row.push_back(wxVariant(OutcomeText(item.outcome)));
        row.push_back(wxVariant(item.output.empty() ? wxString() : LastComponent(item.output)));
        row.push_back(wxVariant(item.note));
        m_list->AppendItem(row);
    }
    // Selected before the selection handler is bound, so the button's state is set by the explicit
    // UpdateOpenButton() call further down.
    if (m_list->GetItemCount() > 0)
        m_list->SelectRow(0);

    m_openButton = new wxButton(this, wxID_ANY, _("&Open Containing Folder"));
    m_closeButton = new wxButton(this, wxID_CLOSE, _("&Close"));
    m_closeButton->SetDefault();
    // The Close button has no handler of its own. With its id as both the affirmative and the
    // escape id, wxDialog itself ends the modal run on a click, Enter or Escape.
    SetAffirmativeId(wxID_CLOSE);
    SetEscapeId(wxID_CLOSE);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(m_openButton, 0, wxRIGHT, wxSizerFlags::GetDefaultBorder());
    buttons->Add(m_closeButton, 0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    const int border = wxSizerFlags::GetDefaultBorder() * 2;
    sizer->Add(m_summary, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, border);
    sizer->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, border);
    sizer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, border);
    SetSizerAndFit(sizer);
    Centre(wxBOTH);

    m_openButton->Bind(wxEVT_BUTTON, &BatchResultsDialog::OnOpenFolder, this);
    m_list->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent& e) {
        UpdateOpenButton();
        e.Skip();
    });
    UpdateOpenButton();
    m_list->SetFocus();
}

void BatchResultsDialog::UpdateOpenButton()
{
    // Without a selection the row is -1, and the button is disabled.
    m_openButton->Enable(m_list->GetSelectedRow() >= 0);
}

// Looks the row up in the dialog's own copy of the plan, so it does not depend on the caller's.
void BatchResultsDialog::OnOpenFolder(wxCommandEvent&)
{
    const long row = m_list->GetSelectedRow();
    if (row < 0 || size_t(row) >= m_plan.items.size())
        return;
    const BatchItem& item = m_plan.items[size_t(row)];
    // An item without an output, such as one that produced none, falls back to the path that was
    // selected.
    const wxString& where = item.output.empty() ? item.path : item.output;
    const wxString folder = where.BeforeLast('/');
    // "/home/x/file" opens "/home/x". For "/file" nothing stands before the last slash, so the
    // root folder is named explicitly.
    openFolder(folder.empty() ? wxString("/") : folder);
}

// --- the whole run ---------------------------------------------------------------

BatchPlan RunBatchInWindow(wxWindow* parent, const std::vector<wxString>& paths, const JobContext& base)
{
    BatchPlan plan = PlanBatch(paths, base);
    // A selection that goes only one way starts without this question. Declining returns the plan
    // before RunBatch has been called.
    if (plan.ToDecrypt() > 0 && plan.ToEncrypt() > 0) {
        wxMessageDialog tell(parent, MixedSelectionText(plan.ToDecrypt(), plan.ToEncrypt()), kProductTitle,
                             wxOK | wxCANCEL | wxICON_INFORMATION);
        tell.SetOKCancelLabels(_("&Start"), _("Cancel"));
        if (tell.ShowModal() != wxID_OK)
            return plan;
    }
    bool started = false;
    {
        // The block ends the services before the results open. Their destructor enables the parent
        // again and removes the progress window; otherwise the results would appear over a
        // disabled parent with the old progress window still there.
        WindowBatchServices services(parent);
        started = RunBatch(plan, base, services);
    }
    // When RunBatch reports that nothing was started, no results window is shown.
    if (started) {
        BatchResultsDialog results(parent, plan);
        results.ShowModal();
    }
    return plan;
}

} // namespace zel
