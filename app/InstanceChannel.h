// The hand-over from a second start to the running instance of the same user.
//
// A Unix stream socket in a folder only the user may enter. Each end checks
// that the other runs as the same user (SO_PEERCRED). The listener treats what
// arrives as untrusted data: bounded in size and number, absolute paths only,
// never run or opened here. Needs no display and no toolkit.
#pragma once

#include "base/Failure.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace zel {

// Bounds of one hand-over message.
constexpr size_t kMaxHandOverPaths = 64;
constexpr size_t kMaxHandOverPathBytes = 4096;   // PATH_MAX, terminator included
constexpr size_t kMaxHandOverBytes = 64 * 1024;

// "ZELMORA-OPEN/1\n", then each path followed by a zero byte.
std::string EncodeHandOver(const std::vector<std::string>& paths);
// The paths of a well-formed message; nothing for anything else.
std::optional<std::vector<std::string>> DecodeHandOver(std::string_view message);

// Where the instance of `applicationName` of this user listens:
// $XDG_RUNTIME_DIR/<name>/instance.sock, or /tmp/<name>-<uid>/instance.sock
// where the session has no runtime folder.
std::string InstanceSocketPath(const std::string& applicationName);

// The paths named on a command line. The windowed program has no options of
// its own, so arguments starting with "-" are skipped until a "--"; relative
// paths are taken from `workingFolder` (and skipped when it is empty).
std::vector<std::string> PathsFromArguments(const std::vector<std::string>& arguments,
                                            const std::string& workingFolder);
// This process's arguments after the program name, byte for byte (the
// toolkit's copies are converted by the locale and can lose file names);
// nothing when they cannot be read.
std::optional<std::vector<std::string>> OwnArguments();
// The current folder, or empty when it cannot be named.
std::string WorkingFolder();

struct HandOverResult {
    enum class Status {
        Delivered,    // the running instance took the paths
        Declined,     // it was told, but keeps no paths (it is not at the login or main window)
        NoInstance,   // nothing listens
        Failed,       // unsafe folder, another user's listener, no or bad answer
    };
    Status status = Status::NoInstance;
    Failure failure;   // for Failed and NoInstance
};

// Sends `paths` (at most kMaxHandOverPaths; more are not sent) to the
// instance listening at `socketPath`. Waits up to `patience` for a listener
// that is just starting and again for its answer.
HandOverResult HandOver(const std::string& socketPath, const std::vector<std::string>& paths,
                        std::chrono::milliseconds patience = std::chrono::milliseconds(2000));

// Listens at a socket path on a thread of its own. Every connection is
// served as its bytes arrive, each against its own deadline, so clients that
// connect and stay silent hold up no other start. The caller must hold the
// single-instance lock: a socket left at the path by an earlier run is
// replaced. Destruction stops and joins the thread and removes the socket.
class InstanceListener {
public:
    // Called on the listener's thread with the paths of each valid hand-over
    // (possibly none); answers whether the paths are kept.
    using Receiver = std::function<bool(std::vector<std::string> paths)>;

    // `clientTimeout` bounds how long one connection may take to send; one
    // that has not ended its message by then is answered as bad and closed.
    InstanceListener(std::string socketPath, Receiver receiver,
                     std::chrono::milliseconds clientTimeout = std::chrono::milliseconds(2000));
    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    bool Listening() const { return m_thread.joinable(); }
    // Why it does not listen; no failure while it does.
    const Failure& Error() const { return m_error; }

private:
    Failure Start();   // why it cannot listen
    struct Client;
    void Run();
    // Takes what has arrived; true when the client is done with (answered or dropped).
    bool Receive(Client& client);
    void Answer(int client, const std::string& message);

    std::string m_socketPath;
    Receiver m_receiver;
    std::chrono::milliseconds m_clientTimeout;
    uid_t m_uid;
    int m_listenFd = -1;
    int m_wake[2] = {-1, -1};   // written once to stop the thread
    dev_t m_socketDev = 0;
    ino_t m_socketIno = 0;
    Failure m_error;
    std::thread m_thread;
};

} // namespace zel
