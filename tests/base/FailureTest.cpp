// Every reason in the words the user has always seen: reasons are values,
// and only Describe() turns them into text.
#include "base/Failure.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using zel::Action;
using zel::Failure;
using zel::Reason;

// Checks the wording of failures by building each one as a value and comparing its Describe() with
// a complete expected sentence. Failures that need only an action, a path and an errno or reason
// are built in the table itself; those that also carry an entry name, a size or a limit are
// prepared first, through With, the key lambda or by setting fields. The numeric fields have no
// fixed meaning: the action decides whether size is a byte count or a line number, so a row must
// fill the fields its action reads.
Failure With(Action action, const char* path, Reason why, const char* entry = "")
{
    Failure f(action, path, why);
    // Set after construction because the constructor used here takes no entry. It stays empty for
    // reasons whose sentence names none, such as EntryCountDiffers.
    f.entry = entry;
    return f;
}

// One row stands for one sentence a user can meet. A change of wording has to be made here as
// well, and a new reason needs its own row, since nothing here notices a reason that is absent
// from the table.
TEST(Failure, EachReasonIsWordedAsBefore)
{
    // Taken from the same helper instead of being spelled out, because the system's text can vary
    // with platform and language. The rows using it therefore check where the errno text is
    // placed, not what it says.
    const wxString enoent = zel::ErrnoText(ENOENT);
    Failure noSpace = With(Action::NoSpaceToExtract, "/out", Reason::EntriesExceedFreeSpace);
    // Too large for 32 bits, so a size narrowed on its way into the text would show up as other
    // digits. This message prints plain byte counts, unlike the memory one below.
    noSpace.size = 123456789012;
    noSpace.limit = 42;
    Failure tooLarge = With(Action::DamagedStateFile, "/d/dbqor3", Reason::StateFileTooLarge);
    // The limit is held in bytes but worded in KiB: 65536 / 1024 gives the 64 in the expected
    // sentence.
    tooLarge.limit = 64 * 1024;
    Failure needsMemory(Action::KeyNeedsMoreMemory, "/f.qor");
    // Worded in decimal gigabytes with two places: 4362076160 / 1000000000 is 4.36, where binary
    // units would give 4.06. The limit of 1500000000 becomes 1.50, so the trailing zero is kept.
    needsMemory.size = 4362076160;   // scrypt at work factor 22, and room beside it
    needsMemory.limit = 1500000000;
    auto key = [](Action action, const char* where, const char* shown, uint64_t line) {
        Failure f(action, where);
        f.entry = shown;
        f.size = line;
        return f;
    };
    // The third constructor argument is either a Reason or an errno, and an optional fourth holds
    // words from elsewhere. The two Trash rows with words fix the precedence: with errno 0 the
    // words are used, with ENOENT the system's text replaces them. Reason::None ends the sentence
    // after "is damaged", without a colon.
    const struct {
        Failure failure;
        // Compared in full, punctuation included. Most rows are sentences with a capital and a
        // full stop, but the hand-over rows at the end are bare clauses without a closing stop, so
        // that they can be placed inside a longer message.
        wxString said;
    } cases[] = {
        // Keys: a typed one, and one from a file's line.
        {key(Action::InvalidKey, "", "age1qqq", 0),
         "The key 'age1qqq' is not a valid age public key (age1...) or ssh-ed25519 public key."},
        {key(Action::InvalidKey, "/contacts", "age1qqq", 7),
         "The key 'age1qqq' in '/contacts' (line 7) is not a valid age public key (age1...) or ssh-ed25519 "
         "public key."},
        {key(Action::PostQuantumKey, "/contacts", "age1pq1qqq...", 2),
         "The key 'age1pq1qqq...' in '/contacts' (line 2) is a post-quantum age key, which cannot be used: there "
         "is no library for ML-KEM on this platform yet."},
        {Failure(Action::NoRecipients, "/contacts"), "The file '/contacts' holds no recipient."},
        {key(Action::InvalidIdentity, "/key.txt", "", 3),
         "The identity file '/key.txt' is not valid: line 3 is not an age secret key."},
        {Failure(Action::InvalidIdentity, "/id"), "The file '/id' is not a valid identity file."},
        {Failure(Action::OtherSshKey, "/id_rsa"),
         "The SSH key '/id_rsa' is not an ssh-ed25519 key; only ssh-ed25519 SSH keys can be used."},
        {With(Action::DamagedArchive, "/a.zip", Reason::None), "The archive '/a.zip' is damaged."},
        {With(Action::DamagedArchive, "/a.zip", Reason::Zip64EndMissing),
         "The archive '/a.zip' is damaged: its zip64 end record is missing."},
        {With(Action::DamagedArchive, "/a.zip", Reason::DirectoryMisplaced),
         "The archive '/a.zip' is damaged: its directory is not where its end record says."},
        {With(Action::DamagedArchive, "/a.zip", Reason::DirectoryCutShort),
         "The archive '/a.zip' is damaged: its directory is cut short."},
        {With(Action::DamagedArchive, "/a.zip", Reason::ExtraFieldsCutShort, "d/e.txt"),
         "The archive '/a.zip' is damaged: the extra fields of 'd/e.txt' are cut short."},
        {With(Action::DamagedArchive, "/a.zip", Reason::EntrySizesCutShort, "d/e.txt"),
         "The archive '/a.zip' is damaged: the sizes of 'd/e.txt' are cut short."},
        {With(Action::DamagedArchive, "/a.zip", Reason::EntryWithoutName),
         "The archive '/a.zip' is damaged: one of its entries has no name."},
        {With(Action::DamagedArchive, "/a.zip", Reason::EntryMisplaced, "e"),
         "The archive '/a.zip' is damaged: the entry 'e' is not where its directory says."},
        {With(Action::DamagedArchive, "/a.zip", Reason::EntryCutShort, "e"),
         "The archive '/a.zip' is damaged: the entry 'e' is cut short."},
        {With(Action::DamagedArchive, "/a.zip", Reason::HeadersDisagree, "e"),
         "The archive '/a.zip' is damaged: the two headers of 'e' disagree."},
        {With(Action::DamagedArchive, "/a.zip", Reason::DataReachesDirectory, "e"),
         "The archive '/a.zip' is damaged: the data of 'e' reaches into its directory."},
        {With(Action::DamagedArchive, "/a.zip", Reason::EntryCountDiffers),
         "The archive '/a.zip' is damaged: its directory does not list the entries its end record counts."},
        {With(Action::DamagedArchive, "/a.zip", Reason::EntriesOverlap),
         "The archive '/a.zip' is damaged: its entries overlap."},
        {noSpace,
         "There is not enough free space in '/out' to extract the archive: its entries hold 123456789012 bytes "
         "and 42 bytes are free."},
        {With(Action::WriteArchive, "/f", Reason::LengthNotAsAnnounced),
         "Could not write the archive '/f': its length differs from the one announced."},
        {tooLarge, "The file '/d/dbqor3' is damaged: it is larger than 64 KiB."},
        {needsMemory, "The file '/f.qor' needs 4.36 GB of memory to check its password, but this computer has "
                      "only 1.50 GB available."},
        {With(Action::DamagedStateFile, "/d/dbqor3", Reason::NoValidPassword),
         "The file '/d/dbqor3' is damaged: it holds no valid password."},
        {With(Action::Trash, "/f", Reason::NoTrash), "Could not move to the trash '/f': the trash is not available."},
        {Failure(Action::Trash, "/f", 0, "Unable to find or create trash directory"),
         "Could not move to the trash '/f': Unable to find or create trash directory."},
        // An errno says it before any reason.
        {Failure(Action::Trash, "/f", ENOENT, "words"), "Could not move to the trash '/f': " + enoent + "."},
        {With(Action::Damaged, "/f.age", Reason::AgeHeader),
         "The file '/f.age' is damaged or was modified: its header is not valid."},
        {With(Action::Damaged, "/f.age", Reason::AgeHeaderMac),
         "The file '/f.age' is damaged or was modified: its header does not match its check value."},
        {With(Action::Damaged, "/f.age", Reason::AgeArmor),
         "The file '/f.age' is damaged or was modified: its text armor is not valid."},
        {With(Action::Damaged, "/f.age", Reason::AgeChunk),
         "The file '/f.age' is damaged or was modified: part of its content fails its check."},
        {With(Action::Damaged, "/f.age", Reason::AgeTruncated),
         "The file '/f.age' is damaged or was modified: it is cut short."},
        {With(Action::Damaged, "/f.age", Reason::AgeTrailingData),
         "The file '/f.age' is damaged or was modified: data follows its end."},
        // The hand-over's clauses.
        {Failure(Action::CreateChannelFolder, "/run/app", ENOENT), "cannot create /run/app: " + enoent},
        {Failure(Action::ChannelFolder, "/run/app", ENOENT), "cannot use /run/app: " + enoent},
        {With(Action::ChannelFolder, "/run/app", Reason::NotAFolder), "/run/app is not a folder"},
        {With(Action::ChannelFolder, "/run/app", Reason::OtherUsersFolder), "/run/app belongs to another user"},
        {With(Action::ChannelFolder, "/run/app", Reason::OpenToOthers), "/run/app is open to other users"},
        {Failure(Action::SocketPathTooLong, "/run/s"), "the socket path is too long: /run/s"},
        {With(Action::ReplaceSocket, "/run/s", Reason::NotASocket), "/run/s is in the way and is not a socket"},
        {Failure(Action::ReplaceSocket, "/run/s", ENOENT), "cannot remove the old socket /run/s: " + enoent},
        {Failure(Action::OpenSocket, "/run/s", ENOENT), "no socket: " + enoent},
        {Failure(Action::Listen, "/run/s", ENOENT), "cannot listen at /run/s: " + enoent},
        {Failure(Action::ReachInstance, "/run/s", ENOENT), "cannot reach /run/s: " + enoent},
        {Failure(Action::NoInstance, "/run/s"), "no instance listens at /run/s"},
        {Failure(Action::ListenerOfAnotherUser, "/run/s"), "the listener at /run/s runs as another user"},
        {Failure(Action::SendHandOver, "/run/s", ENOENT),
         "the running instance did not take the message: " + enoent},
        {Failure(Action::HandOverAnswer, "/run/s"), "the running instance gave no valid answer"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every row whose wording
    // differs.
    for (const auto& c : cases)
        EXPECT_EQ(c.failure.Describe(), c.said);
}

} // namespace
