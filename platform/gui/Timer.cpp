#include "gui/Timer.h"

#include "gui/Backend.h"

namespace gui {

Timer::Timer() = default;

Timer::~Timer() { CurrentBackend().TimerDestroyed(*this); }

void Timer::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    CurrentBackend().TimerChanged(*this);
}

void Timer::Fire() {
    if (OnTimer) OnTimer(this);
}

}  // namespace gui
