// Static types: a name and an optional list of (optional label, type) parameters. Structural
// equality of that shape is the whole of type identity; the display text ("array{int}",
// "table{name: text, qty: tonnage}", "(int, text) -> boolean") keys every registry.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sumra {

class Type;

struct TypeParam;
using TypeParams = std::vector<TypeParam>;

class Type {
public:
    // The empty type: name "" and no parameters. Only placeholders use it.
    Type() : rep_(empty_rep()) {}

    // Any name, with or without a parameter list (absent differs from present-and-empty).
    static Type make(std::string name, std::optional<TypeParams> params);
    static Type make(std::string name) { return flat(name); }
    // A name without parameters. Built-in scalar names share one cached instance each, so this
    // allocates nothing for them.
    static Type flat(std::string_view name);
    // "function" with the argument types unlabelled, then ("return", result).
    static Type function(std::vector<Type> args, Type result);
    // (arguments, result) when the name is "function" and the parameter list is present and not
    // empty: the last parameter is the result, the earlier ones the arguments (labels ignored).
    static std::optional<std::pair<std::vector<Type>, Type>> function_signature(const Type& t);
    // One unlabelled element parameter: "array{int}", "matrix{decimal}", "lazy{int}".
    static Type with_element(std::string_view name, Type element);

    const std::string& name() const;
    const std::optional<TypeParams>& params() const;
    // The display text, computed once when the type is made.
    const std::string& display() const;
    // How deeply the type nests: 1 without parameters, else one more than its deepest parameter.
    std::uint32_t depth() const;
    // The type's position in the table of scalar types, or -1 for any other type.
    int scalar_index() const;

    // The first parameter's type for single-parameter types (element of array/matrix/lazy/column).
    const Type* element() const;

    friend bool operator==(const Type& a, const Type& b);
    friend std::strong_ordering operator<=>(const Type& a, const Type& b);

    struct Rep;

private:
    // A representation that lives as long as the process, held without a reference count: the
    // scalar types and the empty type are copied and dropped all the time by the checker and the
    // evaluator, and a shared count would make each copy an atomic add and each drop an atomic
    // subtract.
    static std::shared_ptr<const Rep> immortal(Rep rep);
    // The empty type's representation, made on first use (so that a type made while statics
    // are initialised finds it).
    static const std::shared_ptr<const Rep>& empty_rep();

    explicit Type(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
    std::shared_ptr<const Rep> rep_;
};

struct TypeParam {
    std::optional<std::string> label;
    Type type;

    friend bool operator==(const TypeParam& a, const TypeParam& b) {
        return a.label == b.label && a.type == b.type;
    }
};

// What a type shares between its copies. Defined here so that reading a part of a type, which
// the checker does for every node, is a load rather than a call.
struct Type::Rep {
    std::string name;
    std::optional<TypeParams> params;
    std::string display;
    std::uint32_t depth = 1;
    int scalar_index = -1;  // set on the one shared instance of each scalar type
};

inline std::shared_ptr<const Type::Rep> Type::immortal(Rep rep) {
    return std::shared_ptr<const Rep>(std::shared_ptr<const Rep>(), new Rep(std::move(rep)));
}

inline const std::shared_ptr<const Type::Rep>& Type::empty_rep() {
    static const std::shared_ptr<const Rep> rep = immortal(Rep{});
    return rep;
}

inline const std::string& Type::name() const { return rep_->name; }
inline const std::optional<TypeParams>& Type::params() const { return rep_->params; }
inline const std::string& Type::display() const { return rep_->display; }
inline std::uint32_t Type::depth() const { return rep_->depth; }
inline int Type::scalar_index() const { return rep_->scalar_index; }

// The shared instances of the built-in flat types.
namespace types {
const Type& int_();
const Type& decimal();
const Type& boolean();
const Type& text();
const Type& char_();
const Type& blank();
const Type& date();
const Type& datetime();
const Type& time();
const Type& duration();
const Type& currency();
const Type& tonnage();
const Type& percent();
const Type& complex();
const Type& container();
const Type& type();
}  // namespace types

// The phrase used for a type name in messages ("a whole number", "a currency amount"); any
// name not in the table ("array{int}", "Point") comes back unchanged.
std::string_view label(std::string_view type_name);

}  // namespace sumra
