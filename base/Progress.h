// The arithmetic of a progress view, shared by the progress dialogs and the
// command line's progress line: the percentage, the byte counts in human
// units, the speed and the time left.
#pragma once

#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace zel {

// done of total in whole percent, truncated and never above 100. An unknown
// total (0) gives 0: nothing can be said yet.
int PercentOf(uint64_t done, uint64_t total);

// 999 B, 12.3 kB, 45.6 MB, 1.23 GB (decimal units, as the desktop's file
// manager shows sizes).
std::string HumanBytes(uint64_t bytes);
// 850 kB/s, 12.3 MB/s, 1.05 GB/s.
std::string HumanRate(double bytesPerSecond);
// 0:07, 12:30, 1:02:03.
std::string ClockText(uint64_t seconds);

// What a progress view shows at one moment.
struct ProgressFigures {
    int percent = 0;
    std::string amount;     // "12.3 MB of 45.6 MB"; empty while the total is unknown
    std::string rate;       // "38.2 MB/s"; empty until there is enough to measure
    std::string timeLeft;   // "0:12"; empty when the rate or the total is unknown
    bool complete = false;  // every byte is counted (the work may still be finishing)

    // The speed and the time left as a window's line shows them ("38.2 MB/s,
    // 0:12 left"), the speed alone, or empty until there is a speed.
    wxString RateLine() const;
};

// Measures from its construction; Figures() may be called at any rate.
class ProgressClock {
public:
    using Clock = std::chrono::steady_clock;

    ProgressClock() : m_start(Clock::now()) {}
    explicit ProgressClock(Clock::time_point start) : m_start(start) {}

    ProgressFigures Figures(uint64_t done, uint64_t total) const { return Figures(done, total, Clock::now()); }
    ProgressFigures Figures(uint64_t done, uint64_t total, Clock::time_point now) const;

    // Below this the speed is noise, and no rate is given.
    static constexpr std::chrono::milliseconds kSettle{200};

private:
    Clock::time_point m_start;
};

} // namespace zel
