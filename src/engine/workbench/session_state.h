// A session's state for sending it to another process: what its inputs declared (their texts,
// declared again on the other side, evaluating nothing), its variables with `_`, its `let`/
// `let mut` flags and its last result. Nothing is run again, so a value made by an input (a
// `let d = today()`) arrives as it was made.
#pragma once

#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/run/session.h"

namespace sumra::wire {

// Fails for a variable holding a function made inside a row formula (bound to that row).
Result<std::string> session_state(const Calculator& session);
// Fails with the envelope's errors, "The state is corrupt.", or the error of declaring a
// source again (a module or built-in that changed since the state was written).
Result<Calculator> session_from_state(std::string_view state);

}  // namespace sumra::wire
