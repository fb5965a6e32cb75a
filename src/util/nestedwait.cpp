#include "util/nestedwait.h"

namespace {
thread_local int t_depth = 0;
thread_local std::function<void()>* t_ended = nullptr;
} // namespace

NestedWait::NestedWait()
{
    ++t_depth;
}

NestedWait::~NestedWait()
{
    if (--t_depth == 0 && t_ended && *t_ended)
        (*t_ended)();
}

int NestedWait::depth()
{
    return t_depth;
}

void NestedWait::setOnOutermostEnded(std::function<void()> ended)
{
    // Kept for the thread's life: a wait may end while the thread ends.
    if (!t_ended)
        t_ended = new std::function<void()>();
    *t_ended = std::move(ended);
}
