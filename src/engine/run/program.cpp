#include "engine/run/program.h"

#include <cstdlib>
#include <iterator>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/check/checker.h"
#include "engine/limits.h"
#include "engine/run/evaluator.h"
#include "engine/text/bytes.h"

namespace sumra {

Result<std::shared_ptr<const Program>> Program::compile(std::string_view source) {
    TRY_ASSIGN(ParsedScript script, parse_program(source));
    auto program = std::make_shared<Program>(Key{}, std::string(source));
    program->free_variables_ = script.free_variables;
    program->used_variables_ = script.used_variables;
    program->spare_ = std::move(script);
    program->spare_state_.store(SPARE_READY, std::memory_order_release);
    return std::shared_ptr<const Program>(std::move(program));
}

Result<ParsedScript> Program::fresh_tree() const {
    std::uint8_t ready = SPARE_READY;
    if (spare_state_.compare_exchange_strong(ready, SPARE_BUSY, std::memory_order_acquire)) {
        ParsedScript tree = std::move(*spare_);
        spare_.reset();
        spare_state_.store(SPARE_NONE, std::memory_order_release);
        return tree;
    }
    return parse_program(source_);
}

void Program::keep_spare(ParsedScript&& tree) const {
    std::uint8_t none = SPARE_NONE;
    if (spare_state_.compare_exchange_strong(none, SPARE_BUSY, std::memory_order_acquire)) {
        spare_ = std::move(tree);
        spare_state_.store(SPARE_READY, std::memory_order_release);
    }
}

bool Program::matches(const BoundScript& bound, const VariableMap& variables,
                      const ModuleSource* modules) const {
    if (bound.modules != modules || bound.types.size() != variables.size()) return false;
    for (const auto& [name, value] : variables) {
        const auto it = bound.types.find(name);
        if (it == bound.types.end() || it->second != type_of(value)) return false;
    }
    return true;
}

Program::~Program() {
    for (std::atomic<const BoundScript*>& slot : bound_) delete slot.load();
}

bool Program::publish(const BoundScript* bound) const {
    for (std::atomic<const BoundScript*>& slot : bound_) {
        const BoundScript* empty = nullptr;
        if (slot.compare_exchange_strong(empty, bound, std::memory_order_acq_rel)) return true;
    }
    return false;
}

template <class Fits>
const BoundScript* Program::first_form(Fits fits) const {
    for (const std::atomic<const BoundScript*>& slot : bound_) {
        const BoundScript* form = slot.load(std::memory_order_acquire);
        if (form == nullptr) break;  // slots fill in order
        if (fits(*form)) return form;
    }
    return nullptr;
}

const BoundScript* Program::bound_for(const VariableMap& variables,
                                      const ModuleSource* modules) const {
    return first_form([&](const BoundScript& form) { return matches(form, variables, modules); });
}

namespace {

// The one expression of a script that is nothing else, or null.
const Node* lone_expression(const BoundScript& bound) {
    const std::vector<Statement>& statements = bound.script.statements;
    if (statements.size() != 1 || statements[0].kind() != StatementKind::Expression) {
        return nullptr;
    }
    return &statements[0].expression();
}

// Whether `node` is made of literals and operators alone: no name, call or cast, so its value
// is the same on every run.
bool is_constant(const Node& node) {
    switch (node.kind()) {
        case NodeKind::Literal: return true;
        case NodeKind::Unary: return is_constant(*node.as<Unary>().operand);
        case NodeKind::Binary:
            return is_constant(*node.as<Binary>().left) && is_constant(*node.as<Binary>().right);
        default: return false;
    }
}

// The lone expression of `form` evaluated as the walk would evaluate it, without the walk's
// tables. A constant expression is evaluated once: its value is kept when the evaluation
// succeeded holding no memory, and a later run counts the same steps against its budget (so a
// step budget too small for it fails as before) and gives the kept value.
// The environment is made by the caller, in place: moving its variables in here made the callee
// reload them as one wide load of halves just stored apart, which stalls.
Result<Value> evaluate_alone(const BoundScript& form, const Node& expression,
                             const Environment& env) {
    const CallScope call;
    if (!form.constant) return CallScope::settle(evaluate_node(expression, env));
    if (const BoundScript::Folded* folded = form.folded.load(std::memory_order_acquire)) {
        if (out_of_budget(folded->steps)) return budget_error();
        return folded->value;
    }
    const CallBudget& budget = call_budget;
    const std::uint64_t steps = budget.steps;
    const std::uint64_t bytes = budget.bytes;
    const std::uint64_t text_bytes = budget.text_bytes;
    Result<Value> value = CallScope::settle(evaluate_node(expression, env));
    if (value && budget.bytes == bytes && budget.text_bytes == text_bytes) {
        auto kept = std::make_unique<BoundScript::Folded>(
            BoundScript::Folded{*value, budget.steps - steps});
        const BoundScript::Folded* none = nullptr;
        if (form.folded.compare_exchange_strong(none, kept.get(), std::memory_order_acq_rel)) {
            kept.release();
        }
    }
    return value;
}

}  // namespace

const BoundScript::Folded* Program::constant() const {
    const BoundScript* form = first_form(
        [](const BoundScript& bound) { return bound.modules == nullptr && bound.types.empty(); });
    return form != nullptr && form->constant ? form->folded.load(std::memory_order_acquire)
                                             : nullptr;
}

Result<Value> Program::value(const VariableMap& variables) const {
    if (const BoundScript* bound = bound_for(variables, nullptr)) {
        if (const Node* expression = lone_expression(*bound)) {
            return evaluate_alone(*bound, *expression,
                                  Environment{Variables(variables), FunctionMap()});
        }
    }
    TRY_ASSIGN(Evaluated out, run(variables, true));
    return std::move(out.value);
}

Result<Value> Program::value(std::span<const Value> slots) const {
    const BoundScript* form = first_form([&](const BoundScript& bound) {
        if (bound.modules != nullptr || !bound.slot_types) return false;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (!has_type(slots[i], (*bound.slot_types)[i])) return false;
        }
        return true;
    });
    if (const Node* expression = form != nullptr ? lone_expression(*form) : nullptr) {
        return evaluate_alone(*form, *expression,
                              Environment{Variables(free_variables_, slots.data()), FunctionMap()});
    }
    VariableMap variables;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        variables.emplace(free_variables_[i], slots[i]);
    }
    return value(variables);
}

