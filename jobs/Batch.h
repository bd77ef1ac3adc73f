// Many paths as one job: the encrypted files among them are decrypted, the
// rest (plain files and folders) encrypted, one after another through the
// single-path jobs, under the session's password and one answer to
// "replace?" for the whole selection. Each path ends with an outcome and
// the name of what it made; a cancel stops the current path cleanly and
// leaves the rest as they were. No windows here; see BatchServices.
#pragma once

#include "jobs/Jobs.h"

#include <wx/string.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace zel {

// What to do with a path whose output already exists.
enum class ReplacePolicy {
    ReplaceAll,     // an encrypted file is replaced; a folder's archive and a decrypted file get a "(2)" name
    SkipExisting,   // the path is left as it is
    AskEachTime,    // the single-path question, for each such path
};

enum class BatchOutcome {
    Succeeded,
    Warning,     // done, with something the user should read
    Skipped,     // left as it was (its output exists, or the user kept it)
    Failed,
    Cancelled,   // stopped by the user while it ran; nothing of it remains
    NotDone,     // not started: an earlier path was cancelled
};

struct BatchItem {
    wxString path;
    bool decrypt = false;
    bool folder = false;
    uint64_t bytes = 0;        // what it weighs in the batch's progress
    wxString existing;         // its output's first name, when that is taken already
    BatchOutcome outcome = BatchOutcome::NotDone;
    wxString output;           // what it made, when it made something
    wxString note;             // why it failed or was skipped, or its warning
};

struct BatchPlan {
    // The decryption part first, then the encryption part, each in the order given.
    std::vector<BatchItem> items;

    size_t ToDecrypt() const;
    size_t ToEncrypt() const;
    size_t ExistingOutputs() const;
    uint64_t TotalBytes() const;
};

// Sorts the paths into the two parts and notes which outputs exist
// already. `base` gives the options and the state that name the outputs.
BatchPlan PlanBatch(const std::vector<wxString>& paths, const JobContext& base);

// Where a path stands in its batch, for the progress view.
struct BatchStep {
    size_t index = 0;   // 0-based
    size_t count = 0;
    wxString path;
    bool decrypt = false;
    uint64_t doneBefore = 0;   // bytes of the paths before this one
    uint64_t itemBytes = 0;
    uint64_t totalBytes = 0;

    // The batch's bytes done while the current worker has done `done` of `total`.
    uint64_t BatchDone(uint64_t done, uint64_t total) const;
};

// A front end that can follow a batch.
class BatchServices : public UserServices {
public:
    // Follows one worker of the batch's current path; returns once it has
    // ended. It may ask the worker to cancel, which ends the batch.
    virtual void WaitForStep(const BatchStep& step, WorkKind kind, const wxString& message, Worker& worker) = 0;
    // What to do with existing outputs; nullopt to start nothing.
    virtual std::optional<ReplacePolicy> AskReplacePolicy(size_t existing) = 0;
    // Single jobs may call this; a batch goes through WaitForStep.
    void WaitFor(WorkKind kind, const wxString& title, const wxString& message, Worker& worker) override;
};

// Runs the plan's paths one after another and fills in their outcomes.
// `base` is the session's context (password, options, format, state); its
// selection, mode and front end are set per path. The replace policy is
// asked once, when any output exists. False when nothing was started (the
// user declined the policy or the format question): every path is NotDone.
bool RunBatch(BatchPlan& plan, const JobContext& base, BatchServices& ui);

} // namespace zel
