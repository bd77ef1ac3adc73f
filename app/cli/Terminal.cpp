/*
 * Reads lines from the terminal or standard input while watching for termination signals, and
 * draws a progress line on standard error. BlockTerminationSignals has to come first: a signal
 * that is not blocked takes its usual effect instead of being read here as data. Both line readers
 * take their input through NextByte, which polls the input and a signalfd together, and return an
 * empty line value when no usable line came.
 */
#include "app/cli/Terminal.h"

#include "base/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

namespace zel::cli {
namespace {

// One set for blocking and for waiting, so that the two cannot drift apart.
sigset_t TerminationSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

enum class Next { Byte, Signal, End, Error };

// Waits for one byte of `fd` or for a termination signal on `signals`
// (when valid), whichever comes first; `signal` receives the signal.
Next NextByte(int fd, const UniqueFd& signals, char& c, int& signal)
{
    for (;;) {
        pollfd waits[2] = {{fd, POLLIN, 0}, {signals.Get(), POLLIN, 0}};
        // Without a valid signalfd the second entry is left out of the count, and only the input
        // is watched.
        const int ready = ::poll(waits, signals.Valid() ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Next::Error;
        // Looked at before the input, so a signal wins when both are ready and the byte stays
        // unread.
        if (signals.Valid() && (waits[1].revents & POLLIN)) {
            signalfd_siginfo info{};
            // Reading takes the signal off the pending list, so it is not reported a second time.
            if (::read(signals.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                signal = static_cast<int>(info.ssi_signo);
                return Next::Signal;
            }
            continue;
        }
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n < 0)
            return Next::Error;
        return n == 0 ? Next::End : Next::Byte;
    }
}

} // namespace

void BlockTerminationSignals()
{
    const sigset_t set = TerminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// A timeout of 1500 ms becomes 1 s and 500000000 ns. Both a timeout and an interrupted wait make
// sigtimedwait return -1, reported as 0.
int WaitForSignal(std::chrono::milliseconds timeout)
{
    const sigset_t set = TerminationSet();
    timespec ts;
    ts.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    ts.tv_nsec = static_cast<long>((timeout.count() % 1000) * 1000000);
    const int sig = sigtimedwait(&set, nullptr, &ts);
    return sig > 0 ? sig : 0;
}

// Opening /dev/tty fails when the process has no controlling terminal, whatever standard input is
// connected to.
bool HaveTerminal()
{
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

Prompted PromptLine(const std::string& prompt, bool echo)
{
    Prompted result;
    const UniqueFd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC));
    if (!tty.Valid())
        return result;
    // The termination signals are blocked; they arrive here as readable data,
    // so waiting for a key and for a signal is one poll.
    const sigset_t set = TerminationSet();
    const UniqueFd signals(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    termios saved{};
    const bool haveAttrs = ::tcgetattr(tty.Get(), &saved) == 0;
    // Echo is changed only when the old settings were read, since otherwise there would be nothing
    // to restore. TCSAFLUSH also discards keys typed before the prompt.
    if (haveAttrs && !echo) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty.Get(), TCSAFLUSH, &quiet);
    }
    (void)!::write(tty.Get(), prompt.data(), prompt.size());
    std::string line;
    bool ok = false;
    for (;;) {
        char c;
        const Next next = NextByte(tty.Get(), signals, c, result.signal);
        // Ctrl-D arriving as a plain byte ends the prompt without a line, like the end of input.
        if (next != Next::Byte || c == '\x04')
            break;
        if (c == '\x03') {   // a terminal without signal keys
            result.signal = SIGINT;
            break;
        }
        if (c == '\n' || c == '\r') {
            ok = true;
            break;
        }
        line += c;
    }
    // Every way out of the loop passes here, so the settings are restored after a signal or an
    // error too.
    if (haveAttrs && !echo)
        ::tcsetattr(tty.Get(), TCSAFLUSH, &saved);
    // With echo off, the Enter key moved no cursor, and a prompt cut short stands in mid-line;
    // both need a line break.
    if (!echo || !ok)
        (void)!::write(tty.Get(), "\n", 1);
    if (!ok) {
        std::fill(line.begin(), line.end(), '\0');
        return result;
    }
    result.line = std::move(line);
    return result;
}

Prompted ReadInputLine()
{
    Prompted result;
    // One byte at a time: what follows the line stays in the pipe for the
    // next call, and no buffer holds a password beyond this line.
    const sigset_t set = TerminationSet();
    const UniqueFd signals(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    std::string line;
    bool ended = false;   // by a line end, or by the end of input after some bytes
    for (;;) {
        char c;
        const Next next = NextByte(STDIN_FILENO, signals, c, result.signal);
        if (next != Next::Byte) {
            // Input ending after "abc" gives that line; input ending at once gives none. A bare
            // line end gives an empty line, which differs from no line.
            ended = next == Next::End && !line.empty();
            break;
        }
        if (c == '\n') {
            ended = true;
            break;
        }
        line += c;
    }
    if (!ended || result.signal) {
        std::fill(line.begin(), line.end(), '\0');
        return result;
    }
    // Takes off one CR only, so "abc\r\n" gives "abc".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    result.line = std::move(line);
    return result;
}

// When standard error goes to a file or pipe, nothing is drawn, which keeps control codes out of
// it.
ProgressLine::ProgressLine(std::string label)
    : m_label(std::move(label)), m_enabled(::isatty(STDERR_FILENO) == 1)
{
}

ProgressLine::~ProgressLine()
{
    Finish();
}

void ProgressLine::Update(uint64_t done, uint64_t total)
{
    if (!m_enabled)
        return;
    const ProgressFigures f = m_clock.Figures(done, total);
    const int width = 24;
    // Integer division rounds down: 50% fills 12 of 24 places, 99% fills 23, and only 100% fills
    // all. The percentage must stay within 0 to 100, or one of the two lengths turns negative.
    const int filled = f.percent * width / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '.');
    const std::string rate = f.rate.empty() ? "--" : f.rate;
    const std::string left = f.timeLeft.empty() ? "--:--" : f.timeLeft;
    // The carriage return starts over on the same line, and the closing escape sequence erases
    // what a longer earlier text left behind.
    std::fprintf(stderr, "\r%s [%s] %3d%%  %s  %s left\x1b[K", m_label.c_str(), bar.c_str(), f.percent,
                 rate.c_str(), left.c_str());
    std::fflush(stderr);
    m_drawn = true;
}

void ProgressLine::Finish()
{
    // Clearing m_drawn lets the destructor call this again after an explicit Finish without
    // erasing text printed since.
    if (m_enabled && m_drawn) {
        std::fprintf(stderr, "\r\x1b[K");
        std::fflush(stderr);
        m_drawn = false;
    }
}

} // namespace zel::cli
