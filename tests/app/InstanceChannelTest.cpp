// The hand-over between a second start and the running instance: the message,
// the command line, and a real listener on a real socket.
#include "app/InstanceChannel.h"
#include "base/Text.h"

#include "support/TestSupport.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zel;
using namespace zel::test;
using namespace std::chrono_literals;
using Status = HandOverResult::Status;

namespace {

// The words standard error shows for a failure.
std::string Said(const Failure& f)
{
    return ToNameBytes(f.Describe());
}

// Spelled out here rather than shared with the encoder, so a change of the greeting shows up as a
// failing test. The line end is part of it, which makes it 15 bytes.
const std::string kMagic = "ZELMORA-OPEN/1\n";

// Builds the bytes by hand and checks nothing, so it serves both as the expected form of a good
// message and as a source of bad ones. Message({"/a"}) is the 15 greeting bytes, "/a" and a zero:
// 18 bytes. With no paths the greeting stands alone.
std::string Message(const std::vector<std::string>& paths)
{
    std::string out = kMagic;
    for (const std::string& p : paths)
        out += p + '\0';
    return out;
}

// What the listener has been given, in order.
class Inbox {
public:
    explicit Inbox(bool keeps = true) : m_keeps(keeps) {}

    // The returned function keeps a pointer to this Inbox, so the Inbox has to outlive the
    // listener. The tests declare it first for that reason: locals are destroyed in reverse order.
    InstanceListener::Receiver Receiver()
    {
        return [this](std::vector<std::string> paths) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Stored before the verdict is returned, and also when the verdict is false. A
            // declined hand-over therefore still shows up in Received().
            m_received.push_back(std::move(paths));
            m_changed.notify_all();
            return m_keeps.load();
        };
    }
    std::vector<std::vector<std::string>> Received()
    {
        // A copy taken under the lock, so a test can compare it while the listener may still be
        // adding to the original.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    bool WaitFor(size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested before the first wait, so paths that came in earlier count too.
        // False means that the limit passed with fewer than `count` deliveries.
        return m_changed.wait_for(lock, limit, [&] { return m_received.size() >= count; });
    }
    void Keep(bool keeps) { m_keeps = keeps; }

private:
    // Atomic because Keep() changes it without taking the mutex while the receiver may be reading
    // it.
    std::atomic<bool> m_keeps;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::vector<std::string>> m_received;
};

// A client that skips every check HandOver makes.
class RawClient {
public:
    // `connectLimit` (when given) bounds the wait for room in the listener's
    // queue, so a listener that stopped accepting fails the test instead of
    // hanging it.
    explicit RawClient(const std::string& socketPath, std::chrono::seconds connectLimit = 0s)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The limit has to be set before connect, which on a Unix socket waits for room in the
        // queue as long as the send timeout allows. With the default of 0s the option is left
        // alone and connect may block without end.
        if (m_fd >= 0 && connectLimit.count() > 0) {
            timeval limit{};
            limit.tv_sec = static_cast<time_t>(connectLimit.count());
            ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        }
        // A refused connection is no test failure here: the descriptor is closed and set to -1, so
        // Connected() reports it and the destructor does not close it a second time.
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Connected() const { return m_fd >= 0; }

    // Sends, ends its side, and returns everything that comes back.
    std::string Exchange(const std::string& bytes)
    {
        // send may take just part of the bytes, so the loop goes on from `sent`. Ending only the
        // sending side afterwards tells the listener that the message is complete and leaves the
        // other direction open for its answer.
        size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error. Without it SIGPIPE
            // would end the whole test program when the listener hangs up early, as it may on an
            // oversized message.
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            // A failed send just ends the sending: an answer given before the whole message was
            // taken can still be read below.
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        ::shutdown(m_fd, SHUT_WR);
        return Await();
    }

    // Sends nothing; returns everything that comes back until the listener
    // closes the connection.
    std::string Await()
    {
        std::string answer;
        char buf[64];
        ssize_t n;
        // An answer may come in pieces, so reading goes on until recv gives 0 (closed) or -1
        // (error). An empty result thus means that no answer came. There is no time limit: this
        // waits as long as the listener keeps the connection open.
        while ((n = ::recv(m_fd, buf, sizeof buf, 0)) > 0)
            answer.append(buf, size_t(n));
        return answer;
    }

