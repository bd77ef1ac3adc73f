// The figures a progress view shows, from counters and a clock.
#include "base/Progress.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(Progress, PercentIsTruncatedCappedAndZeroWhileTheTotalIsUnknown)
{
    struct Case {
        uint64_t done, total;
        int percent;
    };
    const Case cases[] = {
        {0, 0, 0},   {5, 0, 0},          {0, 1, 0},        {1, 3, 33},   {2, 3, 66},
        {99, 100, 99}, {100, 100, 100},  {150, 100, 100},  {(1ull << 40) - 1, 1ull << 40, 99},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PercentOf(c.done, c.total), c.percent) << c.done << " of " << c.total;
}

TEST(Progress, HumanUnitsAndClock)
{
    EXPECT_EQ(HumanBytes(0), "0 B");
    EXPECT_EQ(HumanBytes(999), "999 B");
    EXPECT_EQ(HumanBytes(1000), "1.00 kB");
    EXPECT_EQ(HumanBytes(12345678), "12.3 MB");
    EXPECT_EQ(HumanBytes(345678901), "346 MB");
    EXPECT_EQ(HumanBytes(5368709120ull), "5.37 GB");
    EXPECT_EQ(HumanRate(850e3), "850 kB/s");
    EXPECT_EQ(HumanRate(38.2e6), "38.2 MB/s");
    EXPECT_EQ(HumanRate(1.05e9), "1.05 GB/s");
    EXPECT_EQ(HumanRate(12), "0 kB/s");
    EXPECT_EQ(ClockText(0), "0:00");
    EXPECT_EQ(ClockText(7), "0:07");
    EXPECT_EQ(ClockText(750), "12:30");
    EXPECT_EQ(ClockText(3723), "1:02:03");
}

TEST(Progress, FiguresFromTheClock)
{
    using namespace std::chrono;
    const ProgressClock::Clock::time_point start{};
    const ProgressClock clock(start);

    // Too early to measure a speed; the amount is known at once.
    ProgressFigures f = clock.Figures(1'000'000, 10'000'000, start + milliseconds(100));
    EXPECT_EQ(f.percent, 10);
    EXPECT_EQ(f.amount, "1.00 MB of 10.0 MB");
    EXPECT_TRUE(f.rate.empty());
    EXPECT_TRUE(f.timeLeft.empty());
    EXPECT_FALSE(f.complete);

    // 4 MB in 2 s: 2 MB/s, 6 MB left, 3 s.
    f = clock.Figures(4'000'000, 10'000'000, start + seconds(2));
    EXPECT_EQ(f.percent, 40);
    EXPECT_EQ(f.rate, "2.00 MB/s");
    EXPECT_EQ(f.timeLeft, "0:03");

    // Every byte counted: complete, nothing left, however long it took.
    f = clock.Figures(10'000'000, 10'000'000, start + seconds(5));
    EXPECT_TRUE(f.complete);
    EXPECT_EQ(f.percent, 100);
    EXPECT_EQ(f.timeLeft, "0:00");

    // Unknown total: no amount, no time left, but a speed.
    f = clock.Figures(3'000'000, 0, start + seconds(1));
    EXPECT_TRUE(f.amount.empty());
    EXPECT_TRUE(f.timeLeft.empty());
    EXPECT_EQ(f.rate, "3.00 MB/s");
    EXPECT_FALSE(f.complete);
}

} // namespace
} // namespace zel
