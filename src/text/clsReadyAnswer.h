#pragma once

#include "text/clsSingleVar.h"

// The answer of a call that acts, made ready before the action: the function hands the answer it
// gives once the action is done to Store before it acts (Store may throw: nothing is done then), and
// calls Acted as soon as the action is done. From then on nothing that fails later (a failed
// allocation while the answer is passed back) replaces that answer, so a done action is never
// answered as failed.
class clsReadyAnswer {
public:
    virtual void Store(const clsSingleVar& answer) = 0;
    virtual void Acted() noexcept = 0;

protected:
    ~clsReadyAnswer() = default;
};