    // True while the listener has neither answered nor closed the connection.
    bool Unanswered()
    {
        char c;
        // Three outcomes are told apart: a waiting byte gives 1, a closed connection gives 0, and
        // an open but quiet one gives -1 with EAGAIN. Just the last counts as unanswered. A
        // waiting byte is consumed by the look.
        return ::recv(m_fd, &c, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

private:
    int m_fd = -1;
};

// A socket file that nothing listens on, as a killed instance leaves it.
void LeaveDeadSocket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind creates the socket file, and closing the descriptor does not remove it. As listen was
    // not called, a later connect to the path is refused. The folder must exist already.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

mode_t ModeOf(const fs::path& p)
{
    // lstat looks at a link itself, not at its target. The zeroed struct makes a missing file come
    // out as mode 0. The result still holds the file type bits, so callers mask it with 07777 to
    // compare permissions.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode;
}

class Channel : public ::testing::Test {
protected:
    // Has to stay the first member: the two paths below are built from it, and members are
    // initialised in the order of their declaration. The "app" folder itself is not created here,
    // so each test starts without it.
    TempDir m_dir;
    // Where a listener of "app" would live in a runtime folder.
    const std::string m_folder = (m_dir / "app").string();
    const std::string m_socket = m_folder + "/instance.sock";
};

TEST(HandOverMessage, CarriesAnyBytesOfAbsolutePaths)
{
    // Paths are plain bytes: a newline, a space and a lone \xE9, which is not valid UTF-8, must
    // all come through. The last path has 1 + (kMaxHandOverPathBytes - 2) bytes, one below the
    // limit.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"/"},
        {"/home/ann/report.txt", "/home/ann/Photos"},
        {"/tmp/with\nnewline", "/tmp/with space", "/tmp/caf\xC3\xA9", "/tmp/latin\xE9", "/tmp/-dash"},
        {"/" + std::string(kMaxHandOverPathBytes - 2, 'a')},
    };
    for (const auto& paths : cases) {
        const std::string encoded = EncodeHandOver(paths);
        // Compared with bytes built apart from the encoder; a round trip alone would also pass if
        // encoder and decoder shared the same mistake.
        EXPECT_EQ(encoded, Message(paths));
        const auto decoded = DecodeHandOver(encoded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, paths);
    }
}

TEST(HandOverMessage, SenderLeavesOutWhatTheListenerWouldRefuse)
{
    const std::string tooLong = "/" + std::string(kMaxHandOverPathBytes, 'a');
    // One bad path does not spoil the rest: the relative, the empty and the overlong one
    // (kMaxHandOverPathBytes + 1 bytes) are dropped and "/ok" still goes.
    EXPECT_EQ(EncodeHandOver({"relative.txt", "", tooLong, "/ok"}), Message({"/ok"}));

    std::vector<std::string> many;
    for (size_t i = 0; i < kMaxHandOverPaths + 5; ++i)
        many.push_back("/f" + std::to_string(i));
    const auto decodedMany = DecodeHandOver(EncodeHandOver(many));
    ASSERT_TRUE(decodedMany.has_value());
    // Of five paths too many, the surplus is cut from the end and the order is kept.
    EXPECT_EQ(*decodedMany, std::vector<std::string>(many.begin(), many.begin() + kMaxHandOverPaths));

    // Long paths that together exceed the message size: the first ones go.
    const std::vector<std::string> big(kMaxHandOverPaths, "/" + std::string(3000, 'b'));
    const std::string encoded = EncodeHandOver(big);
    EXPECT_LE(encoded.size(), kMaxHandOverBytes);
    const auto decodedBig = DecodeHandOver(encoded);
    ASSERT_TRUE(decodedBig.has_value());
    // Each path takes 1 + 3000 bytes and its zero, 3002 in all. The whole number of such entries
    // that fit behind the greeting is what must arrive, so no path is cut in half to fill the
    // message.
    EXPECT_EQ(decodedBig->size(), (kMaxHandOverBytes - kMagic.size()) / 3002);
}

TEST(HandOverMessage, ListenerRefusesAnythingMalformed)
{
    std::vector<std::string> tooMany;
    // The <= makes one path more than the limit.
    for (size_t i = 0; i <= kMaxHandOverPaths; ++i)
        tooMany.push_back("/f" + std::to_string(i));
    const struct {
        const char* what;
        // A std::string, because the cases contain zero bytes. They are appended with
        // std::string(1, '\0'), as a literal converted to a string would end at its first zero.
        std::string bytes;
    } cases[] = {
        {"nothing", ""},
        {"another greeting", "ZELMORA-OPEN/2\n/a" + std::string(1, '\0')},
        {"greeting without its line end", "ZELMORA-OPEN/1/a" + std::string(1, '\0')},
        {"unterminated path", kMagic + "/a"},
        {"relative path", Message({"a.txt"})},
        {"empty path", kMagic + std::string(1, '\0')},
        {"path too long", Message({"/" + std::string(kMaxHandOverPathBytes, 'a')})},
        {"too many paths", Message(tooMany)},
        {"too many bytes", Message({"/a"}) + std::string(kMaxHandOverBytes, 'x') + std::string(1, '\0')},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(DecodeHandOver(c.bytes).has_value()) << c.what;
}

TEST(CommandLine, PathsAreAbsoluteAndOptionsAreSkipped)
{
    // `folder` is what relative arguments are resolved against; when it is empty they are dropped.
    // Resolution works on the text: "../bob/x" from /home/ann gives /home/bob/x, and doubled
    // slashes, "." and a closing slash go. The first "--" ends the options, so a later "-x" or
    // even a second "--" is a file name.
    const struct {
        std::vector<std::string> arguments;
        std::string folder;
        std::vector<std::string> paths;
    } cases[] = {
        {{}, "/home/ann", {}},
        {{"/srv/a.qor"}, "/home/ann", {"/srv/a.qor"}},
        {{"report.txt"}, "/home/ann", {"/home/ann/report.txt"}},
        {{"./Photos/", "../bob/x", "/srv//b/./c/"}, "/home/ann", {"/home/ann/Photos", "/home/bob/x", "/srv/b/c"}},
        {{"/"}, "/home/ann", {"/"}},
        {{"--sync", "-x", "/a", "--display=:1"}, "/home/ann", {"/a"}},
        {{"-x", "--", "-x", "--", "/a"}, "/home/ann", {"/home/ann/-x", "/home/ann/--", "/a"}},
        {{"", "/a"}, "/home/ann", {"/a"}},
        {{"caf\xC3\xA9.txt", "latin\xE9"}, "/tmp", {"/tmp/caf\xC3\xA9.txt", "/tmp/latin\xE9"}},
        {{"relative", "/absolute"}, "", {"/absolute"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathsFromArguments(c.arguments, c.folder), c.paths) << ::testing::PrintToString(c.arguments);
}

TEST(CommandLine, SocketLivesInTheRuntimeFolderOrAPrivateTmpFolder)
{
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, since the pointer from getenv may no longer be valid after the setenv calls
    // below.
    const std::string previous = saved ? saved : "";
    // The user id in the name gives each user a folder of their own in the shared /tmp.
    const std::string fallback = "/tmp/Zapp-" + std::to_string(::geteuid()) + "/instance.sock";

    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(InstanceSocketPath("Zapp"), "/run/user/1000/Zapp/instance.sock");
    ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);   // invalid, ignored
    EXPECT_EQ(InstanceSocketPath("Zapp"), fallback);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(InstanceSocketPath("Zapp"), fallback);

    // If the variable was unset at the start, the unsetenv above has already restored that state.
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
}

TEST_F(Channel, DeliversPathsAndSaysWhetherTheyWereKept)
{
    Inbox inbox;
    InstanceListener listener(m_socket, inbox.Receiver());
    ASSERT_TRUE(listener.Listening()) << Said(listener.Error());
    // The test did not create the folder, so this is the mode the listener gave it: open to the
    // owner alone.
    EXPECT_EQ(ModeOf(m_folder) & 07777, 0700u);

    const std::vector<std::string> paths = {"/home/ann/caf\xC3\xA9.txt", "/home/ann/second"};
    EXPECT_EQ(HandOver(m_socket, paths).status, Status::Delivered);
    EXPECT_EQ(HandOver(m_socket, {}).status, Status::Delivered);   // a start without paths
    inbox.Keep(false);
    EXPECT_EQ(HandOver(m_socket, {"/x"}).status, Status::Declined);

    // No waiting is needed: HandOver returns after the listener's answer, and the answer depends
    // on what the receiver returned after storing the paths.
    const auto received = inbox.Received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], paths);
    EXPECT_TRUE(received[1].empty());
    EXPECT_EQ(received[2], std::vector<std::string>{"/x"});
}

TEST_F(Channel, StartsAtTheSameMomentAreAllServed)
{
    Inbox inbox;
    InstanceListener listener(m_socket, inbox.Receiver());
    ASSERT_TRUE(listener.Listening()) << Said(listener.Error());

    constexpr int kStarts = 8;
    std::vector<std::thread> starts;
    std::atomic<int> delivered{0};
    for (int i = 0; i < kStarts; ++i)
        starts.emplace_back([&, i] {
            if (HandOver(m_socket, {"/file" + std::to_string(i)}, 5000ms).status == Status::Delivered)
                ++delivered;
        });
    for (auto& t : starts)
        t.join();
    EXPECT_EQ(delivered.load(), kStarts);
    // Only the number is compared, as the threads may arrive in any order.
    EXPECT_EQ(inbox.Received().size(), size_t(kStarts));
}

TEST_F(Channel, MalformedInputIsAnsweredAsBadAndReachesNobody)
{
    Inbox inbox;
    InstanceListener listener(m_socket, inbox.Receiver(), 500ms);
    ASSERT_TRUE(listener.Listening()) << Said(listener.Error());

    // The empty case ends its side without sending a byte, so the listener sees the end of the
    // input at once. The last one is 18 bytes over kMaxHandOverBytes.
    const std::string cases[] = {
        "",
        "hello\n",
        Message({"relative"}),
        kMagic + "/unterminated",
        Message({"/a"}) + std::string(kMaxHandOverBytes, 'x'),
    };
    for (const std::string& bytes : cases) {
        // A new connection for each case, as Exchange ends the sending side for good.
        RawClient client(m_socket);
        ASSERT_TRUE(client.Connected());
        EXPECT_EQ(client.Exchange(bytes), "BAD\n") << bytes.substr(0, 40);
    }
    EXPECT_TRUE(inbox.Received().empty());
    // The listener still serves a proper start.
    EXPECT_EQ(HandOver(m_socket, {"/ok"}).status, Status::Delivered);
    EXPECT_EQ(inbox.Received().size(), 1u);
}

TEST_F(Channel, SilentClientsHoldUpNoStart)
{
    Inbox inbox;
    // Silent clients are kept far longer than any start waits for its answer.
    InstanceListener listener(m_socket, inbox.Receiver(), std::chrono::hours(1));
    ASSERT_TRUE(listener.Listening()) << Said(listener.Error());

    // Held by pointer so that a growing vector moves pointers and not clients, whose destructor
    // closes the descriptor. Declared after the listener, so the clients hang up before it is torn
    // down.
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 20; ++i) {
        silent.push_back(std::make_unique<RawClient>(m_socket, 20s));   // connects and keeps quiet
        ASSERT_TRUE(silent.back()->Connected()) << "client " << i;
    }
    const HandOverResult handed = HandOver(m_socket, {"/real"}, 20000ms);
    EXPECT_EQ(handed.status, Status::Delivered) << Said(handed.failure);
    EXPECT_EQ(inbox.Received(), std::vector<std::vector<std::string>>{{"/real"}});
    // The silent ones still wait for their own deadline.
    for (const auto& client : silent)
        EXPECT_TRUE(client->Unanswered());
}

