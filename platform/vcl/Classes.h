#pragma once
// Base classes of the component model: every window and non-visual component is a TObject,
// components know their owner, and events are callables bound by the owner.

#include <functional>
#include <string>

class TObject {
public:
    virtual ~TObject() = default;
};

// Owners hold their components as members, so the owner pointer records the relation but
// destroys nothing: member destruction already releases every component exactly once.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner = nullptr) : owner_(owner) {}
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    std::string Name;

private:
    TComponent* owner_;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