Result<Evaluated> Program::run(const VariableMap& variables, bool evaluate,
                               const ModuleSource* modules) const {
    if (const BoundScript* bound = bound_for(variables, modules)) {
        if (const Node* expression = evaluate ? lone_expression(*bound) : nullptr) {
            Evaluated out;
            TRY_ASSIGN(out.value, evaluate_alone(*bound, *expression,
                                                 Environment{Variables(variables), FunctionMap()}));
            out.type = *bound->checked[0].type;
            out.used_variables = used_variables_;
            return out;
        }
        // The types are only read by checks, and none runs.
        static const TypeMap unread;
        StatementWalk walk(variables, unread, FunctionMap(), modules, evaluate);
        TRY(walk.run(bound->script, bound->checked));
        return std::move(walk.result());
    }

    TRY_ASSIGN(ParsedScript tree, fresh_tree());
    auto fresh = std::make_unique<BoundScript>();
    for (const auto& [name, value] : variables) fresh->types.emplace(name, type_of(value));
    fresh->modules = modules;
    if (variables.size() == free_variables_.size()) {
        std::vector<Type> slot_types;
        for (const std::string& name : free_variables_) {
            const auto it = fresh->types.find(name);
            if (it == fresh->types.end()) break;
            slot_types.push_back(it->second);
        }
        if (slot_types.size() == free_variables_.size()) fresh->slot_types = std::move(slot_types);
    }
    fresh->script = std::move(tree);
    if (lone_expression(*fresh) != nullptr)
        return bind_expression(std::move(fresh), variables, evaluate);
    StatementWalk walk(variables, fresh->types, FunctionMap(), modules, evaluate);
    if (Status status = walk.run(fresh->script); !status) {
        keep_spare(std::move(fresh->script));
        return std::move(status).error();
    }
    fresh->checked = std::move(walk.checked());
    const Node* expression = lone_expression(*fresh);
    fresh->constant = expression != nullptr && is_constant(*expression);
    if (publish(fresh.get())) fresh.release();
    return std::move(walk.result());
}

Result<Evaluated> Program::bind_expression(std::unique_ptr<BoundScript> fresh,
                                           const VariableMap& variables, bool evaluate) const {
    // A script that is one expression needs none of the statement walk's tables: it is checked
    // and evaluated alone, as the walk would check and evaluate it.
    const CallScope call;
    Node& expression = fresh->script.statements[0].expression();
    const TypeScope types(fresh->types);
    Result<Type> type = CallScope::settle(check_types(expression, types, FunctionMap()));
    if (!type) {
        keep_spare(std::move(fresh->script));
        return std::move(type).error();
    }
    fresh->checked.resize(1);
    fresh->checked[0].type = *type;
    fresh->constant = is_constant(expression);
    if (publish(fresh.get())) fresh.release();
    Evaluated out;
    out.type = std::move(*type);
    out.used_variables = used_variables_;
    if (evaluate) {
        // Evaluated as the walk would: a constant is kept by the next run, when the form is
        // known to be used again.
        TRY_ASSIGN(out.value, CallScope::settle(evaluate_node(
                                  expression, Environment{Variables(variables), FunctionMap()})));
    }
    return out;
}

