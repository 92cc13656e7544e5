#include "engine/run/session.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/run/program.h"
#include "engine/run/walk.h"
#include "engine/syntax/parser.h"

namespace sumra {

// The session's walk of one source: parsed once per session (while remembered), the session's
// `let` rule applied to every statement, then the statements walked; checks recorded at the
// session's current generation are reused instead of run again.
struct SessionWalk {
    // One line seen before, bound against the same types and functions and setting no flag:
    // evaluated against the session as it stands, without a walk's own tables. The update is
    // made where it is returned, failed or not.
    static Result<SessionUpdate> lone(Calculator::Remembered& seen, const Calculator& session,
                                      bool evaluate) {
        Result<SessionUpdate> update(std::in_place);
        update->evaluated.bindings.swap(session.spare_bindings_);
        // The variables the line reads are read where the session holds them, when all are
        // there: a few slots, looked up without hashing.
        const Calculator::Places& places = session.places_of(seen);
        const Environment env{places.read.empty()
                                  ? Variables(session.variables_)
                                  : Variables(seen.script->free_variables, places.read.data()),
                              session.functions_};
        if (Status status = StatementWalk::run_lone(*seen.script, *seen.checked, env, evaluate,
                                                    update->evaluated);
            !status) {
            update = std::move(status).error();
        } else if (evaluate) {
            update->bound_place = places.bound;
        }
        return update;
    }

