#include "engine/workbench/session_state.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/workbench/wire.h"

namespace sumra::wire {

namespace {

// Function values by the position of their entry among the session's declarations; structs
// linked to the session's declaration of the same name and fields.
class SessionLinks : public Links {
public:
    explicit SessionLinks(const Calculator& session) : session_(session) {
        const auto& entries = session.declared_entries();
        for (std::size_t i = 0; i < entries.size(); ++i) positions_.emplace(entries[i].get(), i);
    }

    Status write_function(Writer& out, const FunctionValue& function) const override {
        const auto it = positions_.find(function.spec.get());
        if (it == positions_.end()) {
            return ExpressionError(
                "it holds a closure, which has no declaration to be rebuilt from; declare it "
                "with fn to send it");
        }
        out.varint(it->second);
        out.type(function.type);
        return {};
    }

    Result<Value> read_function(Reader& in) const override {
        TRY_ASSIGN(std::uint64_t position, in.varint());
        TRY_ASSIGN(Type type, in.type());
        const auto& entries = session_.declared_entries();
        if (position >= entries.size()) return corrupt();
        const SpecPtr& spec = entries[position];
        if (!spec->signature || *spec->signature != type) return corrupt();
        return make_value(FunctionValue{std::move(type), spec});
    }

    std::shared_ptr<const StructNames> struct_names(
        std::string_view name, const std::vector<std::string>& fields) const override {
        const FunctionSpec* entry = session_.functions().find(name);
        if (entry == nullptr) return nullptr;
        const StructShape* shape = entry->struct_shape();
        if (shape == nullptr || !shape->names || shape->names->fields != fields) return nullptr;
        return shape->names;
    }

private:
    const Calculator& session_;
    std::unordered_map<const FunctionSpec*, std::size_t> positions_;
};

template <class Map>
std::vector<std::string> sorted_names(const Map& map) {
    std::vector<std::string> names;
    for (const auto& entry : map) names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

Result<std::string> session_state(const Calculator& session) {
    const SessionLinks links(session);
    Writer out = Writer::for_state();
    out.varint(session.declaring_sources().size());
    for (const SourceText& source : session.declaring_sources()) out.text(*source);
    const VariableMap& variables = session.variables();
    out.varint(variables.size());
    for (const std::string& name : sorted_names(variables)) {
        out.text(name);
        Status written = write_value(out, *session.get(name), links);
        if (!written.ok()) {
            return ExpressionError("\"" + name + "\" can't be saved: " + written.error().message +
                                   ".");
        }
    }
    out.varint(session.mutability().size());
    for (const std::string& name : sorted_names(session.mutability())) {
        out.text(name);
        out.byte(session.mutability().at(name) ? 1 : 0);
    }
    const auto* last = session.last_result();
    out.byte(last != nullptr ? 1 : 0);
    if (last != nullptr) {
        out.type(last->second);
        Status written = write_value(out, last->first, links);
        if (!written.ok()) {
            return ExpressionError("The last result can't be saved: " + written.error().message +
                                   ".");
        }
    }
    return seal(Kind::Session, std::move(out));
}

Result<Calculator> session_from_state(std::string_view state) {
    TRY_ASSIGN(std::string_view payload, open(state, Kind::Session));
    Reader in(payload);
    Calculator session;
    TRY_ASSIGN(std::size_t sources, in.count(1));
    for (std::size_t i = 0; i < sources; ++i) {
        TRY_ASSIGN(std::string_view source, in.text());
        Status declared = session.redeclare(source);
        if (!declared.ok()) {
            return ExpressionError("The session's declarations can't be made again here: " +
                                   declared.error().message);
        }
    }
    const SessionLinks links(session);
    TRY_ASSIGN(std::size_t variables, in.count(2));
    for (std::size_t i = 0; i < variables; ++i) {
        TRY_ASSIGN(std::string_view name, in.text());
        TRY_ASSIGN(Value value, read_value(in, links));
        if (name.empty() || session.get(name) != nullptr) return corrupt();
        session.set(std::string(name), std::move(value));
    }
    TRY_ASSIGN(std::size_t flags, in.count(2));
    for (std::size_t i = 0; i < flags; ++i) {
        TRY_ASSIGN(std::string_view name, in.text());
        TRY_ASSIGN(std::uint8_t flag, in.byte());
        if (flag > 1 || name.empty() || session.mutability().count(std::string(name))) {
            return corrupt();
        }
        session.set_mutability(std::string(name), flag == 1);
    }
    TRY_ASSIGN(std::uint8_t has_last, in.byte());
    if (has_last > 1) return corrupt();
    if (has_last == 1) {
        TRY_ASSIGN(Type type, in.type());
        TRY_ASSIGN(Value value, read_value(in, links));
        session.set_last_result(std::move(value), std::move(type));
    }
    if (!in.at_end()) return corrupt();
    return session;
}

}  // namespace sumra::wire
