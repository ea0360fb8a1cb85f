#pragma once
// Background work that must not delay an interactive thread: the player's
// render-ahead rendering runs at a lower scheduling priority than its event
// loop, so that the loop's wake-ups for frame deadlines preempt it instead
// of queueing behind it for a time slice.

namespace platform {

// Lowers the calling thread's priority (its nice value rises by 10, at most
// to 19) the first time it is called on that thread; later calls do
// nothing. The change lasts for the thread's life: without privileges a
// thread cannot raise its priority again. Failures are ignored.
void lower_thread_priority();

}  // namespace platform
