// libFuzzer target over the table editor's back end: the first line lists the columns
// ("name:text, qty:tonnage, total:currency = [qty] * 2"), every later line a row of cells
// separated by tabs. Every input must end in a table or a list of problems, within budgets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/functions/schema_spec.h"
#include "engine/limits.h"
#include "engine/workbench/editor_table.h"

namespace {

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        out.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // 10 MB held at once, 64 MiB of text and well under the time limit of work per input.
    sumra::set_call_limits(sumra::CallLimits{10'000'000, std::uint64_t{64} << 20, 2'000'000});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sumra;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines = split(text, '\n');
    auto schema = parse_schema_spec(lines[0]);
    if (!schema.ok()) return 0;
    TableEditorState state;
    state.schema = std::move(*schema);
    for (std::size_t i = 1; i < lines.size(); ++i) state.rows.push_back(split(lines[i], '\t'));
    Validated<Table> built = table_from_editor_state(state);
    if (built && built->columns.size() != state.schema.size()) __builtin_trap();
    if (!built && built.problems().empty()) __builtin_trap();
    return 0;
}
