/*
 * Passes file paths from a newly started process to one already running for the same user, over a
 * Unix stream socket. The sending side, HandOver, encodes the paths, sends them, shuts its writing
 * half so that the end of the stream marks the end of the message, and waits for a short answer.
 * The receiving side, InstanceListener, runs one poll loop on its own thread: it gathers bytes per
 * client, decodes them at the end of the stream, calls the receiver and answers. The other public
 * functions work out the socket path and turn command-line arguments into paths.
 */
#include "app/InstanceChannel.h"

#include "base/Failure.h"
#include "base/Text.h"
#include "base/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMagic = "ZELMORA-OPEN/1\n";
// HandOver compares these two with the whole answer. It has no case for kBad, which ends up as a
// failed hand-over like any other unknown answer.
constexpr std::string_view kKept = "OK\n";
constexpr std::string_view kNotKept = "NO\n";
constexpr std::string_view kBad = "BAD\n";
// The longest answer is the four bytes of kBad, so anything over 16 bytes cannot be one of ours.
constexpr size_t kMaxAnswerBytes = 16;
// Connections still sending at one time. A new one beyond this drops the
// oldest, so a start is heard however many clients stay silent.
constexpr size_t kMaxWaitingClients = 32;

// Paths are bytes; the failure keeps every one of them.
Failure ChannelFailure(Action action, const std::string& path, int err = 0)
{
    return {action, FromNameBytes(path), err};
}

Failure ChannelFailure(Action action, const std::string& path, Reason why)
{
    return {action, FromNameBytes(path), why};
}

// The reset to -1 makes a second call do nothing. The listener depends on this: after a failed
// start the constructor closes the descriptors and the destructor calls this on them again.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Creates `folder` when asked, then checks that it is a real folder (not a
// link) of `uid` that nobody else may enter. Returns why not, or nothing.
Failure CheckPrivateFolder(const std::string& folder, uid_t uid, bool create, bool* missing = nullptr)
{
    // An existing entry is no error here, because the checks below decide whether it is fit to
    // use. Only the last folder of the path is created; its parent must exist.
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return ChannelFailure(Action::CreateChannelFolder, folder, errno);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        // Only ENOENT counts as missing. HandOver keeps waiting for a folder that is not there
        // yet, but gives up at once on one that exists and fails a check.
        if (missing)
            *missing = errno == ENOENT;
        return ChannelFailure(Action::ChannelFolder, folder, errno);
    }
    if (!S_ISDIR(st.st_mode))
        return ChannelFailure(Action::ChannelFolder, folder, Reason::NotAFolder);
    if (st.st_uid != uid)
        return ChannelFailure(Action::ChannelFolder, folder, Reason::OtherUsersFolder);
    // The mask covers all group and other bits: 0700 passes, while 0750 leaves 050 and is refused.
    if ((st.st_mode & 077) != 0)
        return ChannelFailure(Action::ChannelFolder, folder, Reason::OpenToOthers);
    return {};
}

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero. With the 108 bytes Linux gives sun_path, 107
    // characters fit and 108 are refused rather than cut to a different path.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The kernel supplies these credentials, so the peer cannot choose them in its message. Callers
// treat a missing value like a foreign user.
std::optional<uid_t> PeerUid(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

// Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. On Linux the
// send timeout also bounds a connect that waits for room in the listener's queue. A limit of zero
// would mean no timeout at all.
void SetTimeouts(int fd, std::chrono::milliseconds limit)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A stream socket may take only part of the data, so the sent part is cut off and the rest tried
// again. MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
// the process. An expired send timeout also returns false.
bool SendAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(size_t(n));
    }
    return true;
}

enum class ReadEnd { EndOfStream, TooLong, TimedOut, Error };

// Reads until the peer ends its stream, more than `limit` bytes arrived, or
// the deadline passed.
ReadEnd ReadUntilEnd(int fd, std::string& out, size_t limit, Clock::time_point deadline)
{
    char buf[4096];
    for (;;) {
        // Worked out afresh each round, so a peer that trickles single bytes cannot stretch the
        // deadline. Less than a whole millisecond left rounds down to 0 and counts as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return ReadEnd::TimedOut;
        pollfd wait = {fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(left.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return ReadEnd::Error;
        }
        if (ready == 0)
            return ReadEnd::TimedOut;
        // Readiness from poll is only a hint. Without MSG_DONTWAIT a false one could block here
        // past the deadline; with it, EAGAIN just leads back to poll.
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return ReadEnd::Error;
        }
        if (n == 0)
            return ReadEnd::EndOfStream;
        out.append(buf, size_t(n));
        if (out.size() > limit)
            return ReadEnd::TooLong;
    }
}

// The answer fits an empty socket buffer; a client that does not read it
// keeps nobody waiting.
void SendAnswer(int fd, std::string_view answer)
{
    while (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
    }
}

