/*
 * Keeps the user's own key and the contacts on disk, and loads key files the user points to.
 * UnlockOwnKey is the centre: under the state lock it first settles a pending password change,
 * then opens the key file or, where no key was ever noted, makes one. OwnKeyFollower writes the
 * pending file that SettlePendingKey later looks for, so both must agree on its path and on which
 * password opens it. Contacts are edited as a list of text lines, read and written back whole
 * under the same lock. All reads go through ReadSmallFile, and writes of keys and contacts through
 * WriteOwnerOnly.
 */
#include "jobs/Keys.h"

#include "base/FileSystem.h"
#include "base/Text.h"
#include "base/UniqueFd.h"
#include "engine/age/Header.h"
#include "jobs/Naming.h"
#include "store/Preferences.h"
#include "store/StateLock.h"

#include <wx/intl.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {
namespace {

// The pending file lies in the same folder as the key file, so a rename can replace the key file
// in one step.
constexpr char kPendingSuffix[] = ".new";
// Key files are a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxKeyFileBytes = 1 << 20;

wxString PendingKeyPath(const StatePaths& paths)
{
    return OwnKeyPath(paths) + kPendingSuffix;
}

// A whole small file, not followed through a link. ENOENT when missing.
Failure ReadSmallFile(const wxString& path, SecretString& out)
{
    // A link as the last component fails with ELOOP, not ENOENT, so callers do not take it for a
    // missing file.
    const UniqueFd fd(::open(ToFsPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.Valid())
        return {Action::Open, path, errno};
    // One byte more than the limit is asked for, to tell a full file from one too large: 1048576
    // bytes pass, while a longer file gives got = 1048577 and ends as EFBIG.
    out.value.assign(kMaxKeyFileBytes + 1, '\0');
    size_t got = 0;
    if (const int err = ReadAll(fd.Get(), out.value.data(), out.value.size(), got))
        return {Action::Read, path, err};
    if (got > kMaxKeyFileBytes)
        return {Action::Read, path, EFBIG};
    out.value.resize(got);
    return {};
}

// Replaces `path` whole: written into an owner-only temporary, flushed, renamed.
Failure WriteOwnerOnly(const wxString& path, std::string_view bytes)
{
    AtomicFileWriter writer;
    if (Failure f = writer.Open(ToFsPath(path), 0600))
        return f;
    writer.CopyMode(0600);
    if (Failure f = writer.Write(bytes.data(), bytes.size()))
        return f;
    return writer.Commit(true, true);
}

// Makes a finished rename last through a power loss, since the new name is stored in the folder
// and not in the file. Best effort: a failure is not reported, as the rename itself has already
// happened.
void FlushFolder(const wxString& folder)
{
    const UniqueFd fd(::open(ToFsPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Valid())
        ::fsync(fd.Get());
}

// The identity file as age-keygen writes it.
std::string IdentityFileText(const age::X25519Identity& key)
{
    char created[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // KeyFromFile skips the two lines that begin with '#' and takes the third as the key.
    // OwnKeyFollower::Prepare builds this text anew, so after a password change "created" shows
    // the time of that change.
    return std::string("# created: ") + created + "\n# public key: " + key.PublicKey().String() + "\n" +
           key.String() + "\n";
}

// The key inside an opened identity.age; a file that opened but holds no
// single X25519 key is damaged.
Failure KeyFromFile(const wxString& path, std::string_view file, std::string_view passphrase,
                    std::shared_ptr<const age::X25519Identity>& key)
{
    SecretString plain;
    // A wrong passphrase and a lack of memory get failures of their own, so that neither is
    // reported as a damaged file.
    switch (age::OpenWithPassphrase(file, passphrase, plain)) {
    case age::PassphraseOpen::Ok: break;
    case age::PassphraseOpen::WrongPassphrase: return {Action::OwnKeyPassword, path};
    case age::PassphraseOpen::NoResources: return {Action::OutOfMemory, path, ENOMEM};
    default: return {Action::OwnKeyDamaged, path};
    }
    std::string_view text = plain.value;
    std::optional<age::X25519Identity> found;
    // Takes one line per turn; the last one may lack its newline. Blank lines and comments are
    // skipped, and exactly one key line has to remain. A second key is refused rather than
    // ignored, as it would be unclear which one is the user's.
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (found)
            return {Action::OwnKeyDamaged, path};
        found = age::X25519Identity::Parse(line);
        if (!found)
            return {Action::OwnKeyDamaged, path};
    }
    if (!found)
        return {Action::OwnKeyDamaged, path};
    key = std::make_shared<const age::X25519Identity>(*found);
    return {};
}

// Settles what a crash left of a password change (see OwnKeyFollower).
// Runs under the state lock, with the password the state file accepts.
void SettlePendingKey(const StatePaths& paths, std::string_view passphrase)
{
    const wxString pending = PendingKeyPath(paths);
    SecretString file;
    if (ReadSmallFile(pending, file).err == ENOENT)
        return;
    SecretString plain;
    // Opening with the accepted password proves that the password change got as far as the state
    // file, so the pending file takes the place of the old one.
    if (age::OpenWithPassphrase(file.value, passphrase, plain) == age::PassphraseOpen::Ok) {
        if (::rename(ToFsPath(pending).c_str(), ToFsPath(OwnKeyPath(paths)).c_str()) == 0)
            FlushFolder(paths.dataFolder);
        // Also reached when the rename failed: the pending file then stays, and the next unlock
        // tries again.
        return;
    }
    ::unlink(ToFsPath(pending).c_str());
}

// Notes the own key's public key in the preferences, unless it is there;
// a preferences file that cannot be read is left as it is.
Failure NoteOwnPublicKey(const StatePaths& paths, const std::string& publicKey)
{
    Preferences preferences(Preferences::PathIn(paths.dataFolder));
    if (Failure f = preferences.Load())
        return f;
    const wxString key = wxString::FromUTF8(publicKey);
    // UnlockOwnKey comes here on every successful unlock, so an unchanged note must not cost a
    // write of the preferences.
    if (preferences.Get(kPrefOwnPublicKey) == key)
        return {};
    preferences.Set(kPrefOwnPublicKey, key);
    return preferences.Save();
}

// Called by UnlockOwnKey with the state lock held, once it has found neither a key file nor a note
// of one; nothing here checks that again before the file is replaced. `key` is set only when both
// the file and the note are written.
Failure MakeOwnKey(const StatePaths& paths, std::string_view passphrase, int workFactor,
                   std::shared_ptr<const age::X25519Identity>& key)
{
    std::optional<age::X25519Identity> made = age::X25519Identity::Generate();
    if (!made)
        return {Action::OutOfMemory, OwnKeyPath(paths), ENOMEM};
    SecretString text(IdentityFileText(*made));
    const std::string sealed = age::SealWithPassphrase(text.value, passphrase, workFactor);
    // An empty result is how sealing reports failure; it must not reach the disk as a key file.
    if (sealed.empty())
        return {Action::OutOfMemory, OwnKeyPath(paths), ENOMEM};
    // The key first: a noted public key without its file reads as a lost key.
    if (Failure f = WriteOwnerOnly(OwnKeyPath(paths), sealed))
        return f;
    // If this fails the key file is already in place. The next unlock opens it and writes the note
    // then.
    if (Failure f = NoteOwnPublicKey(paths, made->PublicKey().String()))
        return f;
    key = std::make_shared<const age::X25519Identity>(*made);
    return {};
}

// Contacts: lines kept as they are, so comments the user wrote stay.
std::vector<std::string> Lines(std::string_view text)
{
    std::vector<std::string> lines;
    // A final newline adds no empty line, but blank lines in between are kept: "a\r\n\nb\n" gives
    // "a", "" and "b". The '\r' is dropped, so a file written back has plain newlines.
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
    }
    return lines;
}

// The file as lines, with the contacts found in it. The indexes point into `lines` and hold only
// until a line is inserted or erased before them.
struct ContactLines {
    std::vector<std::string> lines;
    std::vector<std::pair<Contact, size_t>> contacts;   // each with the line of its key
};

Failure ReadContactLines(const StatePaths& paths, ContactLines& out)
{
    SecretString text;
    // No contacts file means no contacts: `out` stays empty and the caller goes on. Other read
    // errors are passed on, so an unreadable list is not overwritten with a shorter one.
    if (Failure f = ReadSmallFile(ContactsPath(paths), text))
        return f.err == ENOENT ? Failure() : f;
    out.lines = Lines(text.value);
    for (size_t i = 0; i < out.lines.size(); ++i) {
        const std::string& line = out.lines[i];
        if (line.empty() || line.front() == '#')
            continue;
        Contact c;
        c.key = line;
        if (i > 0 && !out.lines[i - 1].empty() && out.lines[i - 1].front() == '#') {
            std::string_view name = out.lines[i - 1];
            name.remove_prefix(1);
            // Just one space goes, so "#Office" and "# Office" give the same name, while further
            // spaces stay part of it.
            if (!name.empty() && name.front() == ' ')
                name.remove_prefix(1);
            c.name = FromUtf8Lenient(name);
        }
        out.contacts.emplace_back(std::move(c), i);
    }
    return {};
}

// Ends each line with a newline, the last one too, so that Lines reads the same list back.
// AddContact and RemoveContact hold the state lock from their read up to this write, or a change
// made in between would be lost.
Failure WriteContactLines(const StatePaths& paths, const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return WriteOwnerOnly(ContactsPath(paths), text);
}

} // namespace

wxString OwnKeyPath(const StatePaths& paths)
{
    return paths.dataFolder + "/" + kOwnKeyFile;
}

Failure NotedOwnPublicKey(const StatePaths& paths, wxString& publicKey)
{
    Preferences preferences(Preferences::PathIn(paths.dataFolder));
    if (Failure f = preferences.Load())
        return f;
    publicKey = preferences.Get(kPrefOwnPublicKey);
    return {};
}

wxString ContactsPath(const StatePaths& paths)
{
    return paths.dataFolder + "/" + kContactsFile;
}

Failure UnlockOwnKey(const StatePaths& paths, std::string_view passphrase, bool create, int workFactor,
                     std::shared_ptr<const age::X25519Identity>& key)
{
    // Emptied first, so that no failure leaves the caller with a key from an earlier call.
    key.reset();
    const StateLock lock(paths.dataFolder);
    if (lock.Failed())
        return lock.Failed();
    // Must come before the key file is read: after an interrupted change the old file may still be
    // under the former password, and the right one would seem wrong.
    SettlePendingKey(paths, passphrase);
    const wxString path = OwnKeyPath(paths);
    SecretString file;
    if (Failure f = ReadSmallFile(path, file)) {
        // Only a file that is really missing may lead on to making a key. One that exists but
        // cannot be read is reported.
        if (f.err != ENOENT)
            return f;
        // Without a readable note, no new key: it might replace a lost one.
        wxString noted;
        if (Failure unreadable = NotedOwnPublicKey(paths, noted))
            return unreadable;
        // A key was made once and its file is gone. A new key could not open what was encrypted
        // for the old one, so this is an error even with `create`.
        if (!noted.empty())
            return {Action::OwnKeyMissing, path};
        // Without `create` this is a success with an empty `key`, so callers have to test `key` as
        // well as the failure.
        return create ? MakeOwnKey(paths, passphrase, workFactor, key) : Failure();
    }
    if (Failure f = KeyFromFile(path, file.value, passphrase, key))
        return f;
    // The note that a key was made follows the key (a crash after the key
    // was written, or an identity.age put back from a backup).
    NoteOwnPublicKey(paths, key->PublicKey().String());
    // A note that could not be saved does not fail the unlock: the key is open, and the next
    // unlock tries again.
    return {};
}

OwnKeyFollower::OwnKeyFollower(StatePaths paths, std::string currentPassphrase, int workFactor)
    : m_paths(std::move(paths)), m_current(std::move(currentPassphrase)), m_workFactor(workFactor)
{
}

// Takes no lock itself, though SettlePendingKey counts on one, so the caller has to hold the state
// lock. The old key file stays as it is until Commit.
Failure OwnKeyFollower::Prepare(const wxString& newPassword)
{
    // An earlier change may have stopped before its rename. Its pending file is then the one that
    // opens with the current password, and has to be in place before the key is read below.
    SettlePendingKey(m_paths, m_current.value);
    const wxString path = OwnKeyPath(m_paths);
    SecretString file;
    // m_prepared stays false here, so Commit and Abandon then do nothing.
    if (Failure f = ReadSmallFile(path, file))
        return f.err == ENOENT ? Failure() : f;   // no key yet: the next one is made under the new password
    std::shared_ptr<const age::X25519Identity> key;
    // A key that does not open stops the change here, before anything is written under the new
    // password.
    if (Failure f = KeyFromFile(path, file.value, m_current.value, key))
        return f;
    SecretString text(IdentityFileText(*key));
    SecretString passphrase(ToUtf8(newPassword));
    const std::string sealed = age::SealWithPassphrase(text.value, passphrase.value, m_workFactor);
    if (sealed.empty())
        return {Action::OutOfMemory, path, ENOMEM};
    if (Failure f = WriteOwnerOnly(PendingKeyPath(m_paths), sealed))
        return f;
    m_prepared = true;
    return {};
}

void OwnKeyFollower::Commit()
{
    if (!m_prepared)
        return;
    // A failure here is settled by the next unlock, under the new password.
    if (::rename(ToFsPath(PendingKeyPath(m_paths)).c_str(), ToFsPath(OwnKeyPath(m_paths)).c_str()) == 0)
        FlushFolder(m_paths.dataFolder);
    // Cleared even when the rename failed, so that a later Abandon does not delete the pending
    // file the next unlock needs.
    m_prepared = false;
}

// Does nothing after Commit, or when Prepare wrote no file.
void OwnKeyFollower::Abandon()
{
    if (m_prepared)
        ::unlink(ToFsPath(PendingKeyPath(m_paths)).c_str());
    m_prepared = false;
}

Failure LoadIdentityFile(const wxString& path, UserServices& ui, age::IdentityList& out)
{
    SecretString file;
    if (Failure f = ReadSmallFile(path, file))
        return f;
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.value.data());
    // Content that does not look like an age file is parsed directly as identities; the rest is
    // taken as sealed and needs a passphrase.
    if (age::DetectAge(bytes, file.value.size(), true).look == age::AgeLook::NotAge)
        return age::ParseIdentityFile(file.value, path, out);
    const std::optional<wxString> typed = ui.AskPassword(
        wxString::Format(_("Type the passphrase of the identity file '%s'."), LastComponent(path)),
        _("Identity File"));
    // Cancel gives the same failure as a wrong passphrase, and `out` gets nothing.
    if (!typed)
        return {Action::WrongPassword, path};
    SecretString passphrase(ToUtf8(*typed));
    SecretString plain;
    switch (age::OpenWithPassphrase(file.value, passphrase.value, plain)) {
    case age::PassphraseOpen::Ok: return age::ParseIdentityFile(plain.value, path, out);
    case age::PassphraseOpen::WrongPassphrase: return {Action::WrongPassword, path};
    case age::PassphraseOpen::NoResources: return {Action::OutOfMemory, path, ENOMEM};
    // An age file, but not one sealed with a passphrase, so there is nothing the typed text could
    // open.
    case age::PassphraseOpen::NotPassphraseFile: return {Action::InvalidIdentity, path};
    case age::PassphraseOpen::Damaged: break;
    }
    return {Action::Damaged, path};
}