TEST_F(Channel, AClientThatSendsNothingIsAnsweredAsBadAtItsDeadline)
{
    Inbox inbox;
    InstanceListener listener(m_socket, inbox.Receiver(), 300ms);
    ASSERT_TRUE(listener.Listening()) << Said(listener.Error());

    RawClient stalled(m_socket);   // connects and keeps quiet
    ASSERT_TRUE(stalled.Connected());
    // Handed over while the stalled client is still connected, so it must not have to wait for
    // that client's 300 ms to pass.
    EXPECT_EQ(HandOver(m_socket, {"/after"}, 5000ms).status, Status::Delivered);
    // The client has not ended its side, so the listener sees no end of input; the deadline is
    // what brings this answer.
    EXPECT_EQ(stalled.Await(), "BAD\n");   // dropped, and told why
    ASSERT_EQ(inbox.Received().size(), 1u);
    EXPECT_EQ(inbox.Received()[0], std::vector<std::string>{"/after"});
}

TEST_F(Channel, RefusesAFolderOthersMayEnterOrThatIsALink)
{
    fs::create_directories(m_dir / "private");
    // The link's target has exactly the permissions asked for, so in the link case the refusal can
    // come from the link alone.
    fs::permissions(m_dir / "private", fs::perms::owner_all, fs::perm_options::replace);
    const struct {
        const char* what;
        std::function<void()> prepare;
        Reason reason;
        const char* saidAfterFolder;
    } cases[] = {
        {"group and others may enter",
         [&] {
             fs::create_directory(m_folder);
             // Mode 0711: others may enter but not list the folder, and that is already too much.
             // `replace` sets exactly these bits whatever the umask did at creation.
             fs::permissions(m_folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                             fs::perm_options::replace);
         },
         Reason::OpenToOthers, " is open to other users"},
        {"a link to a private folder", [&] { fs::create_directory_symlink(m_dir / "private", m_folder); },
         Reason::NotAFolder, " is not a folder"},
        {"a file", [&] { WriteAll(m_folder, "x"); }, Reason::NotAFolder, " is not a folder"},
    };
    for (const auto& c : cases) {
        c.prepare();
        Inbox inbox;
        {
            InstanceListener listener(m_socket, inbox.Receiver());
            EXPECT_FALSE(listener.Listening()) << c.what;
            EXPECT_EQ(listener.Error().what, Action::ChannelFolder) << c.what;
            EXPECT_EQ(listener.Error().why, c.reason) << c.what;
        }
        // The sender checks the folder on its own and names the same reason. The status is Failed
        // and not NoInstance, so a bad folder is not mistaken for one without a running instance.
        const HandOverResult handed = HandOver(m_socket, {"/a"}, 200ms);
        EXPECT_EQ(handed.status, Status::Failed) << c.what;
        EXPECT_EQ(handed.failure.why, c.reason) << c.what;
        EXPECT_EQ(Said(handed.failure), m_folder + c.saidAfterFolder) << c.what;
        // Matters for the link: no socket may have been made in the folder it points to.
        EXPECT_FALSE(fs::exists(m_dir / "private" / "instance.sock")) << c.what;
        // Clears the path for the next case. remove_all deletes a link itself and leaves its
        // target, so "private" stays.
        fs::remove_all(m_folder);
    }
}

