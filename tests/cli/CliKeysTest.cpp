// Sharing without the password, as a user does it from a shell: zelmora's
// own key and recipients, checked against Debian's age, age-keygen and
// ssh-keygen in both directions.
#include "base/FileSystem.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace zel::test {
namespace {

// Runs the built zelmora through a real shell in a scratch home and compares exit status, printed
// text and files with what the age tools make or accept. Each test starts from a master password
// that SetUp sets with "init"; every later command, zelmora's or another tool's, goes through
// Shell and comes back as a Ran. Commands run in the work folder, while other people's keys and
// reference copies lie one level up in root, hence the many "../" paths. The steps of a test build
// on each other's files, so their order matters.
const std::string kZelmora = BinDir() + "/zelmora";

struct Ran {
    int status;
    std::string out;   // standard output and standard error together
};

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class CliKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(work);
        // The three lines are password, confirmation and hint. A fatal failure here keeps the test
        // body from running, so tests can rely on "s3cret" being set.
        ASSERT_EQ(Zelmora("init --password-stdin", "s3meii\np6rdvk\nsolg\n").status, 0);
    }

    // A shell command in the work folder, with the test's data home.
    Ran Shell(const std::string& command, const std::string& input = std::string())
    {
        // The input file lies in root, outside the folder the commands work in. Each call
        // overwrites it, so two calls must not overlap. With no input given, the command meets end
        // of file at once.
        const fs::path in = root / "stdin.txt";
        WriteAll(in, input);
        // The whole command is quoted as one word for the inner sh, so pipes and "&&" in it run
        // under the same folder, environment and standard input. setsid takes away the controlling
        // terminal: a program that wants to prompt there fails instead of waiting for someone to
        // type.
        const std::string cmd = "cd " + Quote(work.string()) + " && env -u DISPLAY XDG_DATA_HOME=" +
                                Quote(home.DataHome().string()) + " HOME=" + Quote(home.Home().string()) +
                                " setsid sh -c " + Quote(command) + " < " + Quote(in.string());
        Ran r{};
        r.status = RunCommand(cmd, &r.out);
        return r;
    }

    Ran Zelmora(const std::string& args, const std::string& input)
    {
        return Shell(Quote(kZelmora) + " " + args, input);
    }

    std::string PublicKey(const std::string& password)
    {
        const Ran r = Zelmora("key --password-stdin", password + "\n");
        EXPECT_EQ(r.status, 0) << r.out;
        // rfind with position 0 matches only at the start, so this tests a prefix without
        // searching the rest.
        EXPECT_EQ(r.out.rfind("age1", 0), 0u) << r.out;
        return r.out.substr(0, r.out.find('\n'));
    }

    // identity.age opened by age itself, typing the password at its prompt.
    int AgeOpensOwnKey(const std::string& password, const fs::path& into)
    {
        return RunAge({"-d", "-o", into.string(), (dataFolder / "identity.age").string()}, password, true);
    }

    // Members are initialised in the order they are declared, and the three paths below derive
    // from this one, so it has to stay first.
    const ScratchHome home{"zel-clikeys"};
    const fs::path root = home.Root();
    const fs::path work = root / "work";
    const fs::path dataFolder = root / "data" / "ZelmoraFileEncryption";
};

