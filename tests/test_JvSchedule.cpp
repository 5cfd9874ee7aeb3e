// Run times of scheduled events, and the timing thread handing due runs to the GUI thread.

#include "platform/jvcl/JvScheduledEvents.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Threads.h"
#include "tests/support/TestScheduleClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono;

namespace {

// The monitor's hourly update event, Monday to Friday.
TScheduleSettings HourlyOnWeekdays()
{
    // StartDate falls on a Thursday at 11:54:57. Runs recur daily on weekdays only, with no end
    // date.
    TScheduleSettings s;
    s.StartDate = ScheduleTimeFromText("2007/12/13 11:54:57.000");
    s.RecurringType = srkDaily;
    s.Daily_EveryWeekDay = true;
    // Times of day are milliseconds after midnight: the window is 00:00:00.000 to 23:59:59.000 and
    // the interval is 3,600,000 ms, one hour.
    s.Freq_StartTime = 0;
    s.Freq_EndTime = 86399000;
    s.Freq_Interval = 3600000;
    s.EndType = sekNone;
    s.CountMissedEvents = false;
    return s;
}

TScheduleTime At(const char* text) { return ScheduleTimeFromText(text); }

// 13 May 2024 is a Monday.
TEST(ScheduleTime, CalendarOfTheTables)
{
    // floor<days> drops the time of day, and weekday is taken from the resulting day.
    EXPECT_EQ(weekday{floor<days>(At("2024/05/13 00:00:00.000"))}, Monday);
    EXPECT_EQ(weekday{floor<days>(At("2024/05/17 00:00:00.000"))}, Friday);
    EXPECT_EQ(weekday{floor<days>(At("2007/12/13 00:00:00.000"))}, Thursday);
}

TEST(ScheduleTime, TextRoundTripsAndRejectsMalformedText)
{
    EXPECT_EQ(ScheduleTimeToText(At("2007/12/13 11:54:57.000")), "2007/12/13 11:54:57.000");
    EXPECT_EQ(ScheduleTimeToText(At("2024/02/29 23:59:59.999")), "2024/02/29 23:59:59.999");
    // A date alone means midnight, and seconds without milliseconds are accepted.
    EXPECT_EQ(At("2024/05/13"), MakeScheduleTime(2024, 5, 13));
    EXPECT_EQ(At("2024/05/13 07:08:09"), MakeScheduleTime(2024, 5, 13, 7, 8, 9));
    // The rejects are empty text, 29 February in a non-leap year, month 13, hour 24, missing
    // seconds, a one-digit fraction, dash separators, trailing text and a leading space.
    for (const char* bad : {"", "2023/02/29 00:00:00.000", "2024/13/01", "2024/05/13 24:00:00", "2024/05/13 10:00",
                            "2024/05/13 10:00:00.0", "2024-05-13", "2024/05/13 10:00:00.000x", " 2024/05/13"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ScheduleTimeFromText(bad), EConvertError);
    }
}

// The four rules for the reference moment R: an R on a day before StartDate counts as one
// millisecond before StartDate; the candidate is the first whole hour after R's time of day;
// past 23:59:59 the run is 00:00 on the next Monday-to-Friday day; on a Saturday or Sunday the
// candidate moves to the following Monday.
struct RunTimeCase {
    const char* reference;
    const char* expected;
    const char* why;
};

const RunTimeCase RunTimeCases[] = {
    {"2024/05/15 10:00:00.000", "2024/05/15 11:00:00.000", "Wednesday exactly on the hour gives the next hour"},
    {"2024/05/17 23:30:00.000", "2024/05/20 00:00:00.000", "Friday 23:30 gives Monday 00:00"},
    {"2024/05/19 15:20:00.000", "2024/05/20 16:00:00.000", "Sunday 15:20 gives Monday 16:00"},
    {"2024/05/17 23:00:00.000", "2024/05/20 00:00:00.000", "a run at Friday 23:00 gives Monday 00:00"},
    {"2024/05/14 14:10:00.000", "2024/05/14 15:00:00.000", "a late run at Tuesday 14:10 gives 15:00"},
    {"2007/12/01 09:00:00.000", "2007/12/13 12:00:00.000", "a day before StartDate counts as StartDate"},
    {"1999/06/05 23:59:59.999", "2007/12/13 12:00:00.000", "years before StartDate, late in the day"},
    {"2007/12/13 08:00:00.000", "2007/12/13 09:00:00.000", "StartDate's own day is not moved to its time"},
    {"2024/05/18 10:30:00.000", "2024/05/20 11:00:00.000", "Saturday 10:30 gives Monday 11:00"},
    {"2024/05/18 23:30:00.000", "2024/05/20 00:00:00.000", "Saturday after 23:00 gives Monday 00:00"},
    {"2024/05/19 23:00:00.000", "2024/05/20 00:00:00.000", "Sunday 23:00 gives Monday 00:00"},
    {"2024/05/16 23:59:59.999", "2024/05/17 00:00:00.000", "Thursday's last millisecond gives Friday 00:00"},
    {"2024/05/13 00:00:00.000", "2024/05/13 01:00:00.000", "Monday midnight gives 01:00"},
    {"2024/05/13 22:59:59.999", "2024/05/13 23:00:00.000", "the day's last run is 23:00"},
    {"2024/05/13 10:00:00.001", "2024/05/13 11:00:00.000", "just after the hour"},
};

TEST(NextRunTime, HourlyOnWeekdaysTable)
{
    const TScheduleSettings settings = HourlyOnWeekdays();
    for (const RunTimeCase& c : RunTimeCases) {
        SCOPED_TRACE(std::string(c.why) + " (R = " + c.reference + ")");
        // Results are compared as text so a failure prints readable times.
        EXPECT_EQ(ScheduleTimeToText(NextRunTime(settings, At(c.reference))), c.expected);
    }
}

// Over a whole week at odd steps: the run is strictly later, on the hour, on a weekday; from a
// weekday it is at most an hour away except across the weekend or midnight of Friday.
TEST(NextRunTime, WeekSweepKeepsTheRulesInvariants)
{
    const TScheduleSettings settings = HourlyOnWeekdays();
    const TScheduleTime monday = At("2024/05/13 00:00:00.000");
    // A step of 7 minutes 13 ms makes about 1,440 references land on many different minutes and
    // millisecond values over the week.
    for (milliseconds offset{0}; offset < days{7}; offset += milliseconds{7 * 60 * 1000 + 13}) {
        const TScheduleTime r = monday + offset;
        const TScheduleTime next = NextRunTime(settings, r);
        SCOPED_TRACE(ScheduleTimeToText(r) + " -> " + ScheduleTimeToText(next));
        const local_days runDay = floor<days>(next);
        ASSERT_GT(next, r);
        // next minus its own midnight must be a whole number of hours.
        ASSERT_EQ((next - runDay) % hours{1}, milliseconds{0});
        const weekday wd{runDay};
        ASSERT_TRUE(wd != Saturday && wd != Sunday);
        const weekday from{floor<days>(r)};
        const bool weekendOrFridayNight =
            from == Saturday || from == Sunday || (from == Friday && next - floor<days>(r) > hours{24});
        if (!weekendOrFridayNight) {
            ASSERT_LE(next - r, hours{1});
        }
    }
}

TEST(NextRunTime, EveryDayAndOtherHoursOfTheDay)
{
    TScheduleSettings s = HourlyOnWeekdays();
    // With every day allowed, Saturday runs too, and Friday 23:30 leads to Saturday 00:00.
    s.Daily_EveryWeekDay = false;
    EXPECT_EQ(ScheduleTimeToText(NextRunTime(s, At("2024/05/18 10:30:00.000"))), "2024/05/18 11:00:00.000");
    EXPECT_EQ(ScheduleTimeToText(NextRunTime(s, At("2024/05/17 23:30:00.000"))), "2024/05/18 00:00:00.000");

    // Every 90 minutes from 08:00 to 17:00.
    s.Freq_StartTime = 8 * 3600000;
    s.Freq_EndTime = 17 * 3600000;
    s.Freq_Interval = 90 * 60000;
    // Before the window opens, the next run is the window's start.
    EXPECT_EQ(ScheduleTimeToText(NextRunTime(s, At("2024/05/14 06:00:00.000"))), "2024/05/14 08:00:00.000");
    // Slots are 08:00 plus multiples of 90 minutes, so 08:00 exactly moves on to 09:30.
    EXPECT_EQ(ScheduleTimeToText(NextRunTime(s, At("2024/05/14 08:00:00.000"))), "2024/05/14 09:30:00.000");
    // The slots are 08:00, 09:30, 11:00, 12:30, 14:00, 15:30 and 17:00, so 15:59 gives 17:00. The
    // end time is itself a slot.
    EXPECT_EQ(ScheduleTimeToText(NextRunTime(s, At("2024/05/14 15:59:00.000"))), "2024/05/14 17:00:00.000");
    // After the last slot, the next run is 08:00 the following day.
    EXPECT_EQ(ScheduleTimeToText(NextRunTime(s, At("2024/05/14 17:00:00.000"))), "2024/05/15 08:00:00.000");
}

TEST(NextRunTime, SettingsThatDescribeNoRunAreRefused)
{
    // Copies the weekday settings and applies one change, so each entry differs from a valid
    // schedule in one field only.
    const auto with = [](auto change) {
        TScheduleSettings s = HourlyOnWeekdays();
        change(s);
        return s;
    };
    // The refused settings are: a zero or negative interval, an end at 24:00, a negative start, a
    // start after the end, and counting missed events turned on.
    const TScheduleSettings bad[] = {
        with([](TScheduleSettings& s) { s.Freq_Interval = 0; }),
        with([](TScheduleSettings& s) { s.Freq_Interval = -5; }),
        with([](TScheduleSettings& s) { s.Freq_EndTime = 86400000; }),
        with([](TScheduleSettings& s) { s.Freq_StartTime = -1; }),
        with([](TScheduleSettings& s) { s.Freq_StartTime = 5000, s.Freq_EndTime = 4000; }),
        with([](TScheduleSettings& s) { s.CountMissedEvents = true; }),
    };
    for (const TScheduleSettings& s : bad)
        EXPECT_THROW(NextRunTime(s, At("2024/05/14 10:00:00.000")), EInvalidOperation);
}

TEST(LocalNow, AgreesWithTheLibraryLocalTime)
{
    // From the clock LocalNow reads: time() reads a coarse one, which may still show the second
    // before, a tick after LocalNow has seen the next.
    const std::time_t before = system_clock::to_time_t(system_clock::now());
    const TScheduleTime now = LocalNow();
    const std::time_t after = system_clock::to_time_t(system_clock::now());
    std::tm low{}, high{};
    localtime_r(&before, &low);
    localtime_r(&after, &high);
    const auto asLocal = [](const std::tm& t) {
        return local_days{year{t.tm_year + 1900} / (t.tm_mon + 1) / t.tm_mday} + hours{t.tm_hour} +
               minutes{t.tm_min} + seconds{t.tm_sec};
    };
    // LocalNow must fall between the whole second read before it and the end of the second read
    // after it.
    EXPECT_GE(now, asLocal(low));
    EXPECT_LT(now, asLocal(high) + seconds{1});
}

// ---- The timing thread ---------------------------------------------------------------------

class ScheduledEventsTest : public ::testing::Test {
protected:
    // Serves the GUI thread's queues until done() holds or the deadline passes.
    template <class Done>
    bool ServeUntil(Done done, milliseconds deadline = seconds{10})
    {
        // The deadline uses the steady clock, so moving the test's schedule clock does not shorten
        // or extend it.
        const auto end = steady_clock::now() + deadline;
        while (!done()) {
            if (steady_clock::now() > end)
                return false;
            // Runs work the timing thread has queued for the GUI thread; without this call no
            // OnExecute handler would run.
            CheckSynchronize();
            std::this_thread::sleep_for(milliseconds{2});
        }
        return true;
    }

