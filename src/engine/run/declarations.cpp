/*
 * Registers user declarations (functions, structs, enums and impl methods) into a FunctionMap.
 * Before registering, it checks each name against existing entries and variables and validates the
 * type annotations. build_function_spec is the shared path for plain functions and impl methods:
 * it rejects recursion and outer captures, type-checks the body against the declared return type,
 * and hands the parts to make_callable with EVALUATOR. record writes each result into the map and,
 * when one is given, into the declared map. A struct must already be registered before its impl
 * block, and a body sees only the entries present when it is built.
 */
#include "engine/run/declarations.h"

#include <algorithm>

#include "engine/check/checker.h"
#include "engine/run/callable.h"
#include "engine/run/evaluator.h"
#include "engine/text/quote.h"

namespace sumra {

namespace {

// Used only to word messages; any entry that is neither a struct nor an enum is called a function.
std::string kind_of_entry(const FunctionSpec& spec) {
    if (spec.struct_shape()) return "a struct type";
    if (spec.enum_shape()) return "an enum type";
    return "a function";
}

// Whether `body` calls the function `name`: a call of that name anywhere (closure bodies
// included), or a method call `x::m(…)` when the function is a method named "…::m".
bool calls_function(const Node& node, const std::string& name) {
    if (node.is<Call>() && node.as<Call>().name == name) return true;
    if (node.is<MethodCall>()) {
        // Only the method name is compared, not the receiver. Inside "Point::area", any call of
        // the form `x::area(…)` counts.
        const std::string suffix = "::" + node.as<MethodCall>().method;
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return true;
        }
    }
    bool found = false;
    // Once found is true, the || skips the recursive call for the remaining children.
    for_each_child(node, [&](const Node& child) { found = found || calls_function(child, name); });
    return found;
}

void record(const std::string& name, const SpecPtr& spec, FunctionMap& functions,
            NameMap<SpecPtr>* declared) {
    functions.set(name, spec);
    // declared is optional; when it is null, only the function table is updated.
    if (declared != nullptr) (*declared)[name] = spec;
}

// Replaces every annotation named "self" (how `Self` reads after lower-casing) by the struct type.
Type substitute_self(const Type& type, const Type& self) {
    // A bare "self" is replaced outright. A parameterized type is rebuilt with the same name and
    // labels, with each parameter type substituted recursively.
    if (type.name() == "self" && !type.params()) return self;
    if (!type.params()) return type;
    TypeParams params;
    for (const TypeParam& p : *type.params()) {
        params.push_back(TypeParam{p.label, substitute_self(p.type, self)});
    }
    return Type::make(type.name(), std::move(params));
}

}  // namespace

Status reject_variable_name_collision(const std::string& name, const FunctionMap& functions,
                                      std::uint32_t position) {
    // Any entry blocks the name, whether it is a struct, an enum or a function.
    if (const FunctionSpec* spec = functions.find(name)) {
        return ExpressionError(quote_text(name) + " is already declared as " +
                                   kind_of_entry(*spec) + "; it can't also be a variable name.",
                               position);
    }
    return {};
}

Status reject_declaration_name_collision(const std::string& name, const TypeScope& variables,
                                         std::uint32_t position) {
    // This mirrors the check above: a declaration may not reuse a name already in the variable
    // scope.
    if (variables.contains(name)) {
        return ExpressionError(
            quote_text(name) + " is already a variable name; it can't also be declared here.",
            position);
    }
    return {};
}

Result<SpecPtr> build_function_spec(const FnDef& def, const std::string& name,
                                    const TypeScope& variables, const FunctionMap& functions,
                                    const SourceText& source) {
    const std::uint32_t position = def.position;
    // Duplicates are caught before any other check, so an existing name fails even when its
    // definition is otherwise valid.
    if (functions.contains(name)) {
        return ExpressionError("Function " + quote_text(name) + " already exists.", position);
    }
    TRY(reject_declaration_name_collision(name, variables, position));
    for (const FnParameter& p : def.params) {
        // Annotation errors are moved to the definition's position so they point at the
        // declaration.
        if (Status s = validate_annotation(p.type, "parameter", p.name, functions); !s.ok()) {
            return std::move(s).error().at(position);
        }
    }
    if (Status s = validate_annotation(def.return_type, "return", {}, functions); !s.ok()) {
        return std::move(s).error().at(position);
    }
    // Recursion is rejected before captures are examined, so a body that does both reports
    // recursion.
    if (calls_function(*def.body, name)) {
        return ExpressionError("Recursive functions are not supported yet.", position);
    }
    std::vector<std::string> captured;
    // Any free variable in the body that is not a parameter counts as a capture. All of them are
    // listed, comma-joined, in one message.
    for (const std::string& free : variables_in(*def.body)) {
        const bool is_param = std::any_of(def.params.begin(), def.params.end(),
                                          [&](const FnParameter& p) { return p.name == free; });
        if (!is_param) captured.push_back(free);
    }
    if (!captured.empty()) {
        std::string list;
        for (const std::string& c : captured) {
            if (!list.empty()) list += ", ";
            list += c;
        }
        return ExpressionError(
            "Function bodies cannot capture outer variables yet; found: " + list + ".", position);
    }
    TypeMap locals;
    std::vector<Type> param_types;
    std::vector<std::string> param_names;
    param_types.reserve(def.params.size());
    param_names.reserve(def.params.size());
    for (const FnParameter& p : def.params) {
        locals.insert_or_assign(p.name, p.type);
        param_types.push_back(p.type);
        param_names.push_back(p.name);
    }
    // The callable keeps its own copy of the body, bound by this check.
    NodePtr body = def.body->clone();
    // The body is checked with only the parameters as locals. Outer variables are invisible here,
    // and captures were already rejected.
    TRY_ASSIGN(const Type body_type, check_types(*body, locals, functions));
    // The body type must equal the declared return type exactly; a mismatch names both types.
    if (body_type != def.return_type) {
        return ExpressionError(name + "() declares return type " + def.return_type.display() +
                                   ", but its body returns " + body_type.display() + ".",
                               position);
    }

    CallableParts parts;
    parts.name = name;
    parts.param_names = std::move(param_names);
    parts.param_types = std::move(param_types);
    parts.result = def.return_type;
    parts.body = std::shared_ptr<const Node>(std::move(body));
    parts.functions = functions;
    parts.source = source;
    // No captured values or row are set and closure stays false, so argument messages name the
    // function and the parameter.
    return make_callable(std::move(parts), EVALUATOR);
}