TEST_F(CliKeysTest, FilesForKeysOpenWithAgeAndAgeFilesOpenHereInBothDirections)
{
    const std::string ours = PublicKey("s3cret");
    EXPECT_EQ(PublicKey("s3cret"), ours);   // made once
    struct stat st {};
    ASSERT_EQ(::stat((dataFolder / "identity.age").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode; what remains must be read and write for the
    // owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // age opens the key file with the master password; what is inside is
    // what age-keygen writes, and from now on a plain identity for age -i.
    ASSERT_EQ(AgeOpensOwnKey("s3cret", root / "me.txt"), 0);
    const std::string me = ReadAll(root / "me.txt");
    EXPECT_TRUE(Has(me, "# public key: " + ours + "\nAGE-SECRET-KEY-1")) << me;

    // The empty passphrase (-N '') lets age use carol's key later without a prompt.
    ASSERT_EQ(Shell("age-keygen -o ../bob.txt && ssh-keygen -q -t ed25519 -N '' -C carol -f ../carol").status, 0);
    // An age X25519 recipient is 62 characters long: "age1" and 58 more. The cut drops the newline
    // after it.
    const std::string bob = Shell("age-keygen -y ../bob.txt").out.substr(0, 62);
    ASSERT_EQ(bob.rfind("age1", 0), 0u);

    // age encrypts in chunks of 65536 bytes. The sizes give an empty file, a single byte, exactly
    // one full chunk, one byte into a second chunk, and 48 full chunks with 7 bytes left over.
    const std::vector<size_t> sizes = {0, 1, 65536, 65537, 3 * 1024 * 1024 + 7};
    std::string names;
    for (size_t size : sizes) {
        const std::string name = "f" + std::to_string(size);
        WriteAll(work / name, RandomBytes(size, static_cast<unsigned>(size)));
        names += " " + name;
    }
    // To bob, to carol's SSH key from a recipients file, and to ourselves.
    const Ran enc = Zelmora("encrypt" + names + " -r " + bob + " -R ../carol.pub --password-stdin", "s3cret\n");
    ASSERT_EQ(enc.status, 0) << enc.out;
    for (size_t size : sizes) {
        const std::string name = "f" + std::to_string(size);
        SCOPED_TRACE(name);
        // Each identity is tried alone, so a recipient missing from the header cannot hide behind
        // another one.
        for (const char* identity : {"../bob.txt", "../carol", "../me.txt"}) {
            const Ran dec = Shell(std::string("age -d -i ") + identity + " -o ../out " + name + ".qor");
            ASSERT_EQ(dec.status, 0) << identity << ": " + dec.out;
            EXPECT_EQ(ReadAll(root / "out"), ReadAll(work / name)) << identity;
        }
    }

    // The other way: age encrypts for our key (armored too) and for carol's,
    // zelmora opens all in one run with its own key and carol's given with -i.
    std::string ageNames;
    for (size_t size : sizes) {
        const std::string name = "f" + std::to_string(size);
        // The original moves out of work, so decryption finds the plain name free and the later
        // comparison reads its output, not the original. The copy in root is the reference.
        fs::rename(work / name, root / name);
        // Only f1 is armored, so the single decrypt run below meets both armored and binary input.
        const char* how = size == 1 ? "-a -r " : "-r ";
        ASSERT_EQ(Shell("age " + std::string(how) + ours + " -o " + name + ".age ../" + name).status, 0);
        ageNames += " " + name + ".age";
    }
    // bob.txt serves merely as content here. The file is for carol alone, so our own key cannot
    // open it and -i is really needed.
    ASSERT_EQ(Shell("age -R ../carol.pub -o carol.txt.age ../bob.txt").status, 0);
    const Ran dec = Zelmora("decrypt" + ageNames + " carol.txt.age -i ../carol --password-stdin", "s3cret\n");
    ASSERT_EQ(dec.status, 0) << dec.out;
    for (size_t size : sizes) {
        const std::string name = "f" + std::to_string(size);
        EXPECT_EQ(ReadAll(work / name), ReadAll(root / name)) << name;
    }
    EXPECT_EQ(ReadAll(work / "carol.txt"), ReadAll(root / "bob.txt"));
}

TEST_F(CliKeysTest, FileForOtherKeysOnlyIsRefusedAndFolderGoesToRecipients)
{
    ASSERT_EQ(Shell("age-keygen -o ../bob.txt").status, 0);
    const std::string bob = Shell("age-keygen -y ../bob.txt").out.substr(0, 62);
    WriteAll(work / "note.txt", "for bob only");
    fs::create_directories(work / "Folder" / "in");
    WriteAll(work / "Folder" / "in" / "a.txt", "in a folder");

    const Ran enc = Zelmora("encrypt note.txt Folder -r " + bob + " --no-self --password-stdin", "s3cret\n");
    ASSERT_EQ(enc.status, 0) << enc.out;
    // With the original gone, the check below that note.txt does not exist shows that the refused
    // decryption wrote nothing under that name.
    fs::remove(work / "note.txt");
    const Ran refused = Zelmora("decrypt note.txt.qor --password-stdin", "s3cret\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Has(refused.out, "This file was encrypted for other keys; none of yours opens it.")) << refused.out;
    EXPECT_FALSE(fs::exists(work / "note.txt"));
    // The folder's archive is for bob, and age opens it as the zip it is.
    ASSERT_EQ(Shell("age -d -i ../bob.txt -o ../Folder.zip Folder.zip.qor && unzip -p ../Folder.zip in/a.txt").out,
              "in a folder");
    ASSERT_EQ(Shell("age -d -i ../bob.txt note.txt.qor").out, "for bob only");

    // Armored, as age -a writes it, for sizes around a chunk's end.
    for (size_t size : {size_t{0}, size_t{65536}, size_t{65537}}) {
        SCOPED_TRACE(size);
        const std::string content = RandomBytes(size, 5);
        WriteAll(work / "armored.bin", content);
        // --replace is needed from the second size on, because armored.bin.qor from the round
        // before is still there.
        const Ran armored = Zelmora("encrypt armored.bin -r " + bob + " --no-self -a --replace --password-stdin", "s3cret\n");
        ASSERT_EQ(armored.status, 0) << armored.out;
        EXPECT_EQ(ReadAll(work / "armored.bin.qor").rfind("-----BEGIN AGE ENCRYPTED FILE-----\n", 0), 0u);
        ASSERT_EQ(Shell("age -d -i ../bob.txt -o ../armored.out armored.bin.qor").status, 0);
        EXPECT_EQ(ReadAll(root / "armored.out"), content);
    }

    // Keys are checked before the password is asked for.
    const Ran rsa = Zelmora("encrypt note.txt.qor -r 'ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC x'", "");
    EXPECT_EQ(rsa.status, 1);
    EXPECT_TRUE(Has(rsa.out, "is an ssh-rsa key, which cannot be used")) << rsa.out;
    // Status 2 marks a wrong use of the options, as opposed to 1 for a run that failed: recipients
    // and armor do not go with --legacy, and --no-self does not go with decrypt.
    EXPECT_EQ(Zelmora("encrypt note.txt.qor -r " + bob + " --legacy", "").status, 2);
    EXPECT_EQ(Zelmora("decrypt note.txt.qor --no-self", "").status, 2);
    EXPECT_EQ(Zelmora("encrypt note.txt.qor --armor --legacy", "").status, 2);
}

TEST_F(CliKeysTest, PasswdReencryptsTheKeySoEveryEarlierFileStillOpens)
{
    const std::string ours = PublicKey("s3cret");
    WriteAll(work / "a.txt", "before the change");
    // Our key is named with -r while --no-self keeps it from being added by itself, so this file
    // depends on that one key and on no other recipient.
    ASSERT_EQ(Zelmora("encrypt a.txt -r " + ours + " --no-self --password-stdin", "s3cret\n").status, 0);
    fs::remove(work / "a.txt");

    // The four lines are current password, new password, confirmation and hint.
    const Ran changed = Zelmora("passwd --password-stdin", "s3cret\nnew one\nnew one\nhi\n");
    ASSERT_EQ(changed.status, 0) << changed.out;
    EXPECT_FALSE(fs::exists(dataFolder / "identity.age.new"));
    // The same public key under the new password means the key pair was kept and not made anew; a
    // new pair would leave a.txt.qor unreadable.
    EXPECT_EQ(PublicKey("new one"), ours);
    // The old password must fail on the key file itself, not just on zelmora's own password check.
    EXPECT_NE(AgeOpensOwnKey("s3cret", root / "stale.txt"), 0);
    ASSERT_EQ(AgeOpensOwnKey("new one", root / "me.txt"), 0);
    const Ran dec = Zelmora("decrypt a.txt.qor --password-stdin", "new one\n");
    ASSERT_EQ(dec.status, 0) << dec.out;
    EXPECT_EQ(ReadAll(work / "a.txt"), "before the change");
}

TEST_F(CliKeysTest, ContactsAreKeptForAgeDashCapitalR)
{
    ASSERT_EQ(Shell("age-keygen -o ../bob.txt && ssh-keygen -q -t ed25519 -N '' -C carol -f ../carol").status, 0);
    const std::string bob = Shell("age-keygen -y ../bob.txt").out.substr(0, 62);
    EXPECT_EQ(Zelmora("contacts", "").out, "There are no contacts yet. Add one with 'zelmora contacts add NAME KEY'.\n");
    EXPECT_EQ(Zelmora("contacts add Bob " + bob, "").out, "The contact 'Bob' was added.\n");
    // The unquoted $(cat ...) is split by the shell into key type, key and comment, as when a user
    // pastes the line without quotes. The list below shows them joined again by single spaces.
    const Ran carol = Zelmora("contacts add 'Carol C' $(cat ../carol.pub)", "");
    EXPECT_EQ(carol.status, 0) << carol.out;
    const Ran pq = Zelmora("contacts add Dave age1pq1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq", "");
    EXPECT_EQ(pq.status, 1);
    EXPECT_TRUE(Has(pq.out, "no library for ML-KEM")) << pq.out;
    const std::string carolKey = ReadAll(root / "carol.pub").substr(0, ReadAll(root / "carol.pub").find('\n'));
    // The exact match also shows that the refused Dave left no entry.
    EXPECT_EQ(Zelmora("contacts list", "").out, "Bob: " + bob + "\nCarol C: " + carolKey + "\n");

    // age takes the contacts file as it is.
    const std::string contacts = (dataFolder / "contacts").string();
    // printf adds no newline, so each decryption must give exactly "secret". Both contacts open
    // the same file, each with their own key.
    ASSERT_EQ(Shell("printf secret | age -R " + Quote(contacts) + " -o ../both.age").status, 0);
    EXPECT_EQ(Shell("age -d -i ../bob.txt ../both.age").out, "secret");
    EXPECT_EQ(Shell("age -d -i ../carol ../both.age").out, "secret");

    EXPECT_EQ(Zelmora("contacts remove Bob", "").out, "The contact 'Bob' was removed.\n");
    // Removing a name that is no longer there is a failure, and it must leave Carol's entry as it
    // was.
    EXPECT_EQ(Zelmora("contacts remove Bob", "").status, 1);
    EXPECT_EQ(Zelmora("contacts list", "").out, "Carol C: " + carolKey + "\n");
}

} // namespace
} // namespace zel::test
