// libFuzzer target over the reading of pickled states. The input is sealed into an envelope
// with a correct checksum, so that what is fuzzed is the reading of the payload itself (a state
// that was made up, not merely damaged): the first byte picks a table, an array or a session,
// the rest is the payload. Every input must end in a value or an error, and a table that was
// read must write back to a state that reads and writes again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/limits.h"
#include "engine/workbench/session_state.h"
#include "engine/workbench/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sumra;
    if (size == 0) return 0;
    CallLimits limits = configured_call_limits();
    limits.max_bytes = 256ull << 20;
    set_call_limits(limits);
    const CallScope call;
    wire::Writer out = wire::Writer::for_state();
    out.raw(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            const std::string state = wire::seal(wire::Kind::Table, std::move(out));
            Result<Value> table = wire::table_from_state(state);
            if (!table.ok()) break;
            // Written again, read, and written once more: the same bytes.
            Result<std::string> again = wire::table_state(table.value().as_table());
            if (!again.ok()) __builtin_trap();
            Result<Value> reread = wire::table_from_state(again.value());
            if (!reread.ok()) __builtin_trap();
            Result<std::string> third = wire::table_state(reread.value().as_table());
            if (!third.ok() || third.value() != again.value()) __builtin_trap();
            break;
        }
        case 1: {
            const std::string state = wire::seal(wire::Kind::Array, std::move(out));
            (void)wire::array_from_state(state);
            break;
        }
        default: {
            const std::string state = wire::seal(wire::Kind::Session, std::move(out));
            (void)wire::session_from_state(state);
            break;
        }
    }
    return 0;
}