// The strict comparison leaves room for a terminator within kMaxHandOverPathBytes. A zero byte
// inside a path would split it in two on the wire; this matters to the encoder, since the decoder
// has already cut at the first zero.
bool IsAcceptablePath(std::string_view path)
{
    return !path.empty() && path.front() == '/' && path.size() < kMaxHandOverPathBytes
           && path.find('\0') == std::string_view::npos;
}

} // namespace

// Keeps to the limits DecodeHandOver enforces, so one unusable path is left out instead of making
// the whole message invalid. With no usable path the result is the bare header, which is still a
// valid message.
std::string EncodeHandOver(const std::vector<std::string>& paths)
{
    std::string message(kMagic);
    size_t count = 0;
    for (const std::string& path : paths) {
        // Counts only the paths taken, so skipped ones use up none of the 64 places.
        if (count == kMaxHandOverPaths)
            break;
        // What the other end would refuse is not sent; neither is what would
        // take the message over its size.
        if (!IsAcceptablePath(path) || message.size() + path.size() + 1 > kMaxHandOverBytes)
            continue;
        message += path;
        message += '\0';
        ++count;
    }
    return message;
}

// All or nothing: one bad path or a missing final zero refuses the whole message. After the
// header, "/a\0/b\0" gives two paths, "/a\0/b" gives nothing, and an empty rest gives an empty
// list.
std::optional<std::vector<std::string>> DecodeHandOver(std::string_view message)
{
    // A message shorter than the header yields a shorter piece that compares unequal, so
    // remove_prefix below never runs past the end.
    if (message.size() > kMaxHandOverBytes || message.substr(0, kMagic.size()) != kMagic)
        return std::nullopt;
    message.remove_prefix(kMagic.size());
    std::vector<std::string> paths;
    while (!message.empty()) {
        const size_t end = message.find('\0');
        if (end == std::string_view::npos || paths.size() == kMaxHandOverPaths)
            return std::nullopt;
        const std::string_view path = message.substr(0, end);
        if (!IsAcceptablePath(path))
            return std::nullopt;
        paths.emplace_back(path);
        message.remove_prefix(end + 1);
    }
    return paths;
}

// Both ends must get the same result for the same name, or they never meet. The fallback uses the
// effective user id, the same one the folder check compares with the owner.
std::string InstanceSocketPath(const std::string& applicationName)
{
    // The runtime folder is the session's private place for sockets; a
    // relative value is invalid and ignored.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/" + applicationName + "/instance.sock";
    return "/tmp/" + applicationName + "-" + std::to_string(::geteuid()) + "/instance.sock";
}

// With the working folder /home/u, the arguments -v, a/../b/, -- and -x give /home/u/b and
// /home/u/-x. Only the first "--" ends the options; a later one is taken as a file name.
std::vector<std::string> PathsFromArguments(const std::vector<std::string>& arguments,
                                            const std::string& workingFolder)
{
    std::vector<std::string> paths;
    bool options = true;
    for (const std::string& argument : arguments) {
        if (options && argument == "--") {
            options = false;
            continue;
        }
        if (argument.empty() || (options && argument.front() == '-'))
            continue;
        fs::path path(argument);
        if (path.is_relative()) {
            if (workingFolder.empty())
                continue;
            path = fs::path(workingFolder) / path;
        }
        // Works on the text alone: the file need not exist, and links are not resolved, so
        // "link/.." becomes the folder that holds the link.
        std::string normal = path.lexically_normal().native();
        // A trailing separator would hide a folder's name.
        while (normal.size() > 1 && normal.back() == '/')
            normal.pop_back();
        paths.push_back(std::move(normal));
    }
    return paths;
}

std::optional<std::vector<std::string>> OwnArguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        // A last argument without its zero byte still counts. Empty arguments between two zeros
        // are kept as empty strings.
        if (end == std::string::npos)
            end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    // Erasing the first element of an empty vector would be undefined, so this check must come
    // before it.
    if (arguments.empty())
        return std::nullopt;
    arguments.erase(arguments.begin());   // the program
    return arguments;
}

// The error_code form reports a folder that cannot be named as an error instead of throwing.
// PathsFromArguments then skips relative paths.
std::string WorkingFolder()
{
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    return ec ? std::string() : here.native();
}

