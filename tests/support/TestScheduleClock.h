#pragma once
// A schedule clock that tests move: it stands still until Set or Advance, and each move wakes
// every timing thread that waits on it.
//
//     auto clock = std::make_shared<TestScheduleClock>(MakeScheduleTime(2024, 5, 14, 10, 30));
//     TJvScheduledEvents sch{nullptr, clock};
//     clock->Advance(std::chrono::hours{4});

#include "platform/jvcl/JvScheduledEvents.h"

#include <functional>
#include <map>
#include <mutex>
#include <vector>

class TestScheduleClock final : public TScheduleClock {
public:
    explicit TestScheduleClock(TScheduleTime start) : now_(start) {}

    TScheduleTime Now() const override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void Set(TScheduleTime time)
    {
        std::vector<std::function<void()>> wakers;
        {
            std::lock_guard lock(mutex_);
            now_ = time;
            for (const auto& [token, waker] : wakers_)
                wakers.push_back(waker);
        }
        // Called unlocked: a waker takes its timing thread's lock, and that thread reads Now().
        for (const auto& waker : wakers)
            waker();
    }

    void Advance(std::chrono::milliseconds step) { Set(Now() + step); }

    int Subscribe(std::function<void()> waker) override
    {
        std::lock_guard lock(mutex_);
        wakers_[++lastToken_] = std::move(waker);
        return lastToken_;
    }

    void Unsubscribe(int token) override
    {
        std::lock_guard lock(mutex_);
        wakers_.erase(token);
    }

private:
    mutable std::mutex mutex_;
    TScheduleTime now_;
    std::map<int, std::function<void()>> wakers_;
    int lastToken_ = 0;
};
