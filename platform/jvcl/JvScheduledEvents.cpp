/*
 * Parses, formats and reads local wall-clock times, computes each event's next run from its
 * settings, and drives scheduled events with one background timing thread. The GUI thread fills
 * the slots through StartAll and Run, and the timing thread reads them; both work on a shared
 * State guarded by its mutex. When a slot's time has come, the timing thread marks it pending and
 * queues a call to Run on the GUI thread. Run computes the next time from the moment the run
 * begins, clears the pending flag and wakes the thread so it measures its wait again. The queued
 * calls and the clock's waker hold the State, not the component, so they stay valid after it is
 * destroyed.
 */
#include "platform/jvcl/JvScheduledEvents.h"

#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Threads.h"

#include <cstdio>
#include <ctime>

using namespace std::chrono;

namespace {

constexpr int MillisecondsPerDay = 86400000;

bool IsWeekend(local_days day)
{
    const weekday wd{day};
    return wd == Saturday || wd == Sunday;
}

local_days NextRunDay(local_days day, bool weekdaysOnly)
{
    do {
        day += days{1};
    } while (weekdaysOnly && IsWeekend(day));
    return day;
}

void CheckSettings(const TScheduleSettings& s)
{
    if (s.Freq_Interval <= 0)
        throw EInvalidOperation("Schedule interval must be above zero");
    if (s.Freq_StartTime < 0 || s.Freq_StartTime >= MillisecondsPerDay || s.Freq_EndTime < 0 ||
        s.Freq_EndTime >= MillisecondsPerDay)
        throw EInvalidOperation("Schedule times must lie within one day");
    if (s.Freq_EndTime < s.Freq_StartTime)
        throw EInvalidOperation("Schedule end time lies before its start time");
    if (s.CountMissedEvents)
        throw EInvalidOperation("Counting missed schedule runs is not supported");
}

} // namespace

TScheduleTime MakeScheduleTime(int y, int mo, int d, int h, int mi, int s, int ms)
{
    // The month and day ranges are checked first so that a negative value never reaches the
    // unsigned casts; ok() then rejects days past the month's end, such as 2023/02/31.
    if (mo < 1 || mo > 12 || d < 1 || d > 31)
        throw EConvertError("Invalid date");
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!date.ok())
        throw EConvertError("Invalid date");
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 || ms < 0 || ms > 999)
        throw EConvertError("Invalid time");
    return local_days{date} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

TScheduleTime ScheduleTimeFromText(std::string_view text)
{
    std::string_view rest = text;
    // Reads a number of minDigits to maxDigits decimal digits.
    const auto number = [&rest](std::size_t minDigits, std::size_t maxDigits, int& value) {
        std::size_t n = 0;
        value = 0;
        while (n < rest.size() && n < maxDigits && rest[n] >= '0' && rest[n] <= '9')
            value = value * 10 + (rest[n++] - '0');
        rest.remove_prefix(n);
        return n >= minDigits;
    };
    const auto separator = [&rest](char c) {
        if (rest.empty() || rest.front() != c)
            return false;
        rest.remove_prefix(1);
        return true;
    };

    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    bool ok = number(4, 4, y) && separator('/') && number(1, 2, mo) && separator('/') && number(1, 2, d);
    // "2007/12/13" stops here with the time at midnight. "2007/12/13 11:54" fails because a ':'
    // must follow the minutes, and "2007/12/13 11:54:57" passes with zero milliseconds.
    if (ok && !rest.empty()) {
        ok = separator(' ') && number(1, 2, h) && separator(':') && number(2, 2, mi) && separator(':') &&
             number(2, 2, s);
        if (ok && !rest.empty())
            ok = separator('.') && number(3, 3, ms);
    }
    if (!ok || !rest.empty())
        throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
    return MakeScheduleTime(y, mo, d, h, mi, s, ms);
}

std::string ScheduleTimeToText(TScheduleTime time)
{
    // The time of day is taken from the floored day, so it is never negative and always lies below
    // 24 hours.
    const local_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> tod{time - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d/%02u/%02u %02d:%02d:%02d.%03d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                  static_cast<int>(tod.seconds().count()), static_cast<int>(tod.subseconds().count()));
    return text;
}