TEST_F(Channel, ReplacesALeftoverSocketButNothingElse)
{
    fs::create_directory(m_folder);
    fs::permissions(m_folder, fs::perms::owner_all, fs::perm_options::replace);
    LeaveDeadSocket(m_socket);
    {
        Inbox inbox;
        InstanceListener listener(m_socket, inbox.Receiver());
        ASSERT_TRUE(listener.Listening()) << Said(listener.Error());
        EXPECT_EQ(HandOver(m_socket, {"/a"}).status, Status::Delivered);
    }
    // The listener removes its socket file when it is destroyed. symlink_status does not follow
    // links, so a dangling link left at the path would be noticed as well.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_socket)));

    // An ordinary file in the socket's place, unlike the dead socket above: the listener must give
    // up and leave its content untouched.
    WriteAll(m_socket, "someone's file");
    Inbox inbox;
    InstanceListener listener(m_socket, inbox.Receiver());
    EXPECT_FALSE(listener.Listening());
    EXPECT_EQ(ReadAll(m_socket), "someone's file");
}

TEST_F(Channel, WithoutAListenerAStartFindsNoInstance)
{
    // No folder at all, then a socket that nothing listens on any more.
    EXPECT_EQ(HandOver(m_socket, {"/a"}, 200ms).status, Status::NoInstance);
    {
        Inbox inbox;
        InstanceListener listener(m_socket, inbox.Receiver());
        ASSERT_TRUE(listener.Listening()) << Said(listener.Error());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_socket)));
    EXPECT_EQ(HandOver(m_socket, {"/a"}, 200ms).status, Status::NoInstance);

    // The folder name alone has 120 characters, more than sun_path can hold. Such a path can never
    // be bound or reached, so the sender reports Failed at once in kind, not NoInstance.
    const std::string tooLong = (m_dir / std::string(120, 'd')).string() + "/instance.sock";
    Inbox inbox;
    InstanceListener listener(tooLong, inbox.Receiver());
    EXPECT_FALSE(listener.Listening());
    EXPECT_EQ(HandOver(tooLong, {"/a"}, 200ms).status, Status::Failed);
}

