// A compiled program: a script parsed once and run many times, each run exactly what the script
// drivers would do with the same source (stateless: the built-in functions, the variables given,
// nothing kept between runs but the parse and the record of the last successful check).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/functions/environment.h"
#include "engine/run/modules.h"
#include "engine/run/walk.h"

namespace sumra {

class Program {
public:
    // Parses `source`; a syntax error is returned as the script drivers would report it.
    static Result<std::shared_ptr<Program>> compile(std::string_view source);

    const std::string& source() const { return source_; }
    // The names the program may read from its variables, in order of first use.
    const std::vector<std::string>& variables() const { return script_.free_variables; }

    // Checks and (unless `evaluate` is false) evaluates the program against `variables`. The
    // check runs once per distinct set of variable types: a run with the types of the last
    // successful check reuses it. One thread at a time (the tree keeps the checker's
    // resolutions); a run that starts while another is under way (a callback re-entering)
    // works on a fresh parse.
    Result<Evaluated> run(const VariableMap& variables, bool evaluate,
                          const ModuleSource* modules = nullptr);

private:
    explicit Program(std::string source) : source_(std::move(source)) {}

    // The check last run over the tree, and the variable types and modules it ran against.
    struct Checked {
        TypeMap types;
        const ModuleSource* modules = nullptr;
        CheckedScript statements;
    };
    bool matches(const Checked& checked, const VariableMap& variables,
                 const ModuleSource* modules) const;

    std::string source_;
    ParsedScript script_;
    std::optional<Checked> checked_;
    bool running_ = false;
};

}  // namespace sumra
