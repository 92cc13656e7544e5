/*
 * Builds and compares static types. `make` works out a parameterised type's display text and
 * nesting depth once and stores them in a shared representation. `flat` returns one cached,
 * process-lifetime instance for each name in the scalar table, and a fresh representation for any
 * other name. `function` and `with_element` are built on `make`, and `function_signature` reads
 * back the layout that `function` produces. Equality tries pointer identity first, then the
 * display text and name, then the parameters. Ordering compares the name, then whether parameters
 * are present, then each label and type in turn, then the parameter count.
 */
#include "engine/values/type.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "engine/values/scalar_types.h"

namespace sumra {

namespace {

std::string make_display(const std::string& name, const std::optional<TypeParams>& params) {
    if (!params) return name;
    // The length of the longest form below, so the text is allocated once.
    std::size_t length = name.size() + 6;
    for (const TypeParam& p : *params) {
        length += p.type.display().size() + 4 + (p.label ? p.label->size() : 0);
    }
    // All parameters but the last are printed as arguments and the last as the result, with labels
    // dropped: "(int, text) -> boolean".
    if (name == "function" && !params->empty()) {
        std::string out;
        out.reserve(length);
        out += '(';
        for (std::size_t i = 0; i + 1 < params->size(); ++i) {
            if (i > 0) out += ", ";
            out += (*params)[i].type.display();
        }
        out += ") -> ";
        out += params->back().type.display();
        return out;
    }
    std::string out;
    out.reserve(length);
    out += name;
    out += '{';
    // A lone unlabelled parameter prints bare, as "array{int}". A present but empty list prints
    // "name{}".
    if (params->size() == 1 && !(*params)[0].label) {
        out += (*params)[0].type.display();
    } else {
        for (std::size_t i = 0; i < params->size(); ++i) {
            if (i > 0) out += ", ";
            const TypeParam& p = (*params)[i];
            if (p.label) {
                out += *p.label;
                out += ": ";
            }
            out += p.type.display();
        }
    }
    out += '}';
    return out;
}

}  // namespace

Type Type::make(std::string name, std::optional<TypeParams> params) {
    // Absent parameters go through `flat`, so scalar names get their shared instance instead of a
    // new allocation.
    if (!params) return flat(name);
    std::string display = make_display(name, params);
    std::uint32_t depth = 1;
    // For array{array{int}}, int has depth 1, the inner array 2 and the outer array 3. An empty
    // list keeps depth 1.
    for (const TypeParam& p : *params) depth = std::max(depth, p.type.depth() + 1);
    return Type(std::make_shared<const Rep>(
        Rep{std::move(name), std::move(params), std::move(display), depth, -1}));
}

Type Type::flat(std::string_view name) {
    // One shared instance per scalar type, at the scalar table's positions.
    constexpr std::size_t COUNT = std::size(SCALAR_TYPES);
    static const std::array<Type, COUNT> instances = [] {
        std::array<Type, COUNT> out;
        for (std::size_t i = 0; i < COUNT; ++i) {
            std::string n(SCALAR_TYPES[i].name);
            // The instance is made immortal so copies skip reference counting, and `scalar_index`
            // records position i.
            out[i] = Type(immortal(Rep{n, std::nullopt, n, 1, int(i)}));
        }
        return out;
    }();
    // A name not in the table gets a new representation on every call, which is why callers cache
    // the built-ins.
    for (std::size_t i = 0; i < COUNT; ++i) {
        if (SCALAR_TYPES[i].name == name) return instances[i];
    }
    std::string n(name);
    return Type(std::make_shared<const Rep>(Rep{n, std::nullopt, n, 1, -1}));
}

Type Type::function(std::vector<Type> args, Type result) {
    TypeParams params;
    params.reserve(args.size() + 1);
    for (Type& a : args) params.push_back(TypeParam{std::nullopt, std::move(a)});
    // The "return" label is ignored by the display text, but it takes part in equality and
    // ordering.
    params.push_back(TypeParam{std::string("return"), std::move(result)});
    return make("function", std::move(params));
}

std::optional<std::pair<std::vector<Type>, Type>> Type::function_signature(const Type& t) {
    const auto& params = t.params();
    // A "function" with one parameter yields no arguments and that parameter as the result.
    if (t.name() != "function" || !params || params->empty()) return std::nullopt;
    std::vector<Type> args;
    args.reserve(params->size() - 1);
    for (std::size_t i = 0; i + 1 < params->size(); ++i) args.push_back((*params)[i].type);
    return std::make_pair(std::move(args), params->back().type);
}

Type Type::with_element(std::string_view name, Type element) {
    TypeParams params;
    params.push_back(TypeParam{std::nullopt, std::move(element)});
    return make(std::string(name), std::move(params));
}

const Type* Type::element() const {
    const auto& params = rep_->params;
    if (!params || params->empty()) return nullptr;
    // The pointer points into the shared representation, so it stays valid only while some copy of
    // this type is alive.
    return &(*params)[0].type;
}

bool operator==(const Type& a, const Type& b) {
    if (a.rep_ == b.rep_) return true;
    // The display text is a function of the structure, so differing texts settle it quickly.
    if (a.rep_->display != b.rep_->display || a.rep_->name != b.rep_->name) return false;
    return a.rep_->params == b.rep_->params;
}

std::strong_ordering operator<=>(const Type& a, const Type& b) {
    if (a.rep_ == b.rep_) return std::strong_ordering::equal;
    if (auto c = a.rep_->name <=> b.rep_->name; c != 0) return c;
    const auto& pa = a.rep_->params;
    const auto& pb = b.rep_->params;
    // Names are equal at this point. Absent parameters sort before present ones, and two absent
    // lists are equal.
    if (!pa || !pb) return bool(pa) <=> bool(pb);
    const std::size_t n = std::min(pa->size(), pb->size());
    for (std::size_t i = 0; i < n; ++i) {
        const TypeParam& x = (*pa)[i];
        const TypeParam& y = (*pb)[i];
        // An unlabelled parameter sorts before a labelled one.
        if (auto c = x.label <=> y.label; c != 0) return c;
        if (auto c = x.type <=> y.type; c != 0) return c;
    }
    // When one list is a prefix of the other, the shorter list sorts first.
    return pa->size() <=> pb->size();
}

namespace types {
const Type& int_() {
    // Each accessor builds its instance on first call and then returns the same reference.
    static const Type t = Type::flat("int");
    return t;
}
const Type& decimal() {
    static const Type t = Type::flat("decimal");
    return t;
}
const Type& boolean() {
    static const Type t = Type::flat("boolean");
    return t;
}
const Type& text() {
    static const Type t = Type::flat("text");
    return t;
}
const Type& char_() {
    static const Type t = Type::flat("char");
    return t;
}
const Type& blank() {
    static const Type t = Type::flat("blank");
    return t;
}
const Type& date() {
    static const Type t = Type::flat("date");
    return t;
}
const Type& datetime() {
    static const Type t = Type::flat("datetime");
    return t;
}
const Type& time() {
    static const Type t = Type::flat("time");
    return t;
}
const Type& duration() {
    static const Type t = Type::flat("duration");
    return t;
}
const Type& currency() {
    static const Type t = Type::flat("currency");
    return t;
}
const Type& tonnage() {
    static const Type t = Type::flat("tonnage");
    return t;
}
const Type& percent() {
    static const Type t = Type::flat("percent");
    return t;
}
const Type& complex() {
    static const Type t = Type::flat("complex");
    return t;
}
const Type& container() {
    static const Type t = Type::flat("container");
    return t;
}
const Type& type() {
    static const Type t = Type::flat("type");
    return t;
}
}  // namespace types

std::string_view label(std::string_view type_name) {
    const ScalarType* t = find_scalar_type(type_name);
    // Names not found in the table come back as the very view that was passed in.
    return t ? t->label : type_name;
}

}  // namespace sumra