TEST_F(Channel, AStartWaitsForAnInstanceThatIsStillStarting)
{
    Inbox inbox;
    std::thread late([&] {
        std::this_thread::sleep_for(400ms);
        InstanceListener listener(m_socket, inbox.Receiver());
        // Keeps the listener alive until the paths are in; leaving the lambda destroys it. The
        // limit ends the thread even if nothing arrives, so the join below cannot hang.
        inbox.WaitFor(1, 60s);
    });
    // A limit far above the lateness, so that a busy machine cannot fail it.
    const HandOverResult handed = HandOver(m_socket, {"/early"}, 60s);
    // Joined before the checks, because the thread uses `inbox` by reference and a std::thread
    // destroyed unjoined ends the program.
    late.join();
    EXPECT_EQ(handed.status, Status::Delivered) << Said(handed.failure);
    EXPECT_EQ(inbox.Received().size(), 1u);
}

// Needs root to act as two users.
class AnotherUser : public Channel {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as another user";
    }
};

TEST_F(AnotherUser, CannotReachTheFolderOrGetAnAnswer)
{
    // Root's listener: "nobody" cannot enter the folder.
    {
        Inbox inbox;
        InstanceListener listener(m_socket, inbox.Receiver());
        ASSERT_TRUE(listener.Listening()) << Said(listener.Error());
        HandOverResult handed;
        {
            AsNobody nobody;
            handed = HandOver(m_socket, {"/from/nobody"}, 200ms);
        }
        EXPECT_EQ(handed.status, Status::Failed);
        {
            AsNobody nobody;
            // HandOver would stop at its own folder check. This client makes none, so it shows
            // that the folder's permissions themselves keep the other user out.
            RawClient direct(m_socket);
            EXPECT_FALSE(direct.Connected());
        }
        EXPECT_TRUE(inbox.Received().empty());
    }
    // Nobody's listener reached by root, who may enter any folder: the
    // listener checks the peer and answers nothing.
    const std::string nobodysSocket = (m_dir / "nobody-app").string() + "/instance.sock";
    Inbox inbox;
    // A pointer lets the listener be created inside the scope that acts as nobody and live on
    // after that scope ends.
    std::unique_ptr<InstanceListener> listener;
    {
        AsNobody nobody;
        listener = std::make_unique<InstanceListener>(nobodysSocket, inbox.Receiver());
    }
    ASSERT_TRUE(listener->Listening()) << Said(listener->Error());
    RawClient root(nobodysSocket);
    ASSERT_TRUE(root.Connected());
    // Nothing at all, not even "BAD\n": the message is well formed, and it is the peer that is
    // turned away.
    EXPECT_EQ(root.Exchange(Message({"/from/root"})), "");
    EXPECT_TRUE(inbox.Received().empty());
}

