/*
 * Timer reports enable changes and its own destruction to the backend captured at construction,
 * whose loop calls Fire.
 */
#include "gui/Timer.h"

#include "gui/Backend.h"

namespace gui {

Timer::Timer() : backend_(CurrentBackend()) {}

Timer::~Timer() {
    backend_.TimerDestroyed(*this);
}

void Timer::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    backend_.TimerChanged(*this);
}

void Timer::Fire() {
    if (OnTimer) OnTimer(this);
}

}  // namespace gui