HandOverResult HandOver(const std::string& socketPath, const std::vector<std::string>& paths,
                        std::chrono::milliseconds patience)
{
    using Status = HandOverResult::Status;
    sockaddr_un address{};
    if (!FillAddress(socketPath, address))
        return {Status::Failed, ChannelFailure(Action::SocketPathTooLong, socketPath)};
    const std::string folder = fs::path(socketPath).parent_path().native();
    const uid_t uid = ::geteuid();

    // A listener that is just starting gets a moment to appear.
    const auto connectBy = Clock::now() + patience;
    int connected = -1;
    for (;;) {
        // A missing folder and a socket that does not answer yet are handled alike: both lead to
        // another try until connectBy. The folder is checked again each round because a starting
        // listener may create it meanwhile.
        bool missing = false;
        Failure unsafe = CheckPrivateFolder(folder, uid, false, &missing);
        int err = 0;
        if (!unsafe) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return {Status::Failed, ChannelFailure(Action::OpenSocket, socketPath, errno)};
            SetTimeouts(fd, patience);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                connected = fd;
                break;
            }
            err = errno;
            ::close(fd);
            // These errors can pass while a listener starts: no socket file yet, nobody listening
            // on it, a full queue or an interruption. Others end the attempt at once.
            if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN && err != EINTR)
                return {Status::Failed, ChannelFailure(Action::ReachInstance, socketPath, err)};
        } else if (!missing) {
            return {Status::Failed, std::move(unsafe)};
        }
        // Tested after the attempt, so even a patience of zero tries once.
        if (Clock::now() >= connectBy)
            return {Status::NoInstance, ChannelFailure(Action::NoInstance, socketPath)};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const UniqueFd fd(connected);

    // Someone else's socket in our folder gets nothing.
    const std::optional<uid_t> peer = PeerUid(fd.Get());
    if (!peer || *peer != uid)
        return {Status::Failed, ChannelFailure(Action::ListenerOfAnotherUser, socketPath)};

    // Shutting the writing half is what tells the listener that the message is complete; without
    // it the listener would wait until its deadline and answer kBad. The reading half stays open
    // for the answer.
    if (!SendAll(fd.Get(), EncodeHandOver(paths)) || ::shutdown(fd.Get(), SHUT_WR) != 0)
        return {Status::Failed, ChannelFailure(Action::SendHandOver, socketPath, errno)};
    std::string answer;
    const ReadEnd end = ReadUntilEnd(fd.Get(), answer, kMaxAnswerBytes, Clock::now() + patience);
    // The answer counts only once the listener has closed the connection after it. A partial, late
    // or empty answer falls through to Failed.
    if (end == ReadEnd::EndOfStream && answer == kKept)
        return {Status::Delivered, {}};
    if (end == ReadEnd::EndOfStream && answer == kNotKept)
        return {Status::Declined, {}};
    return {Status::Failed, ChannelFailure(Action::HandOverAnswer, socketPath)};
}

InstanceListener::InstanceListener(std::string socketPath, Receiver receiver, std::chrono::milliseconds clientTimeout)
    : m_socketPath(std::move(socketPath)), m_receiver(std::move(receiver)), m_clientTimeout(clientTimeout),
      m_uid(::geteuid())
{
    // Starting the thread is the last step of Start, so when it returns a failure no thread is
    // using the descriptors closed below.
    m_error = Start();
    if (m_error) {
        CloseFd(m_listenFd);
        CloseFd(m_wake[0]);
        CloseFd(m_wake[1]);
    }
}