TEST_F(AnotherUser, ItsListenerInOurFolderGetsNothing)
{
    // Nobody's socket ends up in root's private folder: the folder passes
    // the check, the listener's identity does not.
    const std::string nobodysSocket = (m_dir / "nobody-app").string() + "/instance.sock";
    Inbox inbox;
    std::unique_ptr<InstanceListener> listener;
    {
        AsNobody nobody;
        listener = std::make_unique<InstanceListener>(nobodysSocket, inbox.Receiver());
    }
    ASSERT_TRUE(listener->Listening()) << Said(listener->Error());
    fs::create_directory(m_folder);
    fs::permissions(m_folder, fs::perms::owner_all, fs::perm_options::replace);
    // Renaming moves the file but not the socket behind it, so a connection to m_socket now
    // reaches nobody's listener.
    fs::rename(nobodysSocket, m_socket);

    const HandOverResult handed = HandOver(m_socket, {"/secret/path"}, 500ms);
    EXPECT_EQ(handed.status, Status::Failed);
    // Tells this refusal from that of a bad folder, which reports ChannelFolder on the listener's
    // side.
    EXPECT_EQ(handed.failure.what, Action::ListenerOfAnotherUser);
    EXPECT_EQ(Said(handed.failure), "the listener at " + m_socket + " runs as another user");
    EXPECT_TRUE(inbox.Received().empty());
}

} // namespace