TScheduleTime LocalNow()
{
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    // to_time_t truncates toward zero; the part below the second comes from the time point.
    auto fraction = duration_cast<milliseconds>(now.time_since_epoch()) % 1000;
    if (fraction.count() < 0)
        fraction += milliseconds{1000};
    return local_days{year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday} +
           hours{local.tm_hour} + minutes{local.tm_min} + std::chrono::seconds{local.tm_sec} + fraction;
}

TScheduleTime NextRunTime(const TScheduleSettings& s, TScheduleTime reference)
{
    // A settings error is thrown before any time is computed, so a started slot never holds a time
    // derived from invalid settings.
    CheckSettings(s);
    // Only the days are compared. A reference earlier on the start day itself keeps its own time.
    if (floor<days>(reference) < floor<days>(s.StartDate))
        reference = s.StartDate - milliseconds{1};

    const local_days day = floor<days>(reference);
    const milliseconds timeOfDay = reference - day;
    const milliseconds first{s.Freq_StartTime};
    const milliseconds interval{s.Freq_Interval};
    // The first run of the day strictly after the reference's time of day.
    const milliseconds candidate =
        timeOfDay < first ? first : first + ((timeOfDay - first) / interval + 1) * interval;

    // Past the day's last run, the next run day starts at its first run. With weekdays only, a
    // Friday goes to Monday.
    if (candidate > milliseconds{s.Freq_EndTime})
        return NextRunDay(day, s.Daily_EveryWeekDay) + first;
    if (s.Daily_EveryWeekDay && IsWeekend(day))
        return NextRunDay(day, true) + candidate;
    return day + candidate;
}

namespace {

class SystemClock final : public TScheduleClock {
public:
    TScheduleTime Now() const override { return LocalNow(); }
};

} // namespace

