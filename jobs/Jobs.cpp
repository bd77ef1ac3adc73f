#include "jobs/Jobs.h"

#include "app/AppState.h"
#include "archive/Packing.h"
#include "archive/gxFunctions.h"
#include "engine/FileSystem.h"
#include "jobs/JobMessages.h"
#include "jobs/Trash.h"
#include "store/ScrambleCodec.h"

#include <dirent.h>
#include <sys/stat.h>

#include <system_error>

namespace zel {
namespace {

wxString Quoted(const wxString& s)
{
    return "\"" + s + "\"";
}

bool Exists(const wxString& path)
{
    struct stat st;
    return ::lstat(ToFsPath(path).c_str(), &st) == 0;
}

// Removes a plain file (the source, or the folder's plain archive); a
// failure is worth telling, since plain data would otherwise stay on disk.
void RemoveFile(const JobContext& ctx, const wxString& path)
{
    std::error_code ec;
    fs::remove(ToFsPath(path), ec);
    if (ec)
        ctx.ui->ShowMessage(wxString::Format("File '%s' couldn't be removed (%s)", path,
                                             wxString::FromUTF8(ec.message())),
                            MessageKind::Error, kProductTitle);
}

bool CanList(const wxString& folder)
{
    DIR* d = ::opendir(ToFsPath(folder).c_str());
    if (d)
        ::closedir(d);
    return d != nullptr;
}

void ShowDecryptError(const JobContext& ctx, const wxString& reason)
{
    ctx.ui->ShowMessage(Quoted(LastComponent(ctx.selection)) + msg::kCantBeDecrypted + msg::kErrorPrefix + reason,
                        MessageKind::Error, kProductTitle);
}

} // namespace

// --- naming ---------------------------------------------------------------------

wxString LastComponent(const wxString& path)
{
    return path.AfterLast('/');
}

SplitName SplitPath(const wxString& path)
{
    SplitName s;
    const int slash = path.Find('/', true);
    wxString base = path;
    if (slash != wxNOT_FOUND) {
        s.dir = slash == 0 ? wxString("/") : path.Left(slash);
        base = path.Mid(slash + 1);
    }
    // A leading dot starts a hidden name, not an extension.
    const int dot = base.Find('.', true);
    if (dot > 0) {
        s.name = base.Left(dot);
        s.ext = base.Mid(dot + 1);
        s.hasDot = true;
    } else {
        s.name = base;
    }
    return s;
}

wxString JoinPath(const wxString& dir, const wxString& name)
{
    if (dir.empty())
        return name;
    if (dir.EndsWith("/"))
        return dir + name;
    return dir + "/" + name;
}

wxString EncryptedPathFor(const wxString& source, bool encryptName)
{
    if (!encryptName)
        return source + "." + kEncryptedExtension;
    const SplitName s = SplitPath(source);
    return JoinPath(s.dir, EncodeText(LastComponent(source)) + "." + kEncryptedExtension);
}

bool IsPlainFileName(const wxString& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const wxUniChar c : name)
        if (c == '\\' || c == '/' || c == ':' || c == 0xFFFD || c < 0x20)
            return false;
    return ToUtf8(name).size() <= kMaxNameBytes;
}

wxString FirstFreeNumberedName(const wxString& path)
{
    const SplitName s = SplitPath(path);
    for (unsigned n = 2;; ++n) {
        // "README" becomes "README(2)": a bare trailing dot helps nobody.
        wxString name = wxString::Format("%s(%u)", s.name, n);
        if (s.hasDot)
            name += "." + s.ext;
        const wxString candidate = JoinPath(s.dir, name);
        if (!Exists(candidate))
            return candidate;
    }
}

bool DeletePathSilently(const wxString& path)
{
    std::error_code ec;
    fs::remove_all(ToFsPath(path), ec);
    return !ec;
}

// --- encryption ----------------------------------------------------------------

JobOutcome RunEncryption(const JobContext& ctx)
{
    if (ctx.fileMode) {
        if (!IsRegularFile(ctx.selection)) {
            ctx.ui->ShowMessage(msg::kFileDoesNotExist, MessageKind::Warning, kProductTitle);
            return JobOutcome::Refused;
        }
        return EncryptOneFile(ctx, true, ctx.options.encryptFileName, ctx.selection);
    }
    if (!IsDirectory(ctx.selection)) {
        ctx.ui->ShowMessage(msg::kFolderDoesNotExist, MessageKind::Warning, kProductTitle);
        return JobOutcome::Refused;
    }
    // A folder whose size cannot be determined counts as not empty; the
    // packing then says what is wrong with it.
    if (FolderTotalSize(ctx.selection) == 0 && CanList(ctx.selection)) {
        ctx.ui->ShowMessage(msg::kFolderIsEmpty, MessageKind::Warning, kProductTitle);
        return JobOutcome::Refused;
    }
    return EncryptFolder(ctx, ctx.options.encryptFileName);
}

