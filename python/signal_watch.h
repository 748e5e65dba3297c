// SPDX-License-Identifier: Apache-2.0
// Ctrl-C during long work: the interpreter's signal handlers, run every few
// milliseconds from work that has released the GIL.
#ifndef LOAN_BALANCE_PYTHON_SIGNAL_WATCH_H
#define LOAN_BALANCE_PYTHON_SIGNAL_WATCH_H

#include <pybind11/pybind11.h>

#include <loan_balance.h>

#include <chrono>

namespace loan_balance_python {

// How often a long computation looks for Ctrl-C: often enough to answer
// well within half a second, seldom enough to cost nothing measurable.
inline constexpr auto signal_look_interval = std::chrono::milliseconds(10);

// Made with the GIL held, by the thread that does the work. The interpreter
// runs its signal handlers on its main thread alone, so on any other the
// watch never looks, and never takes the GIL from the threads that hold it.
class signal_watch {
public:
    signal_watch();

    // True while the work may go on; false once a handler has raised, its
    // exception left set for the caller to raise once it holds the GIL.
    // Callable with or without the GIL.
    bool keep_going();
    bool raised() const { return raised_; }
    loan_balance::stop_check check() {
        return {[](void* watch) { return static_cast<signal_watch*>(watch)->keep_going(); }, this};
    }

private:
    bool on_main_thread_;
    bool raised_ = false;
    std::chrono::steady_clock::time_point last_look_;
};

}  // namespace loan_balance_python

#endif