// A user function of this name takes a struct naming a schema as its second argument
// (`load(path, Point)`), as `table` does as its first.
constexpr std::string_view LOAD_FUNCTION = "load";

Status register_function(const FnDef& def, const TypeScope& variables, FunctionMap& functions,
                         NameMap<SpecPtr>* declared, const SourceText& source) {
    TRY_ASSIGN(SpecPtr spec, build_function_spec(def, def.name, variables, functions, source));
    if (def.name == LOAD_FUNCTION) {
        // Index 1 is the second argument, the schema struct in `load(path, Point)`.
        spec = std::make_shared<const FunctionSpec>(with_schema_argument(*spec, 1));
    }
    record(def.name, spec, functions, declared);
    return {};
}

Status register_struct(const StructDef& def, const TypeScope& variables, FunctionMap& functions,
                       NameMap<SpecPtr>* declared) {
    // Structs and enums share the duplicate and variable checks that functions use, against the
    // same table.
    if (functions.contains(def.name)) {
        return ExpressionError(quote_text(def.name) + " already exists.", def.position);
    }
    TRY(reject_declaration_name_collision(def.name, variables, def.position));
    std::vector<std::pair<std::string, Type>> fields;
    fields.reserve(def.fields.size());
    for (const StructField& f : def.fields) {
        if (Status s = validate_annotation(f.type, "field", f.name, functions); !s.ok()) {
            return std::move(s).error().at(def.position);
        }
        fields.emplace_back(f.name, f.type);
    }
    // The struct entry keeps its fields in declaration order, and each field type has already been
    // validated.
    record(def.name, std::make_shared<const FunctionSpec>(new_struct(def.name, std::move(fields))),
           functions, declared);
    return {};
}

Status register_enum(const EnumDef& def, const TypeScope& variables, FunctionMap& functions,
                     NameMap<SpecPtr>* declared) {
    if (functions.contains(def.name)) {
        return ExpressionError(quote_text(def.name) + " already exists.", def.position);
    }
    TRY(reject_declaration_name_collision(def.name, variables, def.position));
    record(def.name, std::make_shared<const FunctionSpec>(new_enum(def.name, def.variants)),
           functions, declared);
    return {};
}

Status register_impl(const ImplBlock& block, const TypeScope& variables, FunctionMap& functions,
                     NameMap<SpecPtr>* declared, const SourceText& source) {
    const std::string& name = block.target;
    const FunctionSpec* target = functions.find(name);
    if (target == nullptr) {
        return ExpressionError("Unknown struct " + quote_text(name) + ". Declare it with 'struct " +
                                   name + " { ... }' before its impl block.",
                               block.position);
    }
    const StructShape* shape = target->struct_shape();
    if (shape == nullptr) {
        return ExpressionError(quote_text(name) + " is " + kind_of_entry(*target) +
                                   ", not a struct — only a struct can have an impl block.",
                               block.position);
    }
    TypeParams params;
    // Self is the struct's type carrying its fields as labeled parameters, so the substituted
    // annotations compare equal to it.
    for (const auto& [field, type] : shape->fields) params.push_back(TypeParam{field, type});
    const Type self = Type::make(name, std::move(params));

    for (const FnDef& method : block.methods) {
        // The 'self' parameter must be present and first, and it is checked by name before its
        // type.
        if (method.params.empty()) {
            return ExpressionError(method.name +
                                       "() needs a 'self: Self' parameter to be a "
                                       "method of " +
                                       name + ".",
                                   method.position);
        }
        if (method.params[0].name != "self") {
            return ExpressionError("A method's first parameter must be named 'self', not " +
                                       quote_text(method.params[0].name) + ".",
                                   method.position);
        }
        // The block's own definition stays untouched. Self is replaced in the clone's parameters
        // and its return type.
        FnDef resolved = method.clone();
        for (FnParameter& p : resolved.params) p.type = substitute_self(p.type, self);
        resolved.return_type = substitute_self(resolved.return_type, self);
        // The type is compared after substitution, so `self: Self` always passes this check.
        if (resolved.params[0].type != self) {
            return ExpressionError(method.name + "()'s 'self' must be typed 'Self' (i.e. " + name +
                                       "), got " + resolved.params[0].type.display() + ".",
                                   method.position);
        }
        // The key "Target::method" also drives the duplicate check and the recursion check in
        // build_function_spec. A repeated method therefore fails with "already exists".
        const std::string key = name + "::" + method.name;
        TRY_ASSIGN(SpecPtr spec, build_function_spec(resolved, key, variables, functions, source));
        // Each method is recorded before the next one is built. If a later method fails, the
        // methods recorded before it stay in the table.
        record(key, spec, functions, declared);
    }
    return {};
}

}  // namespace sumra
