#include "jobs/Jobs.h"

#include "archive/Packing.h"
#include "archive/gxFunctions.h"
#include "base/FileSystem.h"
#include "base/Product.h"
#include "jobs/ContentCheck.h"
#include "jobs/JobMessages.h"
#include "jobs/Naming.h"
#include "jobs/Trash.h"
#include "store/ScrambleCodec.h"

#include <system_error>

namespace zel {
namespace {

void Tell(const JobContext& ctx, const wxString& text, MessageKind kind)
{
    ctx.ui->ShowMessage(text, kind, kProductTitle);
}

// Removes a plain file (the source, or the folder's plain archive); a
// failure is worth telling, since plain data would otherwise stay on disk.
void RemoveFile(const JobContext& ctx, const wxString& path)
{
    std::error_code ec;
    fs::remove(ToFsPath(path), ec);
    if (ec)
        Tell(ctx, Failure(Action::Remove, path, ec.value()).Describe(), MessageKind::Error);
}

// Recursive permanent delete; never follows symbolic links.
bool DeletePathSilently(const wxString& path)
{
    std::error_code ec;
    fs::remove_all(ToFsPath(path), ec);
    return !ec;
}

void ShowDecryptError(const JobContext& ctx, const wxString& reason)
{
    Tell(ctx, Quoted(LastComponent(ctx.selection)) + msg::kCantBeDecrypted + msg::kErrorPrefix + reason,
         MessageKind::Error);
}

// --- encryption ----------------------------------------------------------------

JobOutcome EncryptOneFile(const JobContext& ctx, bool fileJob, const wxString& source)
{
    const bool encryptName = ctx.options.encryptFileName;
    const wxString fileName = LastComponent(source);
    if (encryptName && DisguisedNameTooLong(fileName)) {
        Tell(ctx, msg::kFileCantBeEncrypted + wxString("the disguised name of ") + Quoted(fileName) +
                      " would be longer than the file system allows (255 bytes). "
                      "Turn off \"Encrypt File Name\" or shorten the name.",
             MessageKind::Error);
        return JobOutcome::Refused;
    }
    const wxString destination = EncryptedPathFor(source, encryptName);

    bool replace = false;
    if (PathExists(destination)) {
        if (IsDirectory(destination)) {
            Tell(ctx, msg::kFileCantBeEncrypted + Quoted(LastComponent(destination)) + " is a folder.",
                 MessageKind::Error);
            return JobOutcome::Failed;
        }
        if (!ctx.ui->AskYesNo(Quoted(LastComponent(destination)) + " already exists. Do you want to replace it?",
                              kProductTitle))
            return JobOutcome::Declined;
        replace = true;
    }

    Launch launch = StartEncryption(source, destination, ctx.masterPassword, replace, ctx.tuning);
    if (launch.code() != kPreflightOk) {
        Tell(ctx, msg::kFileCantBeEncrypted + launch.preflight.failure.Describe(), MessageKind::Error);
        return JobOutcome::Failed;
    }
    ctx.ui->WaitFor(WorkKind::Transform, msg::kEncryptionTitle, "Encrypting " + Quoted(fileName) + " ...",
                    *launch.worker);
    const WorkResult result = launch.worker->Wait();
    if (result.status == WorkStatus::Cancelled) {
        // The transform left nothing under the final name; the source stays.
        Tell(ctx, msg::kTransformEncryptionCanceled, MessageKind::Warning);
        return JobOutcome::Cancelled;
    }
    if (!result.ok()) {
        Tell(ctx, msg::kFileCantBeEncrypted + result.failure.Describe(), MessageKind::Error);
        return JobOutcome::Failed;
    }
    Tell(ctx, msg::WithOutput(fileJob ? msg::kFileEncrypted : msg::kFolderEncrypted, "as", LastComponent(destination)),
         MessageKind::Information);
    if (ctx.options.deleteOriginalAfterEncryption) {
        if (fileJob) {
            RemoveFile(ctx, source);
        } else if (!DeletePathSilently(ctx.selection)) {
            Tell(ctx, wxString::Format("Folder '%s' couldn't be removed completely", ctx.selection),
                 MessageKind::Error);
        }
    }
    return JobOutcome::Done;
}

JobOutcome EncryptFolder(const JobContext& ctx)
{
    ArchiveName naming;
    if (const Failure refused = NameArchive(ctx.selection, naming)) {
        Tell(ctx, msg::kFolderCantBeEncrypted + refused.Describe(), MessageKind::Error);
        return JobOutcome::Refused;
    }
    ZipWorker packer(naming.folderPath, naming.archivePath);
    ctx.ui->WaitFor(WorkKind::Packing, kProductTitle, ZipDialogMessage(naming.folderName), packer);
    const ArchiveResult packed = packer.Wait();
    if (packed.status == WorkStatus::Cancelled) {
        Tell(ctx, msg::kEncryptionCanceled, MessageKind::Warning);
        return JobOutcome::Cancelled;
    }
    if (!packed.ok()) {
        Tell(ctx, msg::kFolderCantBeEncrypted + packed.failure.Describe(), MessageKind::Error);
        return JobOutcome::Failed;
    }
    // The plain archive goes whatever happens next.
    struct RemoveArchive {
        const JobContext& ctx;
        const wxString path;
        ~RemoveArchive() { RemoveFile(ctx, path); }
    } removeArchive{ctx, packed.path};
    return EncryptOneFile(ctx, false, packed.path);
}

// --- decryption ----------------------------------------------------------------

// Where the plain file goes: the name without ".qor" (decoded when names are
// disguised), or its first free "(2)" form. Empty after telling the user why not.
wxString DecryptedPathFor(const JobContext& ctx)
{
    const SplitName s = SplitPath(ctx.selection);
    wxString destination;
    if (ctx.store && ctx.store->StoredEncryptFileName()) {
        const wxString decoded = DecodeText(s.name);
        if (!IsPlainFileName(decoded)) {
            ShowDecryptError(ctx, "its name does not decode to a valid file name. "
                                  "Was it encrypted with \"Encrypt File Name\" turned off?");
            return wxString();
        }
        destination = JoinPath(s.dir, decoded);
    } else {
        destination = JoinPath(s.dir, s.name);
    }
    if (PathExists(destination))
        destination = FirstFreeNumberedName(destination);
    return destination;
}

// Asks whether to unzip a decrypted archive and does it on Yes.
JobOutcome OfferExtraction(const JobContext& ctx, const wxString& archive)
{
    if (!ctx.ui->AskWhetherToUnzip(msg::kAskUnzip, msg::kConfirmCaption))
        return JobOutcome::Done;
    // A folder this run creates goes again if the run is cancelled.
    const wxString target = ChooseExtractDir(archive);
    const bool targetIsNew = !PathExists(target.BeforeLast('/'));
    ExtractOptions options;
    options.logErrors = false;   // the failure is reported below, once
    UnzipWorker extractor(archive, options);
    ctx.ui->WaitFor(WorkKind::Extraction, UnzipDialogTitle(), UnzipDialogMessage(LastComponent(archive)),
                    extractor);
    const ArchiveResult extracted = extractor.Wait();
    if (extracted.ok()) {
        Tell(ctx, msg::WithOutput(msg::kFolderDecrypted, "into", LastComponent(extracted.path.BeforeLast('/'))),
             MessageKind::Information);
        return JobOutcome::Done;
    }
    if (extracted.status == WorkStatus::Cancelled && targetIsNew && extracted.path == target &&
        DeletePathSilently(target.BeforeLast('/'))) {
        Tell(ctx, "Extraction canceled. " + Quoted(LastComponent(archive)) + " is decrypted; nothing was extracted.",
             MessageKind::Warning);
        return JobOutcome::Cancelled;
    }
    if (extracted.status == WorkStatus::Cancelled) {
        Tell(ctx, "Extraction canceled. " + Quoted(LastComponent(archive)) +
                      " is decrypted; the files extracted so far are in " + Quoted(extracted.path) + ".",
             MessageKind::Warning);
        return JobOutcome::Cancelled;
    }
    Tell(ctx, Quoted(LastComponent(archive)) + " is decrypted but can't be extracted. " + msg::kErrorPrefix +
                  extracted.failure.Describe(),
         MessageKind::Error);
    return JobOutcome::Failed;
}

// "Delete Encrypted File After Decryption": a wrong password cannot be seen
// in the output, so the encrypted file goes to the trash, where it can be
// restored from, and stays when a decrypted archive proves the password wrong.
JobOutcome DisposeOfEncrypted(const JobContext& ctx, const wxString& destination, bool isZip, JobOutcome outcome)
{
    // A cancelled job keeps every input.
    if (!ctx.options.deleteEncryptedAfterDecryption || outcome == JobOutcome::Cancelled)
        return outcome;
    if (isZip && !IsReadableZip(destination)) {
        Tell(ctx, "The decrypted file " + Quoted(LastComponent(destination)) +
                      " is not a readable zip archive, so the password was probably not the one "
                      "used for encryption. The encrypted file was kept.",
             MessageKind::Warning);
        return JobOutcome::Failed;
    }
    if (const Failure trashed = MoveToTrash(ctx.selection)) {
        Tell(ctx, "The encrypted file " + Quoted(LastComponent(ctx.selection)) + " was kept. " + trashed.Describe(),
             MessageKind::Warning);
    }
    return outcome;
}

JobOutcome DecryptSelection(const JobContext& ctx)
{
    const wxString destination = DecryptedPathFor(ctx);
    if (destination.empty())
        return JobOutcome::Failed;

    Launch launch = StartDecryption(ctx.selection, destination, ctx.masterPassword, false, ctx.tuning);
    if (launch.code() != kPreflightOk) {
        ShowDecryptError(ctx, launch.preflight.failure.Describe());
        return JobOutcome::Failed;
    }
    ctx.ui->WaitFor(WorkKind::Transform, msg::kDecryptionTitle,
                    "Decrypting " + Quoted(LastComponent(ctx.selection)) + " ...", *launch.worker);
    const WorkResult result = launch.worker->Wait();
    if (result.status == WorkStatus::Cancelled) {
        Tell(ctx, msg::kDecryptionCanceled, MessageKind::Warning);
        return JobOutcome::Cancelled;
    }
    if (!result.ok()) {
        ShowDecryptError(ctx, result.failure.Describe());
        return JobOutcome::Failed;
    }

    // A wrong password cannot be detected, but it leaves a file without the
    // signature its name promises; then the encrypted file stays.
    const ContentCheck check = CheckContentAgainstName(destination);
    if (check.verdict == ContentVerdict::Mismatch) {
        Tell(ctx, Quoted(LastComponent(destination)) + " is decrypted, but it does not look like " + check.expected +
                      ", so the password was probably not the one used for encryption. "
                      "The encrypted file was kept.",
             MessageKind::Warning);
        return JobOutcome::Failed;
    }

    const SplitName plain = SplitPath(destination);
    const bool isZip = plain.hasDot && plain.ext == kArchiveExtension;
    JobOutcome outcome = JobOutcome::Done;
    if (isZip)
        outcome = OfferExtraction(ctx, destination);
    else
        Tell(ctx, msg::WithOutput(msg::kFileDecrypted, "as", LastComponent(destination)), MessageKind::Information);
    return DisposeOfEncrypted(ctx, destination, isZip, outcome);
}

// The context with its selection normalised; `namesFolder` tells whether it
// was written with a trailing separator, which no file name has.
JobContext Normalized(const JobContext& given, bool& namesFolder)
{
    JobContext ctx = given;
    namesFolder = given.selection.length() > 1 && given.selection.EndsWith("/");
    ctx.selection = NormalizeSelection(given.selection);
    return ctx;
}

// Where the selection is a folder while File is chosen, or a file while
// Folder is chosen: says what it is and, where the window can switch, offers
// to. True when the job may go on in the switched mode.
bool OfferModeSwitch(JobContext& ctx, bool toFileMode, const char* verb)
{
    const wxString name = Quoted(LastComponent(ctx.selection));
    const wxString is = toFileMode ? " is a file, but Folder is selected." : " is a folder, but File is selected.";
    if (!ctx.switchMode) {
        Tell(ctx, name + is, MessageKind::Warning);
        return false;
    }
    const wxString ask = wxString::Format("\nSwitch to %s and %s the %s?", toFileMode ? "File" : "Folder", verb,
                                          toFileMode ? "file" : "folder");
    if (!ctx.ui->AskYesNo(name + is + ask, kProductTitle))
        return false;
    ctx.switchMode(toFileMode);
    ctx.fileMode = toFileMode;
    return true;
}

} // namespace

JobOutcome RunEncryption(const JobContext& given)
{
    if (given.selection.Strip(wxString::both).empty()) {
        Tell(given, msg::kChooseToEncrypt, MessageKind::Information);
        return JobOutcome::Refused;
    }
    bool namesFolder = false;
    JobContext ctx = Normalized(given, namesFolder);
    const bool mismatch = ctx.fileMode ? IsDirectory(ctx.selection) : !namesFolder && IsRegularFile(ctx.selection);
    if (mismatch && !OfferModeSwitch(ctx, !ctx.fileMode, "encrypt"))
        return ctx.switchMode ? JobOutcome::Declined : JobOutcome::Refused;
    if (ctx.fileMode) {
        if (namesFolder || !IsRegularFile(ctx.selection)) {
            Tell(ctx, msg::kFileDoesNotExist, MessageKind::Warning);
            return JobOutcome::Refused;
        }
        return EncryptOneFile(ctx, true, ctx.selection);
    }
    if (!IsDirectory(ctx.selection)) {
        Tell(ctx, msg::kFolderDoesNotExist, MessageKind::Warning);
        return JobOutcome::Refused;
    }
    // A folder that cannot be listed is not called empty; the packing then
    // says what is wrong with it.
    if (FolderIsEmpty(ctx.selection)) {
        Tell(ctx, msg::kFolderIsEmpty, MessageKind::Warning);
        return JobOutcome::Refused;
    }
    return EncryptFolder(ctx);
}

JobOutcome RunDecryption(const JobContext& given)
{
    if (given.selection.Strip(wxString::both).empty()) {
        Tell(given, msg::kChooseToDecrypt, MessageKind::Information);
        return JobOutcome::Refused;
    }
    bool namesFolder = false;
    JobContext ctx = Normalized(given, namesFolder);
    if (!ctx.fileMode && !namesFolder && IsRegularFile(ctx.selection) && !OfferModeSwitch(ctx, true, "decrypt"))
        return ctx.switchMode ? JobOutcome::Declined : JobOutcome::Refused;
    if (!ctx.fileMode) {
        Tell(ctx, msg::kSelectOnlyFile, MessageKind::Information);
        return JobOutcome::Refused;
    }
    if (IsDirectory(ctx.selection)) {
        Tell(ctx, Quoted(LastComponent(ctx.selection)) + " is a folder. " + msg::kSelectOnlyFile,
             MessageKind::Information);
        return JobOutcome::Refused;
    }
    if (namesFolder || !IsRegularFile(ctx.selection)) {
        Tell(ctx, msg::kFileDoesNotExist, MessageKind::Warning);
        return JobOutcome::Refused;
    }
    const SplitName s = SplitPath(ctx.selection);
    if (!s.hasDot || s.ext != kEncryptedExtension) {
        Tell(ctx, msg::kNotEncrypted, MessageKind::Warning);
        return JobOutcome::Refused;
    }
    return DecryptSelection(ctx);
}

} // namespace zel
