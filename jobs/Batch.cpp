#include "jobs/Batch.h"

#include "archive/Packing.h"
#include "base/FileSystem.h"
#include "jobs/Naming.h"
#include "store/ScrambleCodec.h"

#include <wx/intl.h>

#include <algorithm>
#include <system_error>

namespace zel {
namespace {

// What a folder weighs in the progress: the bytes of the files in it, links
// not followed. An unreadable corner counts as nothing; the packing itself
// says what is wrong with it.
uint64_t FolderBytes(const wxString& folder)
{
    uint64_t sum = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(ToFsPath(folder), fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError) && !it->is_symlink(sizeError)) {
            const uintmax_t size = it->file_size(sizeError);
            if (!sizeError)
                sum += size;
        }
    }
    return sum;
}

// The name a decryption would give, before any "(2)" form.
wxString DecryptedName(const wxString& path, const JobContext& base)
{
    const SplitName s = SplitPath(path);
    bool disguised = false;
    if (base.store && s.ext == kEncryptedExtension && !base.store->StoredEncryptFileName(disguised) && disguised) {
        const wxString decoded = DecodeText(s.name);
        if (IsPlainFileName(decoded))
            return JoinPath(s.dir, decoded);
    }
    return JoinPath(s.dir, s.name);
}

// The name an encryption would give, before any "(2)" form; empty where
// the job itself will refuse the path.
wxString EncryptedName(const wxString& path, bool folder, const JobContext& base)
{
    const bool encryptName = base.options.encryptFileName;
    if (!folder)
        return EncryptedPathFor(path, encryptName);
    ArchiveName naming;
    if (NameArchive(path, naming))
        return wxString();
    return EncryptedPathFor(ArchivePathFor(naming, 0), encryptName);
}

struct Heard {
    wxString text;
    MessageKind kind;
};

// What one path's job sees as its front end: messages are kept for the
// results instead of shown, the replace question is answered by the
// batch's policy, and progress goes to the batch's view.
class StepServices final : public UserServices {
public:
    StepServices(BatchServices& ui, ReplacePolicy policy, const BatchStep& step)
        : m_ui(ui), m_policy(policy), m_step(step)
    {
    }

    std::vector<Heard> heard;

    void ShowMessage(const wxString& text, MessageKind kind, const wxString&) override
    {
        heard.push_back({text, kind});
    }
    Answer AskYesNoCancel(const wxString& text, const wxString& caption) override
    {
        return m_ui.AskYesNoCancel(text, caption);
    }
    // The only yes/no question a path of a batch meets is whether to
    // replace its existing encrypted file (its mode always fits the path).
    bool AskYesNo(const wxString& text, const wxString& caption) override
    {
        switch (m_policy) {
        case ReplacePolicy::ReplaceAll: return true;
        case ReplacePolicy::SkipExisting: return false;
        case ReplacePolicy::AskEachTime: break;
        }
        return m_ui.AskYesNo(text, caption);
    }
    // A batch works under the session's password only: a file made with
    // another one fails and says so.
    std::optional<wxString> AskPassword(const wxString&, const wxString&) override { return std::nullopt; }
    bool AskWhetherToUnzip(const wxString& text, const wxString& caption) override
    {
        return m_ui.AskWhetherToUnzip(text, caption);
    }
    bool UnzipAnsweredBeforehand() const override { return m_ui.UnzipAnsweredBeforehand(); }
    void WaitFor(WorkKind kind, const wxString&, const wxString& message, Worker& worker) override
    {
        m_ui.WaitForStep(m_step, kind, message, worker);
    }

private:
    BatchServices& m_ui;
    const ReplacePolicy m_policy;
    const BatchStep& m_step;
};

// The first message of the worst kind heard: the one that says why.
wxString WorstOf(const std::vector<Heard>& heard)
{
    for (MessageKind kind : {MessageKind::Error, MessageKind::Warning, MessageKind::Information})
        for (const Heard& h : heard)
            if (h.kind == kind)
                return h.text;
    return wxString();
}

bool AnyWarning(const std::vector<Heard>& heard)
{
    return std::any_of(heard.begin(), heard.end(), [](const Heard& h) { return h.kind != MessageKind::Information; });
}

} // namespace

size_t BatchPlan::ToDecrypt() const
{
    return size_t(std::count_if(items.begin(), items.end(), [](const BatchItem& i) { return i.decrypt; }));
}

size_t BatchPlan::ToEncrypt() const
{
    return items.size() - ToDecrypt();
}

size_t BatchPlan::ExistingOutputs() const
{
    return size_t(std::count_if(items.begin(), items.end(), [](const BatchItem& i) { return !i.existing.empty(); }));
}