    static Result<SessionUpdate> go(std::string_view source, const Calculator& session,
                                    bool evaluate, bool run) {
        Calculator::Remembered* seen = session.find_remembered(source);
        if (seen != nullptr && run && seen->checked && seen->generation == session.generation_ &&
            seen->adds_no_flags_at == session.generation_ &&
            is_lone_value_statement(*seen->script)) {
            return lone(*seen, session, evaluate);
        }
        StatementWalk walk(session.variables_, session.types_, session.functions_,
                           session.module_source(), evaluate);
        NameScope<bool> mutability(session.mutability_);
        if (seen != nullptr && seen->checked && seen->generation == session.generation_) {
            // Bound against the same types and functions: the tree is only read.
            if (seen->adds_no_flags_at != session.generation_) {
                note_mutability(seen->script->statements, mutability);
                if (mutability.adds_nothing()) seen->adds_no_flags_at = session.generation_;
            }
            if (run) TRY(walk.run(*seen->script, *seen->checked));
            return SessionUpdate{std::move(walk.result()), std::move(mutability).take_own(),
                                 nullptr};
        }
        // The walk binds a tree of its own: the one this session bound before when nothing else
        // holds it (its plans are replaced as the check goes), a copy of it otherwise, or a
        // fresh one from the engine's cache of programs.
        std::shared_ptr<ParsedScript> script;
        if (seen != nullptr) {
            seen->checked.reset();
            script = seen->script.use_count() == 1
                         ? seen->script
                         : std::make_shared<ParsedScript>(seen->script->clone());
        } else {
            TRY_ASSIGN(std::shared_ptr<const Program> program, program_cache::get(source));
            TRY_ASSIGN(ParsedScript tree, program->fresh_tree());
            script = std::make_shared<ParsedScript>(std::move(tree));
        }
        TRY(walk.prepare(*script, mutability));
        if (run) TRY(walk.run(*script));
        if (seen == nullptr) seen = &session.remember(source);
        seen->script = std::move(script);
        if (run) {
            seen->checked = std::move(walk.checked());
            seen->generation = session.generation_;
        }
        return SessionUpdate{std::move(walk.result()), std::move(mutability).take_own(), nullptr};
    }
};

Calculator::Remembered* Calculator::find_remembered(std::string_view source) const {
    Remembered* entry = last_seen_.entry;
    if (entry == nullptr || *last_seen_.source != source) {
        const auto it = remembered_.find(source);
        if (it == remembered_.end()) return nullptr;
        entry = &it->second;
        last_seen_.source = &it->first;
        last_seen_.entry = entry;
    }
    entry->last_use = ++uses_;
    return entry;
}

Calculator::Remembered& Calculator::remember(std::string_view source) const {
    if (remembered_.size() >= REMEMBERED_SOURCES) {
        last_seen_.forget();
        auto oldest = remembered_.begin();
        for (auto it = remembered_.begin(); it != remembered_.end(); ++it) {
            if (it->second.last_use < oldest->second.last_use) oldest = it;
        }
        remembered_.erase(oldest);
    }
    Remembered& entry = remembered_[std::string(source)];
    entry.last_use = ++uses_;
    return entry;
}

namespace {

Result<SessionUpdate> walk_session(std::string_view source, const Calculator& session,
                                   bool evaluate, bool run) {
    return SessionWalk::go(source, session, evaluate, run);
}

}  // namespace

Status Calculator::check_mutability(std::string_view source) const {
    TRY(walk_session(source, *this, false, false));
    return {};
}

Result<SessionUpdate> Calculator::prepare(std::string_view source) const {
    Result<SessionUpdate> update = walk_session(source, *this, true, true);
    if (update && !update->evaluated.functions.empty()) {
        update->declaring_source = std::make_shared<const std::string>(source);
    }
    return update;
}

void Calculator::merge_declarations(const Evaluated& out, const SourceText& source) {
    if (out.functions.empty()) return;
    std::set<const FunctionSpec*> entered;
    for (const std::string& name : out.declared) {
        if (!functions_.own().count(name)) declaration_order_.push_back(name);
        const auto it = out.functions.find(name);
        if (it != out.functions.end() && entered.insert(it->second.get()).second) {
            declared_entries_.push_back(it->second);
        }
    }
    for (const auto& [name, spec] : out.functions) functions_.set(name, spec);
    declaring_sources_.push_back(source);
    ++generation_;
}

Status Calculator::redeclare(std::string_view source) {
    TRY_ASSIGN(ParsedScript script, parse_program(source));
    std::erase_if(script.statements, [](const Statement& statement) {
        return statement.kind() == StatementKind::Expression ||
               statement.kind() == StatementKind::Let;
    });
    const VariableMap no_variables;
    const TypeMap no_types;
    StatementWalk walk(no_variables, no_types, functions_, module_source(), false);
    TRY(walk.run(script));
    merge_declarations(walk.result(), std::make_shared<const std::string>(source));
    return {};
}

void Calculator::set_mutability(const std::string& name, bool mutable_) {
    mutability_.insert_or_assign(name, mutable_);
    ++generation_;
}

void Calculator::set_last_result(Value value, Type type) {
    last_.emplace(std::move(value), std::move(type));
}

namespace {

// Whether a call in `node` is of a name among `variables` (a function value called by name).
bool calls_a_variable(const Node& node, const VariableMap& variables) {
    std::vector<std::string_view> calls;
    call_names(node, calls);
    return std::any_of(calls.begin(), calls.end(),
                       [&](std::string_view name) { return variables.contains(name); });
}

}  // namespace

const Calculator::Places& Calculator::find_places(Remembered& seen) const {
    Places& places = seen.places;
    const Statement& statement = seen.script->statements.front();
    const bool let = statement.kind() == StatementKind::Let;
    places.read.clear();
    // The free variables leave out the names of calls, which may be variables holding functions:
    // a line calling one reads the variables through their map.
    if (!calls_a_variable(let ? *statement.as<Let>().value : statement.expression(), variables_)) {
        for (const std::string& name : seen.script->free_variables) {
            const auto found = variables_.find(name);
            if (found == variables_.end()) {
                places.read.clear();
                break;
            }
            places.read.push_back(&found->second);
        }
    }
    places.bound = nullptr;
    if (let) {
        const auto found = variables_.find(statement.as<Let>().name);
        if (found != variables_.end()) places.bound = &found->second;
    }
    places.generation = generation_;
    return places;
}

void Calculator::apply(const SessionUpdate& update) {
    const Evaluated& out = update.evaluated;
    if (update.bound_place != nullptr && out.bindings.size() == 1) {
        // The update was prepared from this session: the place is one of its own variables.
        replace(out.bindings[0].first, const_cast<Value&>(*update.bound_place),
                out.bindings[0].second);
    } else {
        for (const auto& [name, value] : out.bindings) bind(name, value);
    }
    merge_declarations(out, update.declaring_source);
    for (const auto& [name, flag] : update.mutability) {
        auto [it, added] = mutability_.try_emplace(name, flag);
        if (added || it->second != flag) {
            it->second = flag;
            ++generation_;
        }
    }
    last_.emplace(out.value, out.type);
    static const std::string last(LAST);
    if (out.assigned || out.type.name() == "blank") {
        unbind(last);
    } else {
        bind(last, out.value);
    }
}

void Calculator::apply(SessionUpdate&& update) {
    apply(static_cast<const SessionUpdate&>(update));
    std::vector<std::pair<std::string, Value>>& bindings = update.evaluated.bindings;
    if (bindings.capacity() > spare_bindings_.capacity()) {
        bindings.clear();
        spare_bindings_.swap(bindings);
    }
}

void Calculator::bind(const std::string& name, const Value& value) {
    if (const auto found = variables_.find(name); found != variables_.end()) {
        replace(name, found->second, value);
        return;
    }
    if (name == LAST) last_bound_ = true;
    variables_.emplace(name, value);
    retype(name, value);
}

void Calculator::replace(const std::string& name, Value& held, const Value& value) {
    // A value of the scalar type of the one it replaces keeps the name's type (which that value
    // has), and so every check made: only the value changes.
    const std::uint8_t tag = scalar_type_tag(value);
    const bool same_type = tag != NO_SCALAR_TAG && scalar_type_tag(held) == tag;
    held = value;
    if (!same_type) retype(name, value);
}

void Calculator::retype(const std::string& name, const Value& value) {
    const auto it = types_.find(name);
    if (it == types_.end()) {
        types_.emplace(name, type_of(value));
        ++generation_;
        return;
    }
    if (has_type(value, it->second)) return;
    it->second = type_of(value);
    ++generation_;
}

void Calculator::unbind(const std::string& name) {
    if (name == LAST) {
        if (!last_bound_) return;
        last_bound_ = false;
    }
    if (variables_.erase(name) != 0) {
        types_.erase(name);
        ++generation_;
    }
}

Result<Evaluated> Calculator::eval(std::string_view source) {
    TRY_ASSIGN(SessionUpdate update, prepare(source));
    apply(update);
    return std::move(update.evaluated);
}

Result<Type> Calculator::check(std::string_view source) const {
    TRY_ASSIGN(SessionUpdate update, walk_session(source, *this, false, true));
    return std::move(update.evaluated.type);
}

const Value* Calculator::get(std::string_view name) const {
    const auto it = variables_.find(name);
    return it == variables_.end() ? nullptr : &it->second;
}

void Calculator::set(std::string name, Value value) { bind(name, value); }

void Calculator::reset() {
    last_.reset();
    variables_.clear();
    last_bound_ = false;
    types_.clear();
    mutability_.clear();
    ++generation_;
}

}  // namespace sumra