namespace program_cache {

namespace {

class Cache {
public:
    static constexpr std::size_t MAX_ENTRIES = 256;
    static constexpr std::size_t MAX_BYTES = 4u << 20;

    Cache() : slots_(SLOTS) {
        const char* setting = std::getenv("SUMRA_PROGRAM_CACHE");
        enabled_ = setting == nullptr || std::string_view(setting) != "0";
    }

    std::shared_ptr<const Program> find(std::string_view source, std::uint64_t hash) {
        const std::lock_guard lock(mutex_);
        if (!enabled_) return nullptr;
        const Slot& slot = slots_[slot_of(source, hash)];
        if (!slot.used) return nullptr;
        order_.splice(order_.begin(), order_, slot.entry);
        return slot.entry->program;
    }

    // Takes `program`; what it drops to make room is freed once the lock is released.
    void add(std::shared_ptr<const Program> program, std::uint64_t hash) {
        std::list<Entry> dropped;
        const std::lock_guard lock(mutex_);
        const std::string_view source = program->source();
        if (!enabled_ || source.size() > MAX_BYTES || slots_[slot_of(source, hash)].used) return;
        while (!order_.empty() &&
               (order_.size() >= MAX_ENTRIES || bytes_ + source.size() > MAX_BYTES)) {
            const Entry& oldest = order_.back();
            bytes_ -= oldest.program->source().size();
            erase_slot(slot_of(oldest.program->source(), oldest.hash));
            dropped.splice(dropped.end(), order_, std::prev(order_.end()));
        }
        if (dropped.empty()) {
            order_.push_front(Entry{std::move(program), hash});
        } else {
            // A full cache takes the new entry into the place of one it dropped: the program
            // dropped there is freed with the others.
            order_.splice(order_.begin(), dropped, dropped.begin());
            std::swap(order_.front().program, program);
            order_.front().hash = hash;
        }
        Slot& slot = slots_[slot_of(source, hash)];
        slot = Slot{hash, order_.begin(), true};
        bytes_ += source.size();
    }

    void enable(bool enabled) {
        std::list<Entry> dropped;
        const std::lock_guard lock(mutex_);
        enabled_ = enabled;
        if (order_.empty()) return;
        dropped.swap(order_);
        slots_.assign(SLOTS, Slot{});
        bytes_ = 0;
    }

    program_cache::Status status() {
        const std::lock_guard lock(mutex_);
        return {enabled_, order_.size(), bytes_};
    }

private:
    // The programs, the one used last first; a program's key is its own source.
    struct Entry {
        std::shared_ptr<const Program> program;
        std::uint64_t hash;
    };
    // An index of the entries by the hash of their source: open addressing over a power of two
    // of slots, probed in order, at most a quarter of them used.
    struct Slot {
        std::uint64_t hash = 0;
        std::list<Entry>::iterator entry;
        bool used = false;
    };
    static constexpr std::size_t SLOTS = 4 * MAX_ENTRIES;
    static constexpr std::size_t MASK = SLOTS - 1;
    static_assert((SLOTS & MASK) == 0);

    // The slot that holds `source`, or the free slot where it would go.
    std::size_t slot_of(std::string_view source, std::uint64_t hash) const {
        for (std::size_t i = hash & MASK;; i = (i + 1) & MASK) {
            const Slot& slot = slots_[i];
            if (!slot.used || (slot.hash == hash && slot.entry->program->source() == source)) {
                return i;
            }
        }
    }
    // Frees slot `i`, moving back the entries after it that probing would no longer reach.
    void erase_slot(std::size_t i) {
        for (std::size_t j = i;;) {
            slots_[i].used = false;
            for (;;) {
                j = (j + 1) & MASK;
                if (!slots_[j].used) return;
                // An entry whose home lies cyclically in (i, j] is still reached past the gap.
                const std::size_t home = slots_[j].hash & MASK;
                const bool reached = i <= j ? (i < home && home <= j) : (i < home || home <= j);
                if (!reached) break;
            }
            slots_[i] = slots_[j];
            i = j;
        }
    }

    std::mutex mutex_;
    bool enabled_ = true;
    std::list<Entry> order_;
    std::vector<Slot> slots_;
    std::size_t bytes_ = 0;
};

Cache& cache() {
    // Never destroyed: programs may still be referenced while the host shuts down.
    static Cache* instance = new Cache;
    return *instance;
}

}  // namespace

Result<std::shared_ptr<const Program>> get(std::string_view source) {
    Cache& programs = cache();
    const std::uint64_t hash = hash_bytes(source);
    if (std::shared_ptr<const Program> found = programs.find(source, hash)) return found;
    TRY_ASSIGN(std::shared_ptr<const Program> program, Program::compile(source));
    programs.add(program, hash);
    return program;
}

Status status() { return cache().status(); }

void enable(bool enabled) { cache().enable(enabled); }

}  // namespace program_cache

}  // namespace sumra