// Unlike the contacts, a missing file is an error here, since the user named it.
Failure LoadRecipientsFile(const wxString& path, age::RecipientList& out)
{
    SecretString file;
    if (Failure f = ReadSmallFile(path, file))
        return f;
    return age::ParseRecipientsFile(file.value, path, out);
}

// Takes no lock: the file is replaced whole, so a reader gets the old list or the new one. On
// failure the caller's list is left untouched.
Failure ReadContacts(const StatePaths& paths, std::vector<Contact>& contacts)
{
    ContactLines read;
    if (Failure f = ReadContactLines(paths, read))
        return f;
    contacts.clear();
    for (auto& [contact, line] : read.contacts)
        contacts.push_back(std::move(contact));
    return {};
}

Failure AddContact(const StatePaths& paths, const wxString& name, std::string_view key)
{
    const wxString trimmed = wxString(name).Trim(true).Trim(false);
    // The name must fit on one comment line. After a line break its rest would be read as a key.
    if (trimmed.empty() || trimmed.find_first_of("\r\n") != wxString::npos)
        return {Action::ContactName, wxString()};
    age::RecipientList parsed;
    // The parsed result is not used; this only makes sure that a key which cannot be parsed never
    // gets into the file.
    if (Failure f = age::ParseRecipient(key, wxString(), parsed))
        return f;
    const StateLock lock(paths.dataFolder);
    if (lock.Failed())
        return lock.Failed();
    ContactLines read;
    if (Failure f = ReadContactLines(paths, read))
        return f;
    for (const auto& [contact, line] : read.contacts) {
        // Names are compared exactly, with case, and must be unique because RemoveContact finds
        // contacts by name. The same key may stand under two names.
        if (contact.name == trimmed) {
            Failure exists(Action::ContactExists, ContactsPath(paths));
            exists.entry = trimmed;
            return exists;
        }
    }
    read.lines.push_back("# " + ToUtf8(trimmed));
    read.lines.emplace_back(key);
    return WriteContactLines(paths, read.lines);
}

Failure RemoveContact(const StatePaths& paths, const wxString& name)
{
    const StateLock lock(paths.dataFolder);
    if (lock.Failed())
        return lock.Failed();
    ContactLines read;
    if (Failure f = ReadContactLines(paths, read))
        return f;
    for (const auto& [contact, line] : read.contacts) {
        if (contact.name != name)
            continue;
        read.lines.erase(read.lines.begin() + static_cast<std::ptrdiff_t>(line));
        read.lines.erase(read.lines.begin() + static_cast<std::ptrdiff_t>(line) - 1);
        // Returns at once, as the indexes in `contacts` no longer match the lines.
        return WriteContactLines(paths, read.lines);
    }
    Failure missing(Action::NoSuchContact, ContactsPath(paths));
    missing.entry = name;
    return missing;
}

} // namespace zel