JobOutcome EncryptFolder(const JobContext& ctx, bool encryptName)
{
    wxString reason;
    ArchiveName naming;
    if (!NameArchive(ctx.selection, naming, reason)) {
        ctx.ui->ShowMessage(msg::kFolderCantBeEncrypted + reason, MessageKind::Error, kProductTitle);
        return JobOutcome::Refused;
    }
    ZipWorker packer(naming.folderPath, naming.archivePath);
    ctx.ui->WaitForPacking(kProductTitle, ZipDialogMessage(naming.folderName), packer);
    const ArchiveResult packed = packer.Wait();
    if (packed.status == ArchiveStatus::Cancelled) {
        ctx.ui->ShowMessage(msg::kEncryptionCanceled, MessageKind::Warning, kProductTitle);
        return JobOutcome::Cancelled;
    }
    if (packed.status != ArchiveStatus::Done) {
        ctx.ui->ShowMessage(msg::kFolderCantBeEncrypted + packed.reason, MessageKind::Error, kProductTitle);
        return JobOutcome::Failed;
    }
    // The plain archive goes whatever happens next.
    struct RemoveArchive {
        const JobContext& ctx;
        const wxString path;
        ~RemoveArchive() { RemoveFile(ctx, path); }
    } removeArchive{ctx, packed.path};
    return EncryptOneFile(ctx, false, encryptName, packed.path);
}

JobOutcome EncryptOneFile(const JobContext& ctx, bool fileJob, bool encryptName, const wxString& source)
{
    const wxString fileName = LastComponent(source);
    if (encryptName && ToUtf8(EncodeText(fileName)).size() + 4 > kMaxNameBytes) {
        ctx.ui->ShowMessage(msg::kFileCantBeEncrypted +
                                wxString("the disguised name of ") + Quoted(fileName) +
                                " would be longer than the file system allows (255 bytes). "
                                "Turn off \"Encrypt File Name\" or shorten the name.",
                            MessageKind::Error, kProductTitle);
        return JobOutcome::Refused;
    }
    const wxString destination = EncryptedPathFor(source, encryptName);

    bool replace = false;
    if (Exists(destination)) {
        if (IsDirectory(destination)) {
            ctx.ui->ShowMessage(msg::kFileCantBeEncrypted + Quoted(LastComponent(destination)) +
                                    " is a folder.", MessageKind::Error, kProductTitle);
            return JobOutcome::Failed;
        }
        if (!ctx.ui->AskYesNo(Quoted(LastComponent(destination)) +
                                  " already exists. Do you want to replace it?", kProductTitle))
            return JobOutcome::Declined;
        replace = true;
    }

    Launch launch = StartEncryption(source, destination, ctx.masterPassword, replace, ctx.tuning);
    if (launch.code() != kPreflightOk) {
        ctx.ui->ShowMessage(msg::kFileCantBeEncrypted + ErrnoText(launch.preflight.err), MessageKind::Error,
                            kProductTitle);
        return JobOutcome::Failed;
    }
    ctx.ui->WaitForTransform(msg::kEncryptionTitle, "Encrypting " + Quoted(fileName) + " ...", *launch.worker);
    const TransformResult result = launch.worker->Wait();
    if (!result.ok()) {
        ctx.ui->ShowMessage(msg::kFileCantBeEncrypted + Quoted(fileName) + ": " + result.Describe(),
                            MessageKind::Error, kProductTitle);
        return JobOutcome::Failed;
    }
    ctx.ui->ShowMessage(fileJob ? msg::kFileEncrypted : msg::kFolderEncrypted, MessageKind::Information,
                        kProductTitle);
    if (ctx.options.deleteOriginalAfterEncryption) {
        if (fileJob) {
            RemoveFile(ctx, source);
        } else if (!DeletePathSilently(ctx.selection)) {
            ctx.ui->ShowMessage(wxString::Format("Folder '%s' couldn't be removed completely", ctx.selection),
                                MessageKind::Error, kProductTitle);
        }
    }
    return JobOutcome::Done;
}

// --- decryption ----------------------------------------------------------------

