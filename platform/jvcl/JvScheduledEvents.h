#pragma once
// Scheduled events: each event recurs by days, at fixed intervals within a day, and its
// OnExecute runs on the GUI thread when its time has come.
//
//     TJvScheduledEvents sch{this};
//     TJvEventCollectionItem& ev = sch.Add("Update");
//     ev.StartDate = ScheduleTimeFromText("2007/12/13 11:54:57.000");
//     ev.Daily_EveryWeekDay = true;
//     ev.OnExecute = [this](TJvEventCollectionItem* s, bool& snooze) { schEvents0Execute(s, snooze); };
//     sch.StartAll();
//
// Run times are wall-clock local times. The next run time of an event is a pure function of
// its settings and a reference moment (NextRunTime): the moment the event is started, and after
// that the moment each run begins. A timing thread compares the clock with every started
// event's next run time and hands each due run to the GUI thread (TThread::Queue); a run whose
// time passed while nothing could run (the computer asleep, the GUI thread busy) happens once,
// as soon as it can, and nothing is made up.

#include "platform/vcl/Classes.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A local (wall-clock) date and time to the millisecond.
using TScheduleTime = std::chrono::local_time<std::chrono::milliseconds>;

// Throws EConvertError for a date that does not exist or a time out of range.
TScheduleTime MakeScheduleTime(int year, int month, int day, int hour = 0, int minute = 0,
                               int second = 0, int millisecond = 0);
// "yyyy/mm/dd hh:nn:ss.zzz" (the time, or its milliseconds, may be left out); throws
// EConvertError for any other text.
TScheduleTime ScheduleTimeFromText(std::string_view text);
// "yyyy/mm/dd hh:nn:ss.zzz".
std::string ScheduleTimeToText(TScheduleTime time);
// The computer's local time now.
TScheduleTime LocalNow();

enum TScheduledEventRecurringKind { srkDaily };
enum TScheduledEventEndType { sekNone };

struct TScheduleSettings {
    // A reference moment on an earlier day counts as one millisecond before this moment.
    TScheduleTime StartDate{};
    TScheduledEventRecurringKind RecurringType = srkDaily;
    // Only Monday to Friday are run days; otherwise every day is.
    bool Daily_EveryWeekDay = false;
    // The runs of a day: Freq_StartTime, then every Freq_Interval, up to Freq_EndTime
    // (milliseconds after midnight, both ends included).
    int Freq_StartTime = 0;
    int Freq_EndTime = 86399000;
    int Freq_Interval = 3600000;
    TScheduledEventEndType EndType = sekNone;
    // Missed runs are never made up; only false is supported.
    bool CountMissedEvents = false;
};

// The first run time strictly after the reference moment. Throws EInvalidOperation for
// settings that describe no run (an interval of zero or less, times outside the day, an end
// before the start, missed runs to be counted).
TScheduleTime NextRunTime(const TScheduleSettings& settings, TScheduleTime reference);

// Where the timing thread reads the time. A clock that moves other than by the passing of
// time (a test clock) calls every subscribed waker after each move, so that a waiting timing
// thread looks again at once.
class TScheduleClock {
public:
    virtual ~TScheduleClock() = default;
    virtual TScheduleTime Now() const = 0;
    // Returns a token for Unsubscribe. Wakers may be called from any thread.
    virtual int Subscribe(std::function<void()> waker)
    {
        (void)waker;
        return 0;
    }
    virtual void Unsubscribe(int token) { (void)token; }
};

// The computer's local clock.
std::shared_ptr<TScheduleClock> SystemScheduleClock();

class TJvEventCollectionItem;
using TScheduledEventExecute = std::function<void(TJvEventCollectionItem* Sender, bool& IsSnoozeEvent)>;

class TJvScheduledEvents;

// One event: its name, its schedule settings (change them only while it is not started) and
// its handler.
class TJvEventCollectionItem : public TObject, public TScheduleSettings {
public:
    TJvEventCollectionItem(const TJvEventCollectionItem&) = delete;
    TJvEventCollectionItem& operator=(const TJvEventCollectionItem&) = delete;

    std::string Name;
    TScheduledEventExecute OnExecute;

    bool Started() const;
    // The time of the next run; nullopt before the event is started.
    std::optional<TScheduleTime> NextFire() const;
    // True while a due run has been handed to the GUI thread and has not begun.
    bool Pending() const;
    // Runs carried out since the event was created.
    int RunCount() const { return runCount_; }

private:
    friend class TJvScheduledEvents;
    TJvEventCollectionItem(TJvScheduledEvents& owner, std::size_t index) : owner_(owner), index_(index) {}
    TJvScheduledEvents& owner_;
    std::size_t index_;
    int runCount_ = 0;
};

class TJvScheduledEvents : public TComponent {
public:
    // The clock is shared with its other users; by default the computer's local clock.
    explicit TJvScheduledEvents(TComponent* owner = nullptr,
                                std::shared_ptr<TScheduleClock> clock = SystemScheduleClock());
    // Ends the timing thread at once, however far the next run is; runs already handed to the
    // GUI thread and not yet carried out are dropped.
    ~TJvScheduledEvents() override;

    // Nothing of the schedule is stored anywhere: no storage can be attached, so this only
    // records the setting.
    bool AutoSave = false;

    TJvEventCollectionItem& Add(std::string name);
    int Count() const { return static_cast<int>(items_.size()); }
    TJvEventCollectionItem& Events(int index) { return *items_.at(static_cast<std::size_t>(index)); }
    // Nullptr when no event has that name.
    TJvEventCollectionItem* EventByName(std::string_view name);

    // Starts every event that is not started yet: its first run time is computed from the
    // clock's present moment. GUI thread. Throws EInvalidOperation for an event whose settings
    // describe no run; the events before it stay started.
    void StartAll();

    // Longest wait of the timing thread before it reads the clock again: the monotonic timer
    // that the wait rests on stands still while the computer sleeps, and the wall clock can be
    // set, so a long wait could miss its time.
    static constexpr std::chrono::milliseconds MaxWait{1000};

private:
    friend class TJvEventCollectionItem;
    struct Slot {
        bool started = false;
        bool pending = false; // handed to the GUI thread and not yet begun
        TScheduleTime next{};
    };
    // Shared with the queued runs and the clock's waker, which may outlive this object.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool woken = false;
        bool stop = false;
        std::vector<Slot> slots;
        TJvScheduledEvents* owner = nullptr; // GUI thread only; null once destroyed
    };

    void TimingLoop();
    void Run(std::size_t index);
    void Wake();

    std::shared_ptr<TScheduleClock> clock_;
    std::shared_ptr<State> state_;
    std::vector<std::unique_ptr<TJvEventCollectionItem>> items_;
    int wakerToken_ = 0;
    std::thread thread_;
};
