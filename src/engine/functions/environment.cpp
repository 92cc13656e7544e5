/*
 * Lowers names for row scopes, layers a table's own function declarations over a borrowed built-in
 * table, and works out what a closure captures from its environment. FunctionMap's find and get
 * try the declarations first, so a declaration hides a built-in of the same name, and they ask the
 * name filter before searching the built-ins. The declarations sit in a map shared between copies,
 * which set copies only while another FunctionMap still holds it. captures_of reads both halves of
 * an Environment and returns pointers into its variables.
 */
#include "engine/functions/environment.h"

#include <algorithm>

#include "engine/text/unicode.h"

namespace sumra {

bool needs_lowering(std::string_view name) {
    for (const char c : name) {
        // Any byte of 0x80 or above counts, since a non-ASCII letter may have a lower case; so
        // "Größe" is lowered through unicode::to_lower, while "qty_2" is looked up unchanged.
        if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

std::string lower_name(std::string_view name) { return unicode::to_lower(name); }

FunctionMap::FunctionMap(const NameMap<SpecPtr>* base, const NameFilter* filter)
    : base_(base), base_filter_(filter) {}

const NameMap<SpecPtr>& FunctionMap::no_declarations() {
    static const NameMap<SpecPtr> empty;
    return empty;
}

const FunctionSpec* FunctionMap::find(std::string_view name) const {
    if (own_ != nullptr) {
        if (auto it = own_->find(name); it != own_->end()) return it->second.get();
    }
    // A filter answer of false is final: the name cannot be a built-in, so the hash lookup in
    // base_ is skipped.
    if (base_filter_ != nullptr && !base_filter_->may_hold(name)) return nullptr;
    if (auto it = base_->find(name); it != base_->end()) return it->second.get();
    return nullptr;
}

SpecPtr FunctionMap::get(std::string_view name) const {
    if (own_ != nullptr) {
        if (auto it = own_->find(name); it != own_->end()) return it->second;
    }
    if (base_filter_ != nullptr && !base_filter_->may_hold(name)) return nullptr;
    if (auto it = base_->find(name); it != base_->end()) return it->second;
    return nullptr;
}

void FunctionMap::set(const std::string& name, SpecPtr entry) {
    // Copy on write: other copies of this map keep the declarations they were made with. The
    // declarations no other copy shares are changed in place, so a script declaring many
    // functions does not copy them all for each.
    if (own_ != nullptr && own_.use_count() == 1) {
        (*own_)[name] = std::move(entry);
        return;
    }
    // own() gives the empty shared map when own_ is null, so the first declaration starts from
    // nothing, and later ones copy every existing declaration once.
    auto copy = std::make_shared<NameMap<SpecPtr>>(own());
    (*copy)[name] = std::move(entry);
    own_ = std::move(copy);
}

const NameMap<SpecPtr>& FunctionMap::own() const {
    return own_ != nullptr ? *own_ : no_declarations();
}

std::vector<std::pair<std::string, const Value*>> captures_of(const Node& body,
                                                              const Environment& env) {
    std::vector<std::string_view> names;
    variable_names(body, names);
    // Names before `free` are the body's free variables, and names from there on are the names the
    // body calls.
    const std::size_t free = names.size();
    call_names(body, names);
    std::vector<std::string_view> found;
    found.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A called name that is a function of env is found through the function table when called,
        // so it is not captured.
        if (i >= free && env.functions.contains(names[i])) continue;
        const Value* v = env.variables.find(names[i]);
        // A free variable is kept whatever its kind, but a called name only when the variable
        // holds a function value.
        if (v != nullptr && (i < free || v->is(ValueKind::Function))) found.push_back(names[i]);
    }
    // Sorting and dropping repeats keeps each name once, even when it appears both as a variable
    // and as a call.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<std::pair<std::string, const Value*>> out;
    out.reserve(found.size());
    for (const std::string_view name : found) {
        // Each pointer points into env.variables and holds only until that scope adds a name.
        out.emplace_back(std::string(name), env.variables.find(name));
    }
    return out;
}

}  // namespace sumra
