/*
 * Computes the numbers and texts of a progress view from the bytes done, the total and the time
 * elapsed. ProgressClock::Figures brings the helpers together and leaves a field empty while its
 * input is unknown; RateLine later joins speed and time left from those fields. The speed is the
 * average since the clock's start, not a momentary one.
 */
#include "base/Progress.h"

#include <wx/translation.h>

#include <cstdio>

namespace zel {

int PercentOf(uint64_t done, uint64_t total)
{
    if (total == 0)
        return 0;
    if (done >= total)
        return 100;
    // Divided as doubles, since done * 100 could overflow 64 bits. 999 of 1000 gives 99, so 100
    // appears only when all is done.
    return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

namespace {

std::string Scaled(double value, const char* const units[], int count)
{
    int unit = 0;
    // Stops at the last unit, however large the value. 12,345,678 bytes are divided twice and
    // print as "12.3 MB".
    while (unit + 1 < count && value >= 1000.0) {
        value /= 1000.0;
        ++unit;
    }
    char buf[32];
    if (unit == 0)
        std::snprintf(buf, sizeof buf, "%.0f %s", value, units[unit]);
    else if (value < 10.0)
        std::snprintf(buf, sizeof buf, "%.2f %s", value, units[unit]);
    else if (value < 100.0)
        std::snprintf(buf, sizeof buf, "%.1f %s", value, units[unit]);
    else
        std::snprintf(buf, sizeof buf, "%.0f %s", value, units[unit]);
    return buf;
}

} // namespace

std::string HumanBytes(uint64_t bytes)
{
    static const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB"};
    return Scaled(static_cast<double>(bytes), units, 6);
}

std::string HumanRate(double bytesPerSecond)
{
    // Below 1 kB/s a transfer is as good as stalled; say it in kB/s all the same.
    static const char* const units[] = {"kB/s", "MB/s", "GB/s", "TB/s"};
    // The units start at kB/s, hence the division first: 850,000 becomes "850 kB/s".
    return Scaled(bytesPerSecond < 0 ? 0.0 : bytesPerSecond / 1000.0, units, 4);
}

std::string ClockText(uint64_t seconds)
{
    char buf[32];
    // 3723 seconds give 1, 2 and 3, printed as "1:02:03".
    const unsigned long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", h, m, s);
    else
        std::snprintf(buf, sizeof buf, "%llu:%02llu", m, s);
    return buf;
}

wxString ProgressFigures::RateLine() const
{
    if (rate.empty())
        return wxString();
    if (timeLeft.empty())
        return wxString::FromUTF8(rate);
    // TRANSLATORS: %1$s is the speed, such as 12.5 MB/s; %2$s the time left, such as 1:05.
    return wxString::Format(_("%1$s, %2$s left"), wxString::FromUTF8(rate), wxString::FromUTF8(timeLeft));
}

ProgressFigures ProgressClock::Figures(uint64_t done, uint64_t total, Clock::time_point now) const
{
    ProgressFigures f;
    f.percent = PercentOf(done, total);
    f.complete = total > 0 && done >= total;
    if (total > 0)
        // TRANSLATORS: Progress: %1$s of %2$s bytes are done, such as "1.50 MB of 3.00 GB".
        f.amount = wxString::Format(_("%1$s of %2$s"), wxString::FromUTF8(HumanBytes(done < total ? done : total)),
                                    wxString::FromUTF8(HumanBytes(total)))
                       .utf8_str()
                       .data();
    const auto elapsed = now - m_start;
    // With done at 0 the speed would be 0 and the time left a division by zero.
    if (elapsed < kSettle || done == 0)
        return f;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double bps = static_cast<double>(done) / seconds;
    f.rate = HumanRate(bps);
    // Testing done against total first keeps the unsigned subtraction from wrapping. 30 MB of 90
    // MB after 10 s is 3 MB/s, so "0:20" is left; adding 0.5 rounds to the nearest second.
    if (total > 0)
        f.timeLeft = ClockText(done >= total ? 0 : static_cast<uint64_t>(static_cast<double>(total - done) / bps + 0.5));
    return f;
}

} // namespace zel