    TJvEventCollectionItem& AddUpdate(TJvScheduledEvents& sch)
    {
        TJvEventCollectionItem& ev = sch.Add("Update");
        // Assigns only the TScheduleSettings part of the item, leaving its name and handlers as
        // Add set them.
        static_cast<TScheduleSettings&>(ev) = HourlyOnWeekdays();
        ev.OnExecute = [this](TJvEventCollectionItem* sender, bool& snooze) {
            // Records the sender, the test clock's time at the run, and whether the handler ran on
            // the GUI thread.
            runs.push_back({sender, clock->Now(), IsGuiThread()});
            (void)snooze;
        };
        return ev;
    }

    struct Run {
        TJvEventCollectionItem* sender;
        TScheduleTime at;
        bool onGuiThread;
    };
    std::vector<Run> runs;
    // The clock is shared with the scheduler, so Set moves the time its timing thread sees. It
    // starts on Tuesday at 10:30.
    std::shared_ptr<TestScheduleClock> clock = std::make_shared<TestScheduleClock>(At("2024/05/14 10:30:00.000"));
};

TEST_F(ScheduledEventsTest, StartAllComputesTheFirstRunFromTheClock)
{
    TJvScheduledEvents sch{nullptr, clock};
    TJvEventCollectionItem& ev = AddUpdate(sch);
    // Before StartAll, NextFire holds no value.
    EXPECT_FALSE(ev.NextFire());
    EXPECT_EQ(sch.EventByName("Update"), &ev);
    EXPECT_EQ(sch.EventByName("Other"), nullptr);

    sch.StartAll();
    ASSERT_TRUE(ev.Started());
    // From Tuesday 10:30, the first whole hour after is 11:00.
    EXPECT_EQ(ScheduleTimeToText(*ev.NextFire()), "2024/05/14 11:00:00.000");

    // A second StartAll leaves a started event as it is.
    clock->Set(At("2024/05/14 10:45:00.000"));
    sch.StartAll();
    EXPECT_EQ(ScheduleTimeToText(*ev.NextFire()), "2024/05/14 11:00:00.000");
}

TEST_F(ScheduledEventsTest, StartedBeforeStartDateWaitsForThatDay)
{
    clock->Set(At("2005/03/01 08:00:00.000"));
    TJvScheduledEvents sch{nullptr, clock};
    TJvEventCollectionItem& ev = AddUpdate(sch);
    sch.StartAll();
    // 2005 is before StartDate, so the first run is the first whole hour after 11:54:57 on
    // StartDate's day.
    EXPECT_EQ(ScheduleTimeToText(*ev.NextFire()), "2007/12/13 12:00:00.000");
}

TEST_F(ScheduledEventsTest, DueRunIsHandedToTheGuiThreadAndTheNextComputedThere)
{
    TJvScheduledEvents sch{nullptr, clock};
    TJvEventCollectionItem& ev = AddUpdate(sch);
    sch.StartAll();

    clock->Set(At("2024/05/14 10:59:59.999"));
    // One millisecond early, 150 ms of serving must produce no run.
    EXPECT_FALSE(ServeUntil([&] { return !runs.empty(); }, milliseconds{150})) << "ran before its time";

    clock->Set(At("2024/05/14 11:00:00.000"));
    ASSERT_TRUE(ServeUntil([&] { return !runs.empty(); }));
    EXPECT_EQ(runs[0].sender, &ev);
    EXPECT_TRUE(runs[0].onGuiThread);
    // The following run, one hour on, is computed once the handler has run.
    EXPECT_EQ(ScheduleTimeToText(*ev.NextFire()), "2024/05/14 12:00:00.000");
    EXPECT_EQ(ev.RunCount(), 1);

    clock->Set(At("2024/05/14 12:00:00.000"));
    ASSERT_TRUE(ServeUntil([&] { return runs.size() == 2; }));
    EXPECT_EQ(ScheduleTimeToText(*ev.NextFire()), "2024/05/14 13:00:00.000");
}

TEST_F(ScheduledEventsTest, RunsMissedWhileAsleepHappenOnceAndNothingIsMadeUp)
{
    TJvScheduledEvents sch{nullptr, clock};
    TJvEventCollectionItem& ev = AddUpdate(sch);
    sch.StartAll();

    // Asleep from 10:30 to 14:10: the 11:00 .. 14:00 runs are missed.
    clock->Set(At("2024/05/14 14:10:00.000"));
    ASSERT_TRUE(ServeUntil([&] { return !runs.empty(); }));
    // One run happens at the wake-up time, and the next is computed from 14:10 rather than from
    // the missed 11:00.
    EXPECT_EQ(ScheduleTimeToText(runs[0].at), "2024/05/14 14:10:00.000");
    EXPECT_EQ(ScheduleTimeToText(*ev.NextFire()), "2024/05/14 15:00:00.000");
    // Serves for 150 ms more to show that none of the missed runs are replayed.
    ServeUntil([] { return false; }, milliseconds{150});
    EXPECT_EQ(runs.size(), 1u);
}

TEST_F(ScheduledEventsTest, RunWaitingForABusyGuiThreadIsComputedFromWhenItBegins)
{
    TJvScheduledEvents sch{nullptr, clock};
    TJvEventCollectionItem& ev = AddUpdate(sch);
    sch.StartAll();

    clock->Set(At("2024/05/14 11:00:00.000"));
    // The GUI thread serves nothing meanwhile: the run waits, handed over once.
    const auto end = steady_clock::now() + seconds{10};
    // Waits without serving the GUI queue, so the due run stays handed over but not executed.
    while (!ev.Pending() && steady_clock::now() < end)
        std::this_thread::sleep_for(milliseconds{2});
    ASSERT_TRUE(ev.Pending());
    // The clock moves on while the run waits. The next run is computed from 13:30, when the
    // handler begins, giving 14:00, not 12:00.
    clock->Set(At("2024/05/14 13:30:00.000"));

    ASSERT_TRUE(ServeUntil([&] { return !runs.empty(); }));
    EXPECT_FALSE(ev.Pending());
    EXPECT_EQ(ScheduleTimeToText(*ev.NextFire()), "2024/05/14 14:00:00.000");
    ServeUntil([] { return false; }, milliseconds{150});
    EXPECT_EQ(runs.size(), 1u);
}

TEST_F(ScheduledEventsTest, FridayNightRunIsFollowedByMonday)
{
    // From Friday 22:15, the first run is 23:00.
    clock->Set(At("2024/05/17 22:15:00.000"));
    TJvScheduledEvents sch{nullptr, clock};
    TJvEventCollectionItem& ev = AddUpdate(sch);
    sch.StartAll();
    clock->Set(At("2024/05/17 23:00:00.000"));
    ASSERT_TRUE(ServeUntil([&] { return !runs.empty(); }));
    EXPECT_EQ(ScheduleTimeToText(*ev.NextFire()), "2024/05/20 00:00:00.000");

    // Sunday noon is before the Monday run, so serving must produce nothing.
    clock->Set(At("2024/05/19 12:00:00.000"));
    ServeUntil([] { return false; }, milliseconds{150});
    EXPECT_EQ(runs.size(), 1u) << "ran on a Sunday";
}

TEST_F(ScheduledEventsTest, DestroyedWithARunHandedOverDropsIt)
{
    {
        TJvScheduledEvents sch{nullptr, clock};
        TJvEventCollectionItem& ev = AddUpdate(sch);
        sch.StartAll();
        clock->Set(At("2024/05/14 11:00:00.000"));
        const auto end = steady_clock::now() + seconds{10};
        while (!ev.Pending() && steady_clock::now() < end)
            std::this_thread::sleep_for(milliseconds{2});
        ASSERT_TRUE(ev.Pending());
    }
    // Serves the queue after destruction; the dropped run must not reach the handler.
    CheckSynchronize();
    EXPECT_TRUE(runs.empty());
}

TEST_F(ScheduledEventsTest, DestructionDoesNotWaitForTheNextRun)
{
    // The computer's own clock: the next run is up to an hour away.
    auto sch = std::make_unique<TJvScheduledEvents>();
    TJvEventCollectionItem& ev = sch->Add("Update");
    static_cast<TScheduleSettings&>(ev) = HourlyOnWeekdays();
    // With every day allowed, the next run is within an hour whatever weekday the test runs on.
    ev.Daily_EveryWeekDay = false;
    sch->StartAll();
    ASSERT_GT(*ev.NextFire(), LocalNow());
    const auto before = steady_clock::now();
    // Destroying the scheduler must return within 500 ms instead of waiting until the next run.
    sch.reset();
    EXPECT_LT(steady_clock::now() - before, milliseconds{500});
}

TEST_F(ScheduledEventsTest, StartAllRefusesAnEventThatNeverRuns)
{
    TJvScheduledEvents sch{nullptr, clock};
    TJvEventCollectionItem& ev = AddUpdate(sch);
    ev.Freq_Interval = 0;
    // StartAll throws for an interval of 0, and the event stays unstarted.
    EXPECT_THROW(sch.StartAll(), EInvalidOperation);
    EXPECT_FALSE(ev.Started());
}

} // namespace
