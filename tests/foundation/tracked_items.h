// Items that count how many of them are alive, so tests can see which
// container deleted what.
#pragma once

template <class Base>
class TrackedItem : public Base {
public:
    TrackedItem(const char* name, int* live) : Base(name, nullptr), live_(live) { ++*live_; }
    ~TrackedItem() override { --*live_; }

private:
    int* live_;
};
