#include "jobs/Jobs.h"

#include "archive/Packing.h"
#include "archive/gxFunctions.h"
#include "base/FileSystem.h"
#include "base/Product.h"
#include "base/Secrets.h"
#include "base/Text.h"
#include "base/UniqueFd.h"
#include "engine/ErrorLog.h"
#include "jobs/ContentCheck.h"
#include "jobs/FolderEncryption.h"
#include "jobs/JobMessages.h"
#include "jobs/Keys.h"
#include "jobs/Naming.h"
#include "jobs/Trash.h"
#include "store/ScrambleCodec.h"

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zel {
namespace {

void Tell(const JobContext& ctx, const wxString& text, MessageKind kind)
{
    ctx.ui->ShowMessage(text, kind, kProductTitle);
}

// What "Delete Original" compares: the file under the path, not followed
// through a link. Empty when there is none.
std::optional<struct stat> StatusOf(const wxString& path)
{
    struct stat st;
    if (::lstat(ToFsPath(path).c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

// True when `now` is still the file `before` described: the same inode, size
// and modification time. Anything saved over it, into it or in its place
// since fails this.
bool SameFile(const struct stat& before, const std::optional<struct stat>& now)
{
    return now && S_ISREG(now->st_mode) && now->st_dev == before.st_dev && now->st_ino == before.st_ino &&
           now->st_size == before.st_size && now->st_mtim.tv_sec == before.st_mtim.tv_sec &&
           now->st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

bool IsSymbolicLink(const wxString& path)
{
    struct stat st;
    return ::lstat(ToFsPath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// What the engine gets: a named temporary output is noted in the data
// folder, so the next start removes it should this run be killed.
EngineArgs Transform(const JobContext& ctx, const char* modeSwitch, const wxString& source,
                     const wxString& destination, bool replace)
{
    EngineArgs args;
    args.modeSwitch = modeSwitch;
    args.password = ctx.otherPassword ? KeyText(EncodeText(FromUtf8Lenient(ctx.otherPassword->value)))
                                      : KeyText(ctx.masterPassword);
    args.source = source;
    args.destination = destination;
    args.replaceExisting = replace;
    if (ctx.store)
        args.records = ctx.store->Paths().pending;
    return args;
}

void ShowDecryptError(const JobContext& ctx, const wxString& reason)
{
    Tell(ctx, msg::CantBeDecrypted(Quoted(LastComponent(ctx.selection)), reason), MessageKind::Error);
}

// The strong format's passphrase: the typed password as UTF-8 (the master
// password is its scrambled form, which decodes back to it), or the other
// password given for this decryption.
std::string TypedPassphrase(const JobContext& ctx)
{
    if (ctx.otherPassword)
        return ctx.otherPassword->value;
    return ToUtf8(DecodeText(ctx.masterPassword));
}

// Runs the transform of one file in the chosen format, shown through the
// user services. A refused pre-flight comes back as a failure before
// anything was started; nothing is under `destination` unless the result is ok.
WorkResult RunTransform(const JobContext& ctx, bool encrypt, bool strong, const wxString& source,
                        const wxString& destination, bool replace, const wxString& message,
                        const SecretString* passphrase = nullptr, const AgeFileKey& unlocked = {},
                        bool flush = true, std::optional<unsigned> mode = std::nullopt,
                        GrowingFile* growing = nullptr, const age::RecipientList& recipients = {},
                        const age::IdentityList& identities = {})
{
    EngineArgs args = Transform(ctx, encrypt ? "-e" : "-d", source, destination, replace);
    args.flush = flush;
    args.mode = mode;
    args.growing = growing;
    if (Failure refused = PreflightFiles(args))
        return WorkResult::Failed(std::move(refused));
    const wxString title = wxGetTranslation(encrypt ? msg::kEncryptionTitle : msg::kDecryptionTitle);
    if (!strong) {
        EngineWorker worker(std::move(args), ctx.tuning);
        ctx.ui->WaitFor(WorkKind::Transform, title, message, worker);
        return worker.Wait();
    }
    AgeArgs strongArgs;
    strongArgs.source = ToFsPath(source);
    strongArgs.destination = ToFsPath(destination);
    strongArgs.passphrase = passphrase ? passphrase->value : TypedPassphrase(ctx);
    strongArgs.recipients = recipients;
    strongArgs.armor = encrypt && ctx.armor;
    strongArgs.identities = identities;
    strongArgs.replaceExisting = replace;
    strongArgs.records = ToFsPath(args.records);
    strongArgs.flush = flush;
    strongArgs.mode = mode;
    strongArgs.growing = growing;
    AgeWorker worker(encrypt ? AgeWorker::Mode::Encrypt : AgeWorker::Mode::Decrypt, std::move(strongArgs),
                     ctx.strongTuning, unlocked);
    ctx.ui->WaitFor(WorkKind::Transform, title, message, worker);
    return worker.Wait();
}

// The user's own key, unlocked with the master password (never another
// password given for one decryption); made on first need when `create`.
Failure OwnKey(const JobContext& ctx, bool create, std::shared_ptr<const age::X25519Identity>& key)
{
    if (!ctx.store)
        return {};
    OwnKeyCache* cache = ctx.ownKey.get();
    if (cache && cache->tried && (cache->key || cache->failure || !create)) {
        key = cache->key;
        return cache->failure;
    }
    const SecretString passphrase(ToUtf8(DecodeText(ctx.masterPassword)));
    const Failure f = UnlockOwnKey(ctx.store->Paths(), passphrase.value, create, ctx.strongTuning.workFactor, key);
    if (cache) {
        cache->tried = true;
        cache->failure = f;
        cache->key = key;
    }
    return f;
}

bool ForKeys(const JobContext& ctx)
{
    return ctx.forKeys || !ctx.recipients.empty();
}

// The keys an encryption for keys is made for: the recipients given and,
// unless turned off, the user's own key, so the sender can open it too.
Failure EncryptionRecipients(const JobContext& ctx, age::RecipientList& out)
{
    out = ctx.recipients;
    if (!ForKeys(ctx) || !ctx.toSelf)
        return {};
    std::shared_ptr<const age::X25519Identity> own;
    if (Failure f = OwnKey(ctx, true, own))
        return f;
    if (own)
        out.push_back(std::make_shared<age::X25519Recipient>(own->PublicKey()));
    return {};
}

// --- encryption ----------------------------------------------------------------

// Says why "Encrypt File Name" cannot be used for `name`.
void RefuseLongDisguise(const JobContext& ctx, bool folder, const wxString& name)
{
    // TRANSLATORS: %s is a quoted file name; "Encrypt File Name" is the setting's label.
    const wxString why = wxString::Format(_("the disguised name of %s would be longer than the file system allows "
                                            "(255 bytes). Turn off \"Encrypt File Name\" or shorten the name."),
                                          Quoted(name));
    Tell(ctx, folder ? msg::FolderCantBeEncrypted(why) : msg::FileCantBeEncrypted(why), MessageKind::Error);
}

JobOutcome EncryptOneFile(const JobContext& ctx, const wxString& source)
{
    const bool encryptName = ctx.options.encryptFileName;
    const wxString fileName = LastComponent(source);
    if (encryptName && DisguisedNameTooLong(fileName)) {
        RefuseLongDisguise(ctx, false, fileName);
        return JobOutcome::Refused;
    }
    const wxString destination = EncryptedPathFor(source, encryptName);

    bool replace = false;
    if (PathExists(destination)) {
        if (IsDirectory(destination)) {
            // TRANSLATORS: %s is a quoted name.
            Tell(ctx, msg::FileCantBeEncrypted(wxString::Format(_("%s is a folder."), Quoted(LastComponent(destination)))),
                 MessageKind::Error);
            return JobOutcome::Failed;
        }
        // TRANSLATORS: %s is a quoted file name.
        if (!ctx.ui->AskYesNo(wxString::Format(_("%s already exists. Do you want to replace it?"),
                                               Quoted(LastComponent(destination))),
                              kProductTitle))
            return JobOutcome::Declined;
        replace = true;
    }

    age::RecipientList recipients;
    if (const Failure f = EncryptionRecipients(ctx, recipients)) {
        Tell(ctx, msg::FileCantBeEncrypted(f.Describe()), MessageKind::Error);
        return JobOutcome::Failed;
    }
    // Taken before the transform opens the file; the transform itself
    // fails on a change while it reads.
    const std::optional<struct stat> encrypted = StatusOf(source);
    const WorkResult result = RunTransform(ctx, true, ctx.strongFormat, source, destination, replace,
                                           // TRANSLATORS: %s is a quoted file name.
                                           wxString::Format(_("Encrypting %s ..."), Quoted(fileName)), nullptr, {},
                                           true, std::nullopt, nullptr, recipients);
    if (result.status == WorkStatus::Cancelled) {
        // The transform left nothing under the final name; the source stays.
        Tell(ctx, wxGetTranslation(msg::kTransformEncryptionCanceled), MessageKind::Warning);
        return JobOutcome::Cancelled;
    }
    if (!result.ok()) {
        Tell(ctx, msg::FileCantBeEncrypted(result.failure.Describe()), MessageKind::Error);
        return JobOutcome::Failed;
    }
    if (ctx.made)
        *ctx.made = destination;
    // Decided now, not once the message is read: whatever is saved over the
    // file meanwhile is not in the ".qor" and must not be deleted with it.
    wxString success = msg::FileEncryptedAs(LastComponent(destination));
    MessageKind kind = MessageKind::Information;
    std::error_code removeError;
    if (ctx.options.deleteOriginalAfterEncryption) {
        if (encrypted && SameFile(*encrypted, StatusOf(source))) {
            fs::remove(ToFsPath(source), removeError);
        } else {
            success += "\n" + msg::OriginalKept(fileName);
            kind = MessageKind::Warning;
        }
    }
    Tell(ctx, success, kind);
    // Worth telling: the plain data would otherwise stay on disk unnoticed.
    if (removeError)
        Tell(ctx, Failure(Action::Remove, source, removeError.value()).Describe(), MessageKind::Error);
    return JobOutcome::Done;
}

// The names of the entries a packing or an extraction left out, one a line; a long list
// ends after the first ten with how many more there are.
wxString ListOfNames(const std::vector<wxString>& names)
{
    constexpr size_t kShown = 10;
    wxString list;
    for (size_t i = 0; i < names.size() && i < kShown; ++i)
        list << "\n    " << names[i];
    if (names.size() > kShown)
        // TRANSLATORS: The last line of a list of names: how many more are not shown.
        list << "\n    " << wxString::Format(wxPLURAL("... and %zu more", "... and %zu more", names.size() - kShown),
                                            names.size() - kShown);
    return list;
}

// "Delete Original" of a folder: exactly what was packed goes, and the
// user hears of anything that stays.
void RemovePackedFolder(const JobContext& ctx, const FolderListing& packed)
{
    const RemovalReport removed = RemovePacked(packed);
    if (removed.failure) {
        // TRANSLATORS: %1$s is a folder, %2$s one or more sentences saying why.
        Tell(ctx, wxString::Format(_("Folder '%1$s' couldn't be removed completely. %2$s"), ctx.selection,
                                   removed.failure.Describe()),
             MessageKind::Error);
    } else if (removed.changed) {
        Tell(ctx, wxString::Format(_("Folder '%s' was not removed completely because it changed after it was "
                                     "packed: what was added or changed since is still there."),
                                   ctx.selection),
             MessageKind::Warning);
    } else if (!removed.complete) {
        Tell(ctx, wxString::Format(_("Folder '%s' was not removed completely: what could not be packed is "
                                     "still there."),
                                   ctx.selection),
             MessageKind::Warning);
    }
}

// "N entries were not packed: ..." as a sentence of its own.
wxString NotPackedSentence(size_t n)
{
    // TRANSLATORS: %zu is a number of entries of a folder; the names follow on lines of their own.
    return wxString::Format(wxPLURAL("%zu entry was not packed: fifos, sockets and devices cannot be kept in an "
                                     "archive.",
                                     "%zu entries were not packed: fifos, sockets and devices cannot be kept in an "
                                     "archive.",
                                     n),
                            n);
}

// "N entries were not packed: ...", each named.
wxString NotPackedNote(const FolderListing& packed)
{
    std::vector<wxString> paths;
    for (const LeftOutEntry& entry : packed.LeftOut())
        paths.push_back(packed.DisplayPath(entry.folder, entry.name));
    const size_t n = paths.size();
    return NotPackedSentence(n) + ListOfNames(paths);
}

// What a folder's archive could not keep, named: the result is then not a
// plain success.
wxString LeftOutNote(const wxString& folderName, const wxString& archiveName, const FolderListing& packed)
{
    std::vector<wxString> paths;
    for (const LeftOutEntry& entry : packed.LeftOut())
        paths.push_back(packed.DisplayPath(entry.folder, entry.name));
    const size_t n = paths.size();
    // TRANSLATORS: %1$s is a quoted folder, %2$s the quoted archive, %3$zu a number of entries.
    return wxString::Format(wxPLURAL("%1$s is encrypted into %2$s, but %3$zu entry was not packed: fifos, sockets and "
                                     "devices cannot be kept in an archive.",
                                     "%1$s is encrypted into %2$s, but %3$zu entries were not packed: fifos, sockets "
                                     "and devices cannot be kept in an archive.",
                                     n),
                            Quoted(folderName), Quoted(archiveName), n) +
           ListOfNames(paths);
}

JobOutcome EncryptFolder(const JobContext& ctx)
{
    ArchiveName naming;
    if (const Failure refused = NameArchive(ctx.selection, naming)) {
        Tell(ctx, msg::FolderCantBeEncrypted(refused.Describe()), MessageKind::Error);
        return JobOutcome::Refused;
    }
    const bool encryptName = ctx.options.encryptFileName;
    // A folder job never replaces a ".qor": Name.zip.qor, else the first
    // free of Name(2).zip.qor, Name(3).zip.qor, ...
    const auto qorFor = [naming, encryptName](int attempt) {
        return EncryptedPathFor(ArchivePathFor(naming, attempt), encryptName);
    };
    int first = 0;
    while (PathExists(qorFor(first)))
        ++first;
    const wxString archiveName = LastComponent(ArchivePathFor(naming, first));
    if (encryptName && DisguisedNameTooLong(archiveName)) {
        RefuseLongDisguise(ctx, true, archiveName);
        return JobOutcome::Refused;
    }

    FolderEncryptArgs args;
    if (const Failure f = EncryptionRecipients(ctx, args.recipients)) {
        Tell(ctx, msg::FolderCantBeEncrypted(f.Describe()), MessageKind::Error);
        return JobOutcome::Failed;
    }
    args.folder = naming.folderPath;
    args.password = KeyText(ctx.masterPassword);
    args.destinationFor = [qorFor, first](int attempt) { return qorFor(first + attempt); };
    if (ctx.store)
        args.records = ctx.store->Paths().pending;
    args.tuning = ctx.tuning;
    args.strong = ctx.strongFormat;
    if (args.strong)
        args.passphrase.value = TypedPassphrase(ctx);
    args.strongTuning = ctx.strongTuning;
    args.armor = ctx.armor;
    FolderEncryptWorker worker(std::move(args));
    ctx.ui->WaitFor(WorkKind::Packing, kProductTitle, ZipDialogMessage(naming.folderName), worker);
    const WorkResult result = worker.Wait();
    if (result.status == WorkStatus::Cancelled) {
        Tell(ctx, wxGetTranslation(msg::kEncryptionCanceled), MessageKind::Warning);
        return JobOutcome::Cancelled;
    }
    if (!result.ok()) {
        wxString why = result.failure.Describe();
        // A folder holding only what no archive can keep: say what it holds.
        if (result.failure.what == Action::NothingToPack && !worker.Packed().LeftOut().empty())
            why += " " + NotPackedNote(worker.Packed());
        Tell(ctx, msg::FolderCantBeEncrypted(why), MessageKind::Error);
        return JobOutcome::Failed;
    }
    if (ctx.made)
        *ctx.made = worker.Destination();
    const bool whole = worker.Packed().LeftOut().empty();
    if (whole)
        Tell(ctx, msg::FolderEncryptedAs(LastComponent(worker.Destination())),
             MessageKind::Information);
    else
        Tell(ctx, LeftOutNote(LastComponent(naming.folderPath), LastComponent(worker.Destination()), worker.Packed()),
             MessageKind::Warning);
    if (ctx.options.deleteOriginalAfterEncryption)
        RemovePackedFolder(ctx, worker.Packed());
    return whole ? JobOutcome::Done : JobOutcome::Failed;
}

// --- decryption ----------------------------------------------------------------

// Where the plain file goes: the name without ".qor" (decoded when names are
// disguised), or its first free "(2)" form. Empty after telling the user why not.
wxString DecryptedPathFor(const JobContext& ctx)
{
    const SplitName s = SplitPath(ctx.selection);
    wxString destination;
    bool encryptedName = false;
    // A name ending in ".age" comes from elsewhere and is never disguised.
    if (ctx.store && s.ext == kEncryptedExtension) {
        if (const Failure unread = ctx.store->StoredEncryptFileName(encryptedName)) {
            ShowDecryptError(ctx, unread.Describe());   // the name cannot be known
            return wxString();
        }
    }
    if (encryptedName) {
        const wxString decoded = DecodeText(s.name);
        if (!IsPlainFileName(decoded)) {
            ShowDecryptError(ctx, _("its name does not decode to a valid file name. "
                                    "Was it encrypted with \"Encrypt File Name\" turned off?"));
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

// Said after anything but a full success when "Delete Encrypted File After
// Decryption" is on: only a complete extraction lets the encrypted file go.
// `before` separates it from what was said first.
wxString KeptNote(const JobContext& ctx, const char* before = " ")
{
    return ctx.options.deleteEncryptedAfterDecryption ? before + _("The encrypted file was kept.")
                                                      : wxString();
}


// Why a decrypted ".zip" cannot be read: a damaged archive, or bytes that
// are no archive at all, which is what another password gives.
wxString WhyUnreadable(const wxString& archive, ZipCheck check)
{
    if (check == ZipCheck::Damaged)
        // TRANSLATORS: %s is a quoted file name.
        return wxString::Format(_("The decrypted file %s is a zip archive, but it is damaged."),
                                Quoted(LastComponent(archive)));
    return wxString::Format(_("The decrypted file %s is not a readable zip archive, so the password was probably "
                              "not the one used for encryption."),
                            Quoted(LastComponent(archive)));
}

ExtractOptions ExtractionOptions(const JobContext& ctx)
{
    ExtractOptions options;
    options.logErrors = false;   // the failure is reported by OfferExtraction, once
    if (ctx.store)
        options.records = ToFsPath(ctx.store->Paths().pending);
    return options;
}

// Asks whether to unzip a decrypted archive and does it on Yes; `early` is
// an extraction that already runs (the answer was known before the
// decryption). Done only when every entry was extracted (then `extracted`
// is raised).
JobOutcome OfferExtraction(const JobContext& ctx, const wxString& archive, bool& extracted,
                           std::optional<UnzipWorker>& early)
{
    if (!early && !ctx.ui->AskWhetherToUnzip(wxGetTranslation(msg::kAskUnzip), wxGetTranslation(msg::kConfirmCaption)))
        return JobOutcome::Done;
    if (!early)
        early.emplace(archive, ExtractionOptions(ctx));
    UnzipWorker& extractor = *early;
    ctx.ui->WaitFor(WorkKind::Extraction, UnzipDialogTitle(), UnzipDialogMessage(LastComponent(archive)),
                    extractor);
    const ArchiveResult result = extractor.Wait();
    if (result.ok() && result.skipped.empty()) {
        extracted = true;
        // The archive stays as it always has; the user hears that a plain
        // copy of the folder is still there.
        Tell(ctx,
             msg::FolderDecryptedInto(LastComponent(result.path.BeforeLast('/'))) + "\n" +
                 msg::ArchiveKept(LastComponent(archive)),
             MessageKind::Information);
        return JobOutcome::Done;
    }
    if (result.ok()) {
        const size_t n = result.skipped.size();
        // TRANSLATORS: %1$s is a quoted archive, %2$s a quoted folder, %3$zu a number of entries.
        Tell(ctx, wxString::Format(wxPLURAL("%1$s is decrypted and extracted into %2$s, but %3$zu entry was not "
                                            "extracted: their names are absolute, lead out of the folder or name no "
                                            "file.",
                                            "%1$s is decrypted and extracted into %2$s, but %3$zu entries were not "
                                            "extracted: their names are absolute, lead out of the folder or name no "
                                            "file.",
                                            n),
                                   Quoted(LastComponent(archive)), Quoted(result.path), n) +
                      ListOfNames(result.skipped) + KeptNote(ctx, "\n"),
             MessageKind::Warning);
        return JobOutcome::Failed;
    }
    // A cancelled extraction has removed its unfinished folder itself.
    if (result.status == WorkStatus::Cancelled) {
        // TRANSLATORS: %s is a quoted archive.
        Tell(ctx, wxString::Format(_("Extraction canceled. %s is decrypted; nothing was extracted."),
                                   Quoted(LastComponent(archive))) +
                      KeptNote(ctx),
             MessageKind::Warning);
        return JobOutcome::Cancelled;
    }
    wxString why = result.failure.Describe();
    if (result.failure.what == Action::NotAnArchive || result.failure.what == Action::DamagedArchive) {
        const ZipCheck check = CheckZip(archive);
        if (check == ZipCheck::NotAZip)
            why = WhyUnreadable(archive, check);
    }
    // TRANSLATORS: %1$s is a quoted archive, %2$s the reason in one or more sentences.
    Tell(ctx, wxString::Format(_("%1$s is decrypted but can't be extracted. Error: %2$s"), Quoted(LastComponent(archive)),
                               why) +
                  KeptNote(ctx),
         MessageKind::Error);
    return JobOutcome::Failed;
}

// Forces a file to disk; false when that fails.
bool Flush(const wxString& path)
{
    const UniqueFd fd(::open(ToFsPath(path).c_str(), O_RDONLY | O_CLOEXEC));
    return fd.Valid() && (::fsync(fd.Get()) == 0 || errno == EINVAL);
}

// "Delete Encrypted File After Decryption": a wrong password cannot be seen
// in the output, so the encrypted file goes to the trash, where it can be
// restored from, and stays when a decrypted archive is unreadable (another
// password, or damage) or was not extracted completely. A decrypted archive
// that was not forced to disk (see DecryptSelection) and not extracted
// either is flushed first.
JobOutcome DisposeOfEncrypted(const JobContext& ctx, const wxString& destination, bool isZip, bool extracted,
                              JobOutcome outcome)
{
    // Only a full success lets the encrypted file go; a cancelled job keeps every input.
    if (!ctx.options.deleteEncryptedAfterDecryption || outcome != JobOutcome::Done)
        return outcome;
    if (isZip) {
        const ZipCheck check = CheckZip(destination);
        if (check != ZipCheck::Readable) {
            Tell(ctx, WhyUnreadable(destination, check) + KeptNote(ctx), MessageKind::Warning);
            return JobOutcome::Failed;
        }
        if (!extracted && !Flush(destination)) {
            Tell(ctx, Failure(Action::Write, destination, errno).Describe() + KeptNote(ctx), MessageKind::Warning);
            return outcome;
        }
    }
    if (const Failure trashed = MoveToTrash(ctx.selection)) {
        // TRANSLATORS: %1$s is a quoted file name, %2$s a sentence saying why.
        Tell(ctx, wxString::Format(_("The encrypted file %1$s was kept. %2$s"), Quoted(LastComponent(ctx.selection)),
                                   trashed.Describe()),
             MessageKind::Warning);
    }
    return outcome;
}

// True when the file starts like an age file (binary or armored): the
// engine's own test, so that no age file is taken for the legacy format.
bool StartsLikeAge(const wxString& path)
{
    std::vector<uint8_t> head(age::kDetectBytes);
    const UniqueFd fd(::open(ToFsPath(path).c_str(), O_RDONLY | O_CLOEXEC));
    size_t got = 0;
    if (!fd.Valid() || ReadAll(fd.Get(), head.data(), head.size(), got) != 0)
        return false;
    return age::DetectAge(head.data(), got, got < head.size()).look != age::AgeLook::NotAge;
}

// Asks for the password the selected file was encrypted with; false when
// the user gives none.
bool AskOtherPassword(const JobContext& ctx, SecretString& other)
{
    const std::optional<wxString> typed = ctx.ui->AskPassword(
        // TRANSLATORS: %s is a quoted file name.
        wxString::Format(_("Type the password %s was encrypted with, or cancel."), Quoted(LastComponent(ctx.selection))),
        kProductTitle);
    if (!typed || typed->empty())
        return false;
    other.value = ToUtf8(*typed);
    return true;
}

// A file for keys: the user's own key (if one was made) and the identities
// given. A key file that cannot be used stops the job unless others were given.
JobOutcome KeysForFile(const JobContext& ctx, age::IdentityList& identities)
{
    identities = ctx.identities;
    std::shared_ptr<const age::X25519Identity> own;
    if (const Failure f = OwnKey(ctx, false, own)) {
        if (identities.empty()) {
            ShowDecryptError(ctx, f.Describe());
            return JobOutcome::Failed;
        }
        Tell(ctx, f.Describe(), MessageKind::Warning);
    }
    if (own)
        identities.insert(identities.begin(), own);
    if (identities.empty()) {
        ShowDecryptError(ctx, Failure(Action::NotForYourKeys, ctx.selection).Describe());
        if (ctx.notForYourKeys)
            *ctx.notForYourKeys = true;
        return JobOutcome::Failed;
    }
    return JobOutcome::Done;
}

// The strong format tells a wrong password before anything is written: the
// user may then type the password the file was encrypted with (one from
// before a change of the master password, or someone else's). Fills in the
// passphrase and the unlocked key when Done; otherwise it has said why
// not. scrypt runs on a worker behind a progress view, as it may take
// seconds and gigabytes, and Cancel stops it.
JobOutcome UnlockStrongFile(const JobContext& ctx, SecretString& passphrase, AgeFileKey& key,
                            age::IdentityList& identities)
{
    passphrase.value = TypedPassphrase(ctx);
    for (bool first = true;; first = false) {
        AgeUnlock unlocked;
        if (first && ctx.unlockedWithMaster && !ctx.otherPassword) {
            unlocked = *ctx.unlockedWithMaster;
        } else {
            AgeArgs check;
            check.source = ToFsPath(ctx.selection);
            check.passphrase = passphrase.value;
            AgePasswordWorker worker(std::move(check), ctx.strongTuning);
            ctx.ui->WaitFor(WorkKind::Transform, wxGetTranslation(msg::kDecryptionTitle),
                            wxGetTranslation(wxString::FromUTF8(msg::kCheckingPassword)),
                            worker);
            unlocked = worker.Wait();
            // A cancel that came as the check ended is a cancel all the same.
            if (worker.CancelRequested())
                unlocked.result = WorkResult::Cancelled();
        }
        if (unlocked.result.status == WorkStatus::Cancelled) {
            Tell(ctx, wxGetTranslation(msg::kDecryptionCanceled), MessageKind::Warning);
            return JobOutcome::Cancelled;
        }
        if (unlocked.result.ok()) {
            key = unlocked.key;
            return JobOutcome::Done;
        }
        if (unlocked.result.failure.what == Action::AgeKeysOnly)
            return KeysForFile(ctx, identities);
        if (unlocked.result.failure.what != Action::WrongPassword) {
            ShowDecryptError(ctx, unlocked.result.failure.Describe());
            return JobOutcome::Failed;
        }
        Tell(ctx, unlocked.result.failure.Describe() + KeptNote(ctx), MessageKind::Warning);
        SecretString other;
        if (!AskOtherPassword(ctx, other))
            return JobOutcome::Failed;
        passphrase = std::move(other);
    }
}

JobOutcome DecryptSelection(const JobContext& ctx, bool strong)
{
    SecretString passphrase;
    AgeFileKey key;
    age::IdentityList identities;
    if (strong) {
        const JobOutcome unlocked = UnlockStrongFile(ctx, passphrase, key, identities);
        if (unlocked != JobOutcome::Done)
            return unlocked;
    }
    const wxString destination = DecryptedPathFor(ctx);
    if (destination.empty())
        return JobOutcome::Failed;
    const SplitName plain = SplitPath(destination);
    const bool isZip = plain.hasDot && plain.ext == kArchiveExtension;

    // A decrypted archive is extracted from the page cache rather than
    // forced to disk first; the encrypted file stays until that succeeded
    // (or the archive is flushed, see DisposeOfEncrypted). It is the
    // owner's alone whatever the ".qor" allows: its entries may be private,
    // and extraction gives each its own mode back.
    const std::optional<unsigned> mode = isZip ? std::optional<unsigned>(0600) : std::nullopt;
    // Where the answer to "unzip?" is known up front, the archive is
    // extracted while it is decrypted. Declared in this order so that the
    // extraction goes (and stops waiting for bytes) before what it reads.
    GrowingFile growing;
    std::optional<UnzipWorker> early;
    if (isZip && ctx.ui->UnzipAnsweredBeforehand() && ctx.ui->AskWhetherToUnzip(wxGetTranslation(msg::kAskUnzip), wxGetTranslation(msg::kConfirmCaption))) {
        ExtractOptions options = ExtractionOptions(ctx);
        options.growing = &growing;
        const int64_t encryptedSize = FileSize(ctx.selection);
        options.growingBound = encryptedSize > 0 ? static_cast<uint64_t>(encryptedSize) : 0;
        early.emplace(destination, std::move(options));
    }
    const WorkResult result = RunTransform(ctx, false, strong, ctx.selection, destination, false,
                                           // TRANSLATORS: %s is a quoted file name.
                                           wxString::Format(_("Decrypting %s ..."), Quoted(LastComponent(ctx.selection))),
                                           &passphrase, key, !isZip, mode, early ? &growing : nullptr, {}, identities);
    growing.Finish(result.ok());
    if (!result.ok())
        early.reset();
    if (result.status == WorkStatus::Cancelled) {
        Tell(ctx, wxGetTranslation(msg::kDecryptionCanceled), MessageKind::Warning);
        return JobOutcome::Cancelled;
    }
    if (!result.ok()) {
        ShowDecryptError(ctx, result.failure.Describe() + (strong ? KeptNote(ctx) : wxString()));
        if (ctx.notForYourKeys && result.failure.what == Action::NotForYourKeys)
            *ctx.notForYourKeys = true;
        return JobOutcome::Failed;
    }
    if (ctx.made)
        *ctx.made = destination;
    // The legacy format cannot tell a wrong password, but it leaves noise
    // where the name promises a signature or a text; then the encrypted file
    // stays. Where the content cannot tell, the success says so.
    bool confirmed = true;
    if (!strong) {
        const ContentCheck check = CheckContentAgainstName(destination);
        confirmed = check.verdict == ContentVerdict::Matches;
        if (check.verdict == ContentVerdict::Mismatch) {
            Tell(ctx, wxString::Format(wxGetTranslation(check.mismatch), Quoted(LastComponent(destination))),
                 MessageKind::Warning);
            // Offered as for the strong format: the noise just written
            // makes way for the next attempt.
            SecretString other;
            if (!AskOtherPassword(ctx, other))
                return JobOutcome::Failed;
            early.reset();
            std::error_code ec;
            fs::remove(ToFsPath(destination), ec);
            JobContext again = ctx;
            again.otherPassword = &other;
            return DecryptSelection(again, strong);
        }
    }

    JobOutcome outcome = JobOutcome::Done;
    bool extracted = false;
    if (isZip)
        outcome = OfferExtraction(ctx, destination, extracted, early);
    else
        Tell(ctx,
             msg::FileDecryptedAs(LastComponent(destination)) +
                 (confirmed ? wxString() : "\n" + wxGetTranslation(msg::kPasswordNotConfirmed)),
             MessageKind::Information);
    return DisposeOfEncrypted(ctx, destination, isZip, extracted, outcome);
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

// Where the selection to encrypt is a folder while File is chosen, or a
// file while Folder is chosen: says what it is and, where the window can
// switch, offers to. True when the job may go on in the switched mode.
bool OfferModeSwitch(JobContext& ctx, bool toFileMode)
{
    const wxString name = Quoted(LastComponent(ctx.selection));
    // TRANSLATORS: %s is a quoted name; "File" and "Folder" are the labels of the main window's choices.
    const wxString is = toFileMode ? wxString::Format(_("%s is a file, but Folder is selected."), name)
                                   : wxString::Format(_("%s is a folder, but File is selected."), name);
    if (!ctx.switchMode) {
        Tell(ctx, is, MessageKind::Warning);
        return false;
    }
    // TRANSLATORS: Asked on a second line after the sentence above; "File" and "Folder" are the window's choices.
    const wxString ask = toFileMode ? _("Switch to File and encrypt the file?")
                                    : _("Switch to Folder and encrypt the folder?");
    if (!ctx.ui->AskYesNo(is + "\n" + ask, kProductTitle))
        return false;
    ctx.switchMode(toFileMode);
    ctx.fileMode = toFileMode;
    return true;
}

} // namespace

bool ChooseFormat(JobContext& ctx)
{
    if (!ctx.askForFormat)
        return true;
    switch (ctx.ui->AskYesNoCancel(wxGetTranslation(msg::kAskFormat), kProductTitle)) {
    case Answer::Yes: ctx.strongFormat = true; break;
    case Answer::No: ctx.strongFormat = false; break;
    case Answer::Cancel: return false;
    }
    ctx.askForFormat = false;
    return true;
}

JobOutcome RunEncryption(const JobContext& given)
{
    if (given.selection.Strip(wxString::both).empty()) {
        Tell(given, wxGetTranslation(msg::kChooseToEncrypt), MessageKind::Information);
        return JobOutcome::Refused;
    }
    bool namesFolder = false;
    JobContext ctx = Normalized(given, namesFolder);
    // Keys and the armor exist only in the strong format.
    if (ForKeys(ctx) || ctx.armor) {
        ctx.strongFormat = true;
        ctx.askForFormat = false;
    }
    const bool mismatch = ctx.fileMode ? IsDirectory(ctx.selection) : !namesFolder && IsRegularFile(ctx.selection);
    if (mismatch && !OfferModeSwitch(ctx, !ctx.fileMode))
        return ctx.switchMode ? JobOutcome::Declined : JobOutcome::Refused;
    if (ctx.fileMode) {
        if (namesFolder || !IsRegularFile(ctx.selection)) {
            Tell(ctx, wxGetTranslation(msg::kFileDoesNotExist), MessageKind::Warning);
            return JobOutcome::Refused;
        }
        if (!ChooseFormat(ctx))
            return JobOutcome::Declined;
        return EncryptOneFile(ctx, ctx.selection);
    }
    if (!IsDirectory(ctx.selection)) {
        Tell(ctx, wxGetTranslation(msg::kFolderDoesNotExist), MessageKind::Warning);
        return JobOutcome::Refused;
    }
    // Packing and "Delete Original" never go through a link: a selected
    // folder that is one is refused, with or without a trailing "/".
    if (IsSymbolicLink(ctx.selection)) {
        Tell(ctx, Failure(Action::FolderIsLink, ctx.selection).Describe(), MessageKind::Warning);
        return JobOutcome::Refused;
    }
    // A folder that cannot be listed is not called empty; the packing then
    // says what is wrong with it.
    if (FolderIsEmpty(ctx.selection)) {
        Tell(ctx, wxGetTranslation(msg::kFolderIsEmpty), MessageKind::Warning);
        return JobOutcome::Refused;
    }
    if (!ChooseFormat(ctx))
        return JobOutcome::Declined;
    return EncryptFolder(ctx);
}

JobOutcome RunDecryption(const JobContext& given)
{
    if (given.selection.Strip(wxString::both).empty()) {
        Tell(given, wxGetTranslation(msg::kChooseToDecrypt), MessageKind::Information);
        return JobOutcome::Refused;
    }
    bool namesFolder = false;
    JobContext ctx = Normalized(given, namesFolder);
    // Only a file can be decrypted: a file selected while Folder is chosen
    // is decrypted as it is, with no question.
    if (!ctx.fileMode && !namesFolder && IsRegularFile(ctx.selection))
        ctx.fileMode = true;
    if (!ctx.fileMode) {
        Tell(ctx, wxGetTranslation(msg::kSelectOnlyFile), MessageKind::Information);
        return JobOutcome::Refused;
    }
    if (IsDirectory(ctx.selection)) {
        // TRANSLATORS: %s is a quoted name.
        Tell(ctx, wxString::Format(_("%s is a folder. Please select only a file for decryption"),
                                   Quoted(LastComponent(ctx.selection))),
             MessageKind::Information);
        return JobOutcome::Refused;
    }
    if (namesFolder || !IsRegularFile(ctx.selection)) {
        Tell(ctx, wxGetTranslation(msg::kFileDoesNotExist), MessageKind::Warning);
        return JobOutcome::Refused;
    }
    const SplitName s = SplitPath(ctx.selection);
    const bool ageName = s.hasDot && s.ext == kAgeExtension;
    const bool strong = StartsLikeAge(ctx.selection);
    if (!s.hasDot || (s.ext != kEncryptedExtension && !ageName) || (ageName && !strong)) {
        Tell(ctx, wxGetTranslation(msg::kNotEncrypted), MessageKind::Warning);
        return JobOutcome::Refused;
    }
    if (!ctx.askOtherPassword)
        return DecryptSelection(ctx, strong);
    SecretString other;
    if (!AskOtherPassword(ctx, other))
        return JobOutcome::Declined;
    ctx.otherPassword = &other;
    return DecryptSelection(ctx, strong);
}

bool IsEncryptedFile(const wxString& path)
{
    if (!IsRegularFile(path))
        return false;
    const SplitName s = SplitPath(path);
    if (!s.hasDot)
        return false;
    return s.ext == kEncryptedExtension || (s.ext == kAgeExtension && StartsLikeAge(path));
}

Failure CleanAfterKilledRuns(const StatePaths& paths)
{
    const LeftTemporaries left = CleanLeftTemporaries(ToFsPath(paths.pending), ToFsPath(paths.dataFolder));
    for (const fs::path& temp : left.givenUp)
        WriteErrorLog(kErrorLogFile,
                      // TRANSLATORS: %1$s is a file, %2$d a number of days.
                      wxString::Format(wxPLURAL("The note of the unfinished file '%1$s' was dropped: its folder "
                                                "could not be reached for %2$d day. If the file is still there, it "
                                                "may hold decrypted data; remove it.",
                                                "The note of the unfinished file '%1$s' was dropped: its folder "
                                                "could not be reached for %2$d days. If the file is still there, it "
                                                "may hold decrypted data; remove it.",
                                                kNoteLifetimeDays),
                                       FromFsPath(temp), kNoteLifetimeDays));
    return left.failure;
}

} // namespace zel
