#pragma once

#include <functional>

// Marks a wait that processes the calling thread's events while it lasts:
// whatever those events start runs nested inside it, on top of the code that
// waits. Every such wait carries one, so that the user's commands can be held
// until no wait is open (CommandGate).
class NestedWait
{
public:
    NestedWait();
    ~NestedWait();
    NestedWait(const NestedWait&) = delete;
    NestedWait& operator=(const NestedWait&) = delete;

    // The waits open on the calling thread.
    static int depth();
    // `ended` runs on the calling thread each time that thread's outermost
    // wait has ended; one per thread, an empty one removes it.
    static void setOnOutermostEnded(std::function<void()> ended);
};