Failure InstanceListener::Start()
{
    sockaddr_un address{};
    if (!FillAddress(m_socketPath, address))
        return ChannelFailure(Action::SocketPathTooLong, m_socketPath);
    if (Failure unsafe = CheckPrivateFolder(fs::path(m_socketPath).parent_path().native(), m_uid, true))
        return unsafe;

    // Only the holder of the instance lock gets here, so a socket at the path
    // is left over from a run that ended without removing it.
    struct stat st {};
    // Only a socket is removed; a plain file or folder at this path is kept and reported. Without
    // the removal, bind would fail because the name is taken.
    if (::lstat(m_socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return ChannelFailure(Action::ReplaceSocket, m_socketPath, Reason::NotASocket);
        if (::unlink(m_socketPath.c_str()) != 0)
            return ChannelFailure(Action::ReplaceSocket, m_socketPath, errno);
    }

    // Non-blocking, so that the accept loop in Run ends when the queue is empty instead of
    // blocking the other clients.
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0)
        return ChannelFailure(Action::OpenSocket, m_socketPath, errno);
    if (::bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return ChannelFailure(Action::Listen, m_socketPath, errno);
    // Device and inode identify the file just bound, so the destructor can tell it from another
    // socket later put at the same path.
    if (::lstat(m_socketPath.c_str(), &st) == 0) {
        m_socketDev = st.st_dev;
        m_socketIno = st.st_ino;
    }
    if (::listen(m_listenFd, 8) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int err = errno;
        ::unlink(m_socketPath.c_str());
        return ChannelFailure(Action::Listen, m_socketPath, err);
    }
    m_thread = std::thread(&InstanceListener::Run, this);
    return {};
}

// The thread is joined before the descriptors it polls are closed, as their numbers could
// otherwise be reused under it. A receiver call in progress is waited for, so the receiver must
// not itself wait for the thread destroying this object.
InstanceListener::~InstanceListener()
{
    if (m_thread.joinable()) {
        const char stop = 1;
        while (::write(m_wake[1], &stop, 1) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }
    // Only our own socket: never one that replaced it.
    struct stat st {};
    if (m_listenFd >= 0 && m_socketIno != 0 && ::lstat(m_socketPath.c_str(), &st) == 0
        && st.st_dev == m_socketDev && st.st_ino == m_socketIno)
        ::unlink(m_socketPath.c_str());
    CloseFd(m_listenFd);
    CloseFd(m_wake[0]);
    CloseFd(m_wake[1]);
}

// The deadline is set once on accepting and not extended by arriving bytes. Erasing a client
// closes its connection.
struct InstanceListener::Client {
    UniqueFd fd;
    std::string message;
    Clock::time_point deadline;
};

// The poll list is rebuilt each round: entry 0 is the wake pipe, entry 1 the listening socket, and
// client i sits at i + 2. Finished clients are removed first, then overdue ones, and new ones are
// added last, since they have no entry in this round's list.
void InstanceListener::Run()
{
    std::vector<Client> clients;   // oldest first
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({m_wake[0], POLLIN, 0});
        fds.push_back({m_listenFd, POLLIN, 0});
        for (const Client& c : clients)
            fds.push_back({c.fd.Get(), POLLIN, 0});
        int timeout = -1;
        if (!clients.empty()) {
            // All share one limit, so the oldest is the first due.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(clients.front().deadline - Clock::now()).count();
            // Rounding up makes 0.4 ms wait 1 ms; rounding down would give 0 and spin until the
            // deadline. An overdue client gives 0, and the upper bound keeps the value within an
            // int.
            timeout = int(std::clamp<long long>(left, 0, 60 * 60 * 1000));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents != 0)
            return;

        // Backwards, so that removing one keeps the places of the others.
        for (size_t i = clients.size(); i-- > 0;)
            if (fds[i + 2].revents != 0 && Receive(clients[i]))
                clients.erase(clients.begin() + std::ptrdiff_t(i));

        // Checked after reading, so a client whose message was completed in this round gets its
        // real answer even if its deadline has just passed.
        const auto now = Clock::now();
        while (!clients.empty() && clients.front().deadline <= now) {
            SendAnswer(clients.front().fd.Get(), kBad);
            clients.erase(clients.begin());
        }

        if (fds[1].revents & POLLIN) {
            // What is waiting now, but no more than a round's worth, so the
            // clients already here are not starved by a flood.
            for (size_t taken = 0; taken < kMaxWaitingClients; ++taken) {
                UniqueFd fd(::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (!fd.Valid())
                    break;
                // Another user's process gets no answer at all.
                const std::optional<uid_t> peer = PeerUid(fd.Get());
                if (!peer || *peer != m_uid)
                    continue;
                if (clients.size() == kMaxWaitingClients) {
                    SendAnswer(clients.front().fd.Get(), kBad);
                    clients.erase(clients.begin());
                }
                // Appending with the same timeout keeps the deadlines in order, which is why
                // looking at the front alone is enough above.
                clients.push_back({std::move(fd), std::string(), Clock::now() + m_clientTimeout});
            }
        }
    }
}

// Reads until nothing is left for now, which returns false and keeps the client, or until it is
// finished. A peer that closes without sending leaves an empty message, which is answered as bad.
bool InstanceListener::Receive(Client& client)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(client.fd.Get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno != EAGAIN && errno != EWOULDBLOCK;   // a broken connection is dropped
        }
        if (n == 0) {
            Answer(client.fd.Get(), client.message);
            return true;
        }
        client.message.append(buf, size_t(n));
        // Checked after each piece, so memory per client can pass the limit by at most one buffer.
        if (client.message.size() > kMaxHandOverBytes) {
            SendAnswer(client.fd.Get(), kBad);
            return true;
        }
    }
}

// A valid message without paths still reaches the receiver, so a start without files is noticed
// too. The receiver runs on the listener's thread, so other clients wait while it works.
void InstanceListener::Answer(int client, const std::string& message)
{
    std::optional<std::vector<std::string>> paths = DecodeHandOver(message);
    if (!paths) {
        SendAnswer(client, kBad);
        return;
    }
    bool kept = false;
    // An exception leaving the thread's function would end the whole process.
    try {
        kept = m_receiver(std::move(*paths));
    } catch (...) {
        kept = false;   // the listener outlives a receiver's failure
    }
    SendAnswer(client, kept ? kKept : kNotKept);
}

} // namespace zel
