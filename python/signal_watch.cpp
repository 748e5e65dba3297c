// SPDX-License-Identifier: Apache-2.0
#include "signal_watch.h"

#include <pybind11/pybind11.h>

namespace loan_balance_python {
namespace {

namespace py = pybind11;

bool on_main_thread() {
    const py::object threading = py::module_::import("threading");
    return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

}  // namespace

// Whether this is the main thread is settled once, while the GIL is held, and the clock starts
// here, so the first look waits a full interval.
signal_watch::signal_watch() : on_main_thread_(on_main_thread()), last_look_(std::chrono::steady_clock::now()) {}

bool signal_watch::keep_going() {
    // Off the main thread the watch never looks; once a handler has raised, it keeps answering
    // false without looking again.
    if (!on_main_thread_ || raised_) return !raised_;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_look_ < signal_look_interval) return true;
    last_look_ = now;
    // The GIL is taken only for the signal check, and only once every 10 ms at most.
    const py::gil_scoped_acquire gil;
    raised_ = PyErr_CheckSignals() != 0;
    return !raised_;
}

}  // namespace loan_balance_python