std::shared_ptr<TScheduleClock> SystemScheduleClock()
{
    // A function-local static, so all callers share one clock instance, created on first use.
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

// ---- TJvEventCollectionItem ---------------------------------------------------------------

bool TJvEventCollectionItem::Started() const
{
    // The timing thread writes slots, so every read here takes the shared mutex.
    std::lock_guard lock(owner_.state_->mutex);
    return owner_.state_->slots[index_].started;
}

bool TJvEventCollectionItem::Pending() const
{
    std::lock_guard lock(owner_.state_->mutex);
    return owner_.state_->slots[index_].pending;
}

std::optional<TScheduleTime> TJvEventCollectionItem::NextFire() const
{
    std::lock_guard lock(owner_.state_->mutex);
    const auto& slot = owner_.state_->slots[index_];
    if (!slot.started)
        return std::nullopt;
    return slot.next;
}

// ---- TJvScheduledEvents -------------------------------------------------------------------

TJvScheduledEvents::TJvScheduledEvents(TComponent* owner, std::shared_ptr<TScheduleClock> clock)
    : TComponent(owner), clock_(std::move(clock)), state_(std::make_shared<State>())
{
    if (!clock_)
        clock_ = SystemScheduleClock();
    state_->owner = this;
    // The waker captures only the shared State, so a clock that calls it after this object is gone
    // touches nothing freed.
    wakerToken_ = clock_->Subscribe([state = state_] {
        std::lock_guard lock(state->mutex);
        state->woken = true;
        state->wake.notify_all();
    });
}

TJvScheduledEvents::~TJvScheduledEvents()
{
    // The steps run in order: unsubscribe, then stop and clear the owner under the lock, then
    // join. After that, no new run can be queued, and any queued run that still executes finds a
    // null owner.
    clock_->Unsubscribe(wakerToken_);
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
        state_->owner = nullptr;
        state_->wake.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
    // Queued runs were tagged with this State's address, so this drops those still waiting on the
    // GUI thread.
    TThread::RemoveQueuedEvents(state_.get());
}

TJvEventCollectionItem& TJvScheduledEvents::Add(std::string name)
{
    {
        // The slot is added before the item so that item index i always matches slot i. This is
        // done under the lock because the timing thread may be iterating slots while emplace_back
        // reallocates.
        std::lock_guard lock(state_->mutex);
        state_->slots.emplace_back();
    }
    items_.push_back(std::unique_ptr<TJvEventCollectionItem>(new TJvEventCollectionItem(*this, items_.size())));
    items_.back()->Name = std::move(name);
    return *items_.back();
}

TJvEventCollectionItem* TJvScheduledEvents::EventByName(std::string_view name)
{
    for (auto& item : items_)
        if (item->Name == name)
            return item.get();
    return nullptr;
}

void TJvScheduledEvents::StartAll()
{
    for (auto& item : items_) {
        if (item->Started())
            continue;
        // Computed without the lock; a throw here leaves this event and the ones after it
        // unstarted.
        const TScheduleTime next = NextRunTime(*item, clock_->Now());
        std::lock_guard lock(state_->mutex);
        Slot& slot = state_->slots[item->index_];
        slot.next = next;
        slot.pending = false;
        slot.started = true;
    }
    if (!thread_.joinable())
        thread_ = std::thread([this] { TimingLoop(); });
    // Wakes a thread that may be waiting up to MaxWait, so newly started events are looked at
    // immediately.
    Wake();
}

void TJvScheduledEvents::Wake()
{
    std::lock_guard lock(state_->mutex);
    state_->woken = true;
    state_->wake.notify_all();
}

void TJvScheduledEvents::TimingLoop()
{
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    while (!state.stop) {
        // Cleared before the clock is read, so a wake that arrives during this pass ends the next
        // wait at once.
        state.woken = false;
        // Read the clock unlocked: a test clock calls the waker, which takes this lock.
        lock.unlock();
        const TScheduleTime now = clock_->Now();
        lock.lock();
        if (state.stop)
            break;

        std::vector<std::size_t> due;
        std::optional<TScheduleTime> earliest;
        for (std::size_t i = 0; i < state.slots.size(); ++i) {
            Slot& slot = state.slots[i];
            // A pending slot is skipped until Run clears it, so a late GUI thread never receives
            // the same run twice.
            if (!slot.started || slot.pending)
                continue;
            if (slot.next <= now) {
                slot.pending = true;
                due.push_back(i);
            } else if (!earliest || slot.next < *earliest) {
                earliest = slot.next;
            }
        }
        if (!due.empty()) {
            // Queued without the lock; each call checks the owner on the GUI thread, which is the
            // only thread that clears it.
            lock.unlock();
            for (std::size_t index : due)
                TThread::Queue(
                    [state = state_, index] {
                        if (state->owner)
                            state->owner->Run(index);
                    },
                    state_.get());
            lock.lock();
            // Loops straight back to collect any other slot whose time has passed and to find the
            // earliest remaining one.
            continue;
        }

        milliseconds wait = MaxWait;
        // A run 300 ms away gives a 300 ms wait; one 5 minutes away gives MaxWait, and the clock
        // is read again then.
        if (earliest && *earliest - now < wait)
            wait = *earliest - now;
        state.wake.wait_for(lock, wait, [&] { return state.stop || state.woken; });
    }
}

void TJvScheduledEvents::Run(std::size_t index)
{
    TJvEventCollectionItem& item = *items_[index];
    std::optional<TScheduleTime> next;
    try {
        // The reference is the run's own start, so runs missed while the GUI thread was busy
        // collapse into this one.
        next = NextRunTime(item, clock_->Now());
    } catch (...) {
        // Settings changed into ones that describe no run: the event stops.
        std::lock_guard lock(state_->mutex);
        state_->slots[index].started = false;
        state_->slots[index].pending = false;
        // Rethrown out of the queued call on the GUI thread.
        throw;
    }
    {
        std::lock_guard lock(state_->mutex);
        Slot& slot = state_->slots[index];
        slot.next = *next;
        slot.pending = false;
        // The timing thread may be waiting with no started slot left unpending, so it is woken to
        // include the new time.
        state_->woken = true;
        state_->wake.notify_all();
    }
    ++item.runCount_;
    bool isSnoozeEvent = false;
    if (item.OnExecute)
        item.OnExecute(&item, isSnoozeEvent);
}
