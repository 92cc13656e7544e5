/*
 * Builds listings of what a session declared and of what may follow `::`, reading the session's
 * own function table. declarations_of walks the session's declaration order and sorts each
 * declared entry into a struct, an enum or a function outline, attaching an `Owner::name` function
 * to a struct outlined before it. members_of answers from an enum's shape when the name is in the
 * function table, and otherwise from the type of the variable's value. Every type shown passes
 * through as_declared, so nested struct types read as their names.
 */
#include "engine/run/outline.h"

#include <algorithm>

#include "engine/check/resolve.h"
#include "engine/values/value.h"

namespace sumra {

namespace {

// The type as a declaration writes it: every struct type by its name.
Type as_declared(const Type& type) {
    // A struct type collapses to a flat type of its name, hiding its fields; any other type with
    // parameters is rebuilt with each parameter's type converted the same way, keeping its label.
    if (is_struct_type(type)) return Type::flat(type.name());
    if (!type.params()) return type;
    TypeParams params;
    for (const TypeParam& p : *type.params())
        params.push_back(TypeParam{p.label, as_declared(p.type)});
    return Type::make(type.name(), std::move(params));
}

OutlinedFunction outline_of(std::string name, const FunctionSpec& spec) {
    OutlinedFunction out{std::move(name), {}, Type()};
    const auto signature = Type::function_signature(*spec.signature);
    const auto& [params, result] = *signature;
    for (std::size_t i = 0; i < params.size(); ++i) {
        // A parameter with no recorded name is shown by its 1-based position: the third parameter
        // of a spec naming only two is shown as "3".
        const std::string parameter =
            i < spec.parameter_names.size() ? spec.parameter_names[i] : std::to_string(i + 1);
        out.parameters.emplace_back(parameter, as_declared(params[i]));
    }
    out.result = as_declared(result);
    return out;
}

}  // namespace

std::string OutlinedFunction::signature() const {
    std::string out = name + "(";
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (i > 0) out += ", ";
        out += parameters[i].first + ": " + parameters[i].second.display();
    }
    return out + ") -> " + result.display();
}

SessionDeclarations declarations_of(const Calculator& session) {
    SessionDeclarations out;
    const NameMap<SpecPtr>& declared = session.functions().own();
    for (const std::string& name : session.declaration_order()) {
        const auto it = declared.find(name);
        // A name in the declaration order that is not in the session's own table is skipped.
        if (it == declared.end()) continue;
        const FunctionSpec& spec = *it->second;
        if (const StructShape* shape = spec.struct_shape()) {
            OutlinedStruct entry{name, {}, {}};
            for (const auto& [field, type] : shape->fields) {
                entry.fields.emplace_back(field, as_declared(type));
            }
            out.structs.push_back(std::move(entry));
        } else if (const EnumShape* shape = spec.enum_shape()) {
            out.enums.push_back(OutlinedEnum{name, shape->variants});
        } else if (spec.signature) {
            // A name holding "::" is a method: "Point::len" gives the owner "Point" and the method
            // "len".
            const std::size_t separator = name.find("::");
            if (separator == std::string::npos) {
                out.functions.push_back(outline_of(name, spec));
                continue;
            }
            const std::string_view owner = std::string_view(name).substr(0, separator);
            // The method goes only to a struct already outlined, so its struct must be declared
            // before it; a method whose owner matches no outlined struct gets no entry.
            for (OutlinedStruct& target : out.structs) {
                if (target.name == owner) {
                    target.methods.push_back(outline_of(name.substr(separator + 2), spec));
                }
            }
        }
    }
    return out;
}

std::vector<Member> members_of(const Calculator& session, std::string_view name) {
    std::vector<Member> out;
    // A name in the function table is answered only from its enum shape: a struct or plain
    // function yields nothing, and no variable of that name is looked up.
    if (const FunctionSpec* spec = session.functions().find(name)) {
        if (const EnumShape* shape = spec->enum_shape()) {
            for (const std::string& variant : shape->variants) {
                out.push_back(Member{variant, Member::Kind::Variant, Type::flat(name)});
            }
        }
        return out;
    }
    const Value* value = session.get(name);
    if (value == nullptr) return out;
    const Type type = type_of(*value);
    const bool table = type.name() == "table";
    // Only a table or a struct value whose type has parameters has members, and each parameter
    // without a label is skipped.
    if (!type.params() || !(table || is_struct_type(type))) return out;
    for (const TypeParam& p : *type.params()) {
        if (!p.label) continue;
        out.push_back(Member{*p.label, table ? Member::Kind::Column : Member::Kind::Field, p.type});
    }
    if (table) return out;
    const std::string prefix = type.name() + "::";
    std::vector<Member> methods;
    // Methods are found by scanning every own function for the "Type::" prefix; a key that is the
    // prefix alone is skipped, and a method without a signature gets a default Type.
    for (const auto& [key, spec] : session.functions().own()) {
        if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0) continue;
        methods.push_back(Member{key.substr(prefix.size()), Member::Kind::Method,
                                 spec->signature ? *spec->signature : Type()});
    }
    // Sorting by name makes the order of the methods independent of the table's order.
    std::sort(methods.begin(), methods.end(),
              [](const Member& a, const Member& b) { return a.name < b.name; });
    out.insert(out.end(), methods.begin(), methods.end());
    return out;
}

std::string_view member_kind_name(Member::Kind kind) {
    switch (kind) {
        case Member::Kind::Variant: return "variant";
        case Member::Kind::Field: return "field";
        case Member::Kind::Column: return "column";
        case Member::Kind::Method: return "method";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

}  // namespace sumra
