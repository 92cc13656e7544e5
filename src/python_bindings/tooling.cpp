/*
 * Exposes the engine's lexer and the renderer's colour decision to Python as three fast-call
 * functions added to the module from one method table. tokens lexes the UTF-8 text of its str
 * argument, then turns each token's byte offsets into str indices with a single StrIndex that only
 * walks forward. Each function first checks its arguments with parse_arguments, returning null
 * when they are refused, and does its work inside guarded.
 */
#include "python_bindings/tooling.h"

#include <cstddef>
#include <string_view>
#include <vector>

#include "cli_style/terminal.h"
#include "engine/syntax/source_tokens.h"
#include "python_bindings/arguments.h"
#include "python_bindings/errors.h"

namespace sumra::py {

namespace pb = pybind11;

namespace {

// Turns ascending byte offsets into the UTF-8 text into indices of the str it came from (code
// points), walking the text once for a whole list of offsets given in order.
class StrIndex {
public:
    explicit StrIndex(std::string_view text) : text_(text) {}

    // Offsets must come in non-decreasing order across calls, since the walk never goes back.
    // Example: for "é=1" (bytes C3 A9 3D 31), at(2) counts the lead byte C3 but not the
    // continuation byte A9 and returns 1; a later at(3) adds '=' and returns 2.
    Py_ssize_t at(std::size_t offset) {
        // An offset past the end stops at the text's size, so the result is then the text's code
        // point count.
        for (; byte_ < offset && byte_ < text_.size(); ++byte_) {
            // Every byte but a continuation byte (10xxxxxx) starts a code point.
            if ((static_cast<unsigned char>(text_[byte_]) & 0xC0) != 0x80) ++index_;
        }
        return index_;
    }

private:
    std::string_view text_;
    // The next byte not yet counted; index_ is the number of code points before it.
    std::size_t byte_ = 0;
    Py_ssize_t index_ = 0;
};

PyObject* tokens(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* names[] = {"source"};
        PyObject* source = nullptr;
        // Minimum and maximum counts of 1 mean exactly one argument, given by position or as
        // source=.
        if (!parse_arguments("tokens", names, 1, 1, args, nargs, kwnames, &source)) {
            return nullptr;
        }
        const std::string_view text = str_argument(source, "tokens", "source");
        const std::vector<SourceToken> found = source_tokens(text);
        // One index serves the whole list, so each token's start and end must not precede the
        // previous token's end; tokens in source order give that.
        StrIndex index(text);
        // The list is sized up front and every slot is filled in the loop below.
        pb::list out(found.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            const std::string_view kind = source_token_kind_name(found[i].kind);
            const Py_ssize_t start = index.at(found[i].start);
            const Py_ssize_t end = index.at(found[i].end);
            out[i] = pb::make_tuple(pb::str(kind.data(), kind.size()), start, end);
        }
        // release() passes the list's only reference to the Python caller.
        return out.release().ptr();
    });
}

PyObject* color_enabled(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        // Counts of 0 and 0 refuse any argument at all.
        if (!parse_arguments("color_enabled", nullptr, 0, 0, args, nargs, kwnames, nullptr)) {
            return nullptr;
        }
        return pb::bool_(colour_wanted()).release().ptr();
    });
}

PyObject* color_depth(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        if (!parse_arguments("color_depth", nullptr, 0, 0, args, nargs, kwnames, nullptr)) {
            return nullptr;
        }
        // TrueColour maps to 24 bits; every other depth maps to 4.
        return pb::int_(colour_depth() == ColourDepth::TrueColour ? 24 : 4).release().ptr();
    });
}

// The "--" line in each doc lets Python derive __text_signature__; END_OF_METHODS closes the
// table.
PyMethodDef TOOLING[] = {
    fast_method(
        "tokens", &tokens,
        "tokens(source)\n--\n\n"
        "The tokens of `source` as the engine's lexer reads them, for tools that colour, "
        "complete or continue source as it is typed: a list of `(kind, start, end)` tuples in "
        "source order, where `start` and `end` index the str (`source[start:end]` is the "
        "token's text; white space between tokens is left out). Kinds: `keyword`, `name`, the "
        "literal kinds `number`, `hex`, `imaginary`, `infinity`, `currency`, `tonnage`, "
        "`percent`, `date`, `datetime`, `time`, `duration`, `container`, `string` and `char`, "
        "then `operator`, `punctuation` and `comment`. A string with `${...}` parts comes as "
        "its text parts (`string`), an `interpolation_start` for each `${`, the tokens of the "
        "expression inside and an `interpolation_end` for its `}`. Unfinished or wrong input "
        "never raises: the list then ends with `unterminated_string` (from the opening quote "
        "to the end: the text ends inside a string), `unclosed_bracket` (empty, at the end: a "
        "bracket is still open) or `invalid` (from a character that starts no token to the "
        "end, where the lexer stops)."),
    fast_method("color_enabled", &color_enabled,
                "color_enabled()\n--\n\n"
                "Whether rendered results are coloured: the renderer's own decision for this "
                "process, made once from CLICOLOR_FORCE, NO_COLOR, CLICOLOR and whether "
                "standard output is a terminal."),
    fast_method("color_depth", &color_depth,
                "color_depth()\n--\n\n"
                "The bits per colour the renderer writes when it colours: 24 when COLORTERM "
                "announces true colour (\"truecolor\" or \"24bit\"), else 4 (the 16 standard "
                "terminal colours)."),
    END_OF_METHODS,
};

}  // namespace

void register_tooling(pb::handle module) { add_functions(module, TOOLING); }

}  // namespace sumra::py
