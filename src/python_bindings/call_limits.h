// The budgets of one call from Python into the engine, and the module functions that set them.
#pragma once

#include <pybind11/pybind11.h>

#include "engine/limits.h"

namespace sumra::py {

// Opened by every method that runs the engine, around everything it does (argument conversion
// included): it counts against the call's budgets and polls Python's signal check, so Ctrl-C
// stops a long evaluation. The engine then fails the call, and the error helpers raise the
// pending Python exception (KeyboardInterrupt) in place of the engine's error.
class InterruptibleCall : public CallScope {
public:
    InterruptibleCall();
};

// Raises the budget failure or the interrupt the running call recorded, if any: for work the
// binding does itself inside the call (converting a result, drawing it), which stops early at
// a budget but cannot return an error.
void raise_if_stopped();

// set_limits() and limits().
void register_limits(pybind11::handle module);

}  // namespace sumra::py
