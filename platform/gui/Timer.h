#pragma once
#include <functional>

namespace gui {

class Backend;

// A repeating timer on the host's thread (through the backend's event loop). Host's thread only.
class Timer {
public:
    Timer();
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    int Interval = 1000;  // milliseconds
    std::function<void(Timer*)> OnTimer;
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // Runs OnTimer now (what the backend's loop does when the interval has passed).
    void Fire();

private:
    Backend& backend_;  // the backend current when the timer was made
    bool enabled_ = false;
};

}  // namespace gui
