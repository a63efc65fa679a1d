#pragma once
// The GLib main loop's hand-off, for the shell and the ports that answer on it: which thread runs
// the loop, work posted to it from any thread, and a call carried there and waited for.
#include <functional>
#include <utility>

#include "shell/hand_off.h"

namespace qelvory {

// The calling thread runs the main loop from now on.
void note_main_thread();
// Before a thread is noted, only the main thread can be calling.
bool on_main_thread();

// Queues fn on the default main context; safe from any thread, always runs later. What fn
// throws is logged.
void post_to_main(std::function<void()> fn);

// Runs fn on the main thread and waits for it; runs it at once when already there.
template <class T>
T on_main(std::function<T()> fn) {
    if (on_main_thread()) return fn();
    return call_and_wait<T>(post_to_main, std::move(fn));
}

}  // namespace qelvory
