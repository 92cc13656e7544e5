// A compiled program: a script parsed once and run many times, each run exactly what the script
// drivers would do with the same source (stateless: the built-in functions, the variables given,
// nothing kept between runs but the parse and the bound form of the last successful check).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/functions/environment.h"
#include "engine/run/modules.h"
#include "engine/run/walk.h"

namespace sumra {

// The tree of a script bound by a successful walk against one set of variable types and one
// module source, with the walk's records. Never written once made.
struct BoundScript {
    TypeMap types;
    // The same types in the order of the program's free variables, when the variables bound
    // were exactly those: a run given its values in that order matches against these.
    std::optional<std::vector<Type>> slot_types;
    const ModuleSource* modules = nullptr;
    ParsedScript script;
    CheckedScript checked;

    // Set when the script is one expression of literals and operators alone, whose value can
    // never change: the first evaluation of it that ends holding no memory is remembered with
    // the steps it counted, and later runs count those steps and give that value.
    bool constant = false;
    struct Folded {
        Value value;
        std::uint64_t steps = 0;
    };
    mutable std::atomic<const Folded*> folded{nullptr};

    BoundScript() = default;
    BoundScript(const BoundScript&) = delete;
    BoundScript& operator=(const BoundScript&) = delete;
    ~BoundScript() { delete folded.load(); }
};

// Immutable once compiled. One program may be shared between threads: a run reads a checked
// (bound) form for its variable types, which is never changed; a run with other variable types
// checks a copy of its own and, once that walk has succeeded, keeps it for later runs. A run
// may also start while another is under way on the same thread (a callback re-entering).
class Program {
public:
    // Parses `source`; a syntax error is returned as the script drivers would report it.
    static Result<std::shared_ptr<const Program>> compile(std::string_view source);

    const std::string& source() const { return source_; }
    // The names the program may read from its variables, in order of first use.
    const std::vector<std::string>& variables() const { return free_variables_; }
    // The names read from outside, sorted (as Evaluated::used_variables reports them).
    const SharedNames& used_variables() const { return used_variables_; }

    // Checks (unless a bound form for these variable types exists) and, unless `evaluate` is
    // false, evaluates the program against `variables`.
    Result<Evaluated> run(const VariableMap& variables, bool evaluate,
                          const ModuleSource* modules = nullptr) const;
    // The value alone of evaluating the program, without the rest of the record run() makes.
    Result<Value> value(const VariableMap& variables) const;
    // The same with the variables given by slot: `slots[i]` is the value of variables()[i], and
    // every free variable has one. Builds no map when the program is one expression already
    // bound for these types.
    Result<Value> value(std::span<const Value> slots) const;

    // For a program of literals and operators alone, once a run given no variables has
    // evaluated it: its value and the steps that took (which a run still counts). Null else.
    const BoundScript::Folded* constant() const;

    // A tree of the program that no one else holds, for a caller to bind (a session binding an
    // input): the parse made by `compile` the first time, a new parse of the source after.
    Result<ParsedScript> fresh_tree() const;

private:
    // Only `compile` makes a program; the key lets it do so through make_shared, which puts the
    // program and its count in one allocation.
    struct Key {
        explicit Key() = default;
    };

public:
    Program(Key, std::string source) : source_(std::move(source)) {}
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

private:
    // Keeps a tree whose binding failed, still the run's own, for the next binding to take.
    void keep_spare(ParsedScript&& tree) const;
    // Binds a fresh form whose script is one expression, and runs it.
    Result<Evaluated> bind_expression(std::unique_ptr<BoundScript> fresh,
                                      const VariableMap& variables, bool evaluate) const;
    // Keeps `bound` as one of the program's forms when a slot is free; false when none is.
    bool publish(const BoundScript* bound) const;

    // The first bound form that `fits`, or null.
    template <class Fits>
    const BoundScript* first_form(Fits fits) const;
    // The bound form for these variables' types, or null.
    const BoundScript* bound_for(const VariableMap& variables, const ModuleSource* modules) const;
    bool matches(const BoundScript& bound, const VariableMap& variables,
                 const ModuleSource* modules) const;

    std::string source_;
    std::vector<std::string> free_variables_;
    SharedNames used_variables_;

    // Bound forms for up to BOUND_FORMS sets of variable types, published once each and kept
    // while the program lives, so a run finds its form without a lock or a reference count.
    // Runs against yet other types bind a copy of their own that they do not keep.
    static constexpr std::size_t BOUND_FORMS = 4;
    mutable std::array<std::atomic<const BoundScript*>, BOUND_FORMS> bound_{};

    // A tree not yet bound, or left over from a walk that failed: the next binding takes it.
    // Whoever moves `spare_state_` to SPARE_BUSY has `spare_` to itself until it moves it on:
    // taking or keeping the tree is one exchange, and a taker or keeper that finds it busy
    // parses anew or drops its tree, as one finding no tree would.
    enum : std::uint8_t { SPARE_NONE, SPARE_BUSY, SPARE_READY };
    mutable std::atomic<std::uint8_t> spare_state_{SPARE_NONE};
    mutable std::optional<ParsedScript> spare_;
};

// The engine's one cache of parsed and bound sources, by source text, the least recently used
// dropped first: the module functions and every session find their programs here. A cache only:
// nothing observable depends on it. Safe to use from several threads.
namespace program_cache {

// The program for `source`, compiled and remembered when it is not yet known (or the cache is
// off).
Result<std::shared_ptr<const Program>> get(std::string_view source);

struct Status {
    bool enabled = true;
    std::size_t entries = 0;
    std::size_t bytes = 0;  // of the sources held
};
Status status();
// Turns the cache on or off, emptying it. It starts on unless SUMRA_PROGRAM_CACHE is "0".
void enable(bool enabled);

}  // namespace program_cache

}  // namespace sumra