JobOutcome RunDecryption(const JobContext& ctx)
{
    if (!ctx.fileMode) {
        ctx.ui->ShowMessage(msg::kSelectOnlyFile, MessageKind::Information, kProductTitle);
        return JobOutcome::Refused;
    }
    if (!IsRegularFile(ctx.selection)) {
        ctx.ui->ShowMessage(msg::kFileDoesNotExist, MessageKind::Warning, kProductTitle);
        return JobOutcome::Refused;
    }
    const SplitName s = SplitPath(ctx.selection);
    if (!s.hasDot || s.ext != kEncryptedExtension) {
        ctx.ui->ShowMessage(msg::kNotEncrypted, MessageKind::Warning, kProductTitle);
        return JobOutcome::Refused;
    }
    return DecryptSelection(ctx);
}

JobOutcome DecryptSelection(const JobContext& ctx)
{
    const SplitName s = SplitPath(ctx.selection);
    wxString destination;
    if (ctx.store && ctx.store->StoredEncryptFileName()) {
        const wxString decoded = DecodeText(s.name);
        if (!IsPlainFileName(decoded)) {
            ShowDecryptError(ctx, "its name does not decode to a valid file name. "
                                  "Was it encrypted with \"Encrypt File Name\" turned off?");
            return JobOutcome::Failed;
        }
        destination = JoinPath(s.dir, decoded);
    } else {
        destination = JoinPath(s.dir, s.name);
    }
    if (Exists(destination))
        destination = FirstFreeNumberedName(destination);

    Launch launch = StartDecryption(ctx.selection, destination, ctx.masterPassword, false, ctx.tuning);
    if (launch.code() != kPreflightOk) {
        ShowDecryptError(ctx, ErrnoText(launch.preflight.err));
        return JobOutcome::Failed;
    }
    ctx.ui->WaitForTransform(msg::kDecryptionTitle, "Decrypting " + Quoted(LastComponent(ctx.selection)) + " ...",
                             *launch.worker);
    const TransformResult result = launch.worker->Wait();
    if (!result.ok()) {
        ShowDecryptError(ctx, result.Describe());
        return JobOutcome::Failed;
    }

    JobOutcome outcome = JobOutcome::Done;
    const bool isZip = SplitPath(destination).ext == kArchiveExtension && SplitPath(destination).hasDot;
    if (!isZip) {
        ctx.ui->ShowMessage(msg::kFileDecrypted, MessageKind::Information, kProductTitle);
    } else {
        const Answer answer = ctx.unzipAnswerGiven ? (ctx.unzip ? Answer::Yes : Answer::No)
                                                   : ctx.ui->AskYesNoCancel(msg::kAskUnzip, msg::kConfirmCaption);
        if (answer == Answer::Yes) {
            const int64_t size = FileSize(destination);
            ExtractOptions options;
            options.logErrors = false;   // the failure is reported below, once
            UnzipWorker extractor(destination, options);
            ctx.ui->WaitForExtraction(msg::kExtractingTitle, "Extracting " + Quoted(LastComponent(destination)),
                                      size < 0 ? 0 : static_cast<uint64_t>(size), extractor);
            const ArchiveResult extracted = extractor.Wait();
            if (extracted.status == ArchiveStatus::Done) {
                ctx.ui->ShowMessage(msg::kFolderDecrypted, MessageKind::Information, kProductTitle);
            } else if (extracted.status == ArchiveStatus::Cancelled) {
                ctx.ui->ShowMessage("Extraction canceled. " + Quoted(LastComponent(destination)) +
                                        " is decrypted; the files extracted so far are in " +
                                        Quoted(extracted.path) + ".",
                                    MessageKind::Warning, kProductTitle);
                outcome = JobOutcome::Cancelled;
            } else {
                ctx.ui->ShowMessage(Quoted(LastComponent(destination)) + " is decrypted but can't be extracted. " +
                                        msg::kErrorPrefix + extracted.reason,
                                    MessageKind::Error, kProductTitle);
                outcome = JobOutcome::Failed;
            }
        }
    }

    if (ctx.options.deleteEncryptedAfterDecryption) {
        // A wrong password cannot be seen in the output, so the encrypted file
        // goes to the trash, where it can be restored from.
        if (isZip && !IsReadableZip(destination)) {
            ctx.ui->ShowMessage("The decrypted file " + Quoted(LastComponent(destination)) +
                                    " is not a readable zip archive, so the password was probably not the one "
                                    "used for encryption. The encrypted file was kept.",
                                MessageKind::Warning, kProductTitle);
            return JobOutcome::Failed;
        }
        wxString why;
        if (!MoveToTrash(ctx.selection, &why)) {
            ctx.ui->ShowMessage("The encrypted file " + Quoted(LastComponent(ctx.selection)) +
                                    " was kept because it could not be moved to the trash: " + why,
                                MessageKind::Warning, kProductTitle);
        }
    }
    return outcome;
}

} // namespace zel