uint64_t BatchPlan::TotalBytes() const
{
    uint64_t sum = 0;
    for (const BatchItem& item : items)
        sum += item.bytes;
    return sum;
}

BatchPlan PlanBatch(const std::vector<wxString>& paths, const JobContext& base)
{
    std::vector<BatchItem> decrypt, encrypt;
    for (const wxString& given : paths) {
        BatchItem item;
        item.path = NormalizeSelection(given);
        item.folder = IsDirectory(item.path);
        item.decrypt = !item.folder && IsEncryptedFile(item.path);
        if (item.folder) {
            item.bytes = FolderBytes(item.path);
        } else {
            const int64_t size = FileSize(item.path);
            item.bytes = size > 0 ? uint64_t(size) : 0;
        }
        const wxString output =
            item.decrypt ? DecryptedName(item.path, base) : EncryptedName(item.path, item.folder, base);
        if (!output.empty() && PathExists(output))
            item.existing = output;
        (item.decrypt ? decrypt : encrypt).push_back(std::move(item));
    }
    BatchPlan plan;
    plan.items = std::move(decrypt);
    plan.items.insert(plan.items.end(), std::make_move_iterator(encrypt.begin()), std::make_move_iterator(encrypt.end()));
    return plan;
}

uint64_t BatchStep::BatchDone(uint64_t done, uint64_t total) const
{
    if (total == 0)
        return doneBefore;
    const double share = std::min(1.0, double(done) / double(total));
    return doneBefore + uint64_t(share * double(itemBytes));
}

void BatchServices::WaitFor(WorkKind kind, const wxString&, const wxString& message, Worker& worker)
{
    BatchStep step;
    step.count = 1;
    WaitForStep(step, kind, message, worker);
}

bool RunBatch(BatchPlan& plan, const JobContext& base, BatchServices& ui)
{
    ReplacePolicy policy = ReplacePolicy::AskEachTime;
    if (const size_t existing = plan.ExistingOutputs()) {
        const std::optional<ReplacePolicy> chosen = ui.AskReplacePolicy(existing);
        if (!chosen)
            return false;
        policy = *chosen;
    }
    JobContext common = base;
    common.switchMode = nullptr;
    common.askOtherPassword = false;
    common.otherPassword = nullptr;
    common.unlockedWithMaster = nullptr;
    common.ui = &ui;
    if (plan.ToEncrypt() > 0 && !ChooseFormat(common))
        return false;
    common.askForFormat = false;

    BatchStep step;
    step.count = plan.items.size();
    step.totalBytes = plan.TotalBytes();
    bool cancelled = false;
    for (size_t k = 0; k < plan.items.size(); ++k) {
        BatchItem& item = plan.items[k];
        step.index = k;
        step.path = item.path;
        step.decrypt = item.decrypt;
        step.itemBytes = item.bytes;
        if (cancelled) {
            item.outcome = BatchOutcome::NotDone;
            continue;
        }
        if (!item.existing.empty() && policy == ReplacePolicy::SkipExisting) {
            item.outcome = BatchOutcome::Skipped;
            item.note = wxString::Format(_("\"%s\" already exists."), LastComponent(item.existing));
            step.doneBefore += item.bytes;
            continue;
        }
        StepServices services(ui, policy, step);
        JobContext ctx = common;
        ctx.selection = item.path;
        ctx.fileMode = !item.folder;
        ctx.ui = &services;
        ctx.made = &item.output;
        const JobOutcome outcome = item.decrypt ? RunDecryption(ctx) : RunEncryption(ctx);
        // A decryption that was undone (noise under another password) named a file that is gone.
        if (!item.output.empty() && !PathExists(item.output))
            item.output.clear();
        switch (outcome) {
        case JobOutcome::Done:
            item.outcome = AnyWarning(services.heard) ? BatchOutcome::Warning : BatchOutcome::Succeeded;
            if (item.outcome == BatchOutcome::Warning)
                item.note = WorstOf(services.heard);
            break;
        case JobOutcome::Refused:
        case JobOutcome::Failed:
            // A folder with entries left out is made, yet not whole.
            item.outcome = item.output.empty() ? BatchOutcome::Failed : BatchOutcome::Warning;
            item.note = WorstOf(services.heard);
            break;
        case JobOutcome::Declined:
            item.outcome = BatchOutcome::Skipped;
            item.note = item.existing.empty()
                            ? wxString(_("Nothing was changed."))
                            : wxString::Format(_("\"%s\" was kept as it was."), LastComponent(item.existing));
            break;
        case JobOutcome::Cancelled:
            item.outcome = BatchOutcome::Cancelled;
            item.note = WorstOf(services.heard);
            cancelled = true;
            break;
        }
        step.doneBefore += item.bytes;
    }
    return true;
}

} // namespace zel
