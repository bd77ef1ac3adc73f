// Terminal plumbing for the command-line tool: prompts without echo,
// signal-aware waiting and a progress line.
#pragma once

#include "base/Progress.h"

#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zel::cli {

// Blocks SIGINT, SIGTERM and SIGHUP for the whole process (call before any
// thread starts); they are then taken only by WaitForSignal, PromptLine and
// ReadInputLine,
// so a job can clean up instead of dying with half its work on disk.
void BlockTerminationSignals();
// Sleeps up to `timeout`; the termination signal that arrived, or 0.
int WaitForSignal(std::chrono::milliseconds timeout);

struct Prompted {
    std::optional<std::string> line;   // nullopt: no terminal, end of input, or a signal
    int signal = 0;                    // the termination signal that ended the prompt (Ctrl-C: SIGINT)
};
// Reads one line from the controlling terminal; with `echo` false nothing
// typed is shown. A termination signal (Ctrl-C included) ends the prompt at
// once; the terminal is restored in every case.
Prompted PromptLine(const std::string& prompt, bool echo);
bool HaveTerminal();
// Reads one line from standard input (a pipe, a file, or a terminal read as
// plain input), without its line end (LF or CR LF); a last line without one
// counts. A termination signal ends the wait at once, as at a prompt.
Prompted ReadInputLine();

// One line on standard error, redrawn in place: percentage, speed, time left.
class ProgressLine {
public:
    explicit ProgressLine(std::string label);
    ~ProgressLine();
    void Update(uint64_t done, uint64_t total);
    void Finish();

private:
    std::string m_label;
    bool m_enabled;
    bool m_drawn = false;
    ProgressClock m_clock;   // from the start of the work
};

} // namespace zel::cli
