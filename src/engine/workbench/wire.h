// The binary state of tables, arrays and sessions, for sending them to another process or keeping
// them: a sealed envelope (a magic, a format version, what it holds, its length and a checksum)
// around a payload that writes a table column by column. A column whose cells share one scalar
// kind is written as lanes of integers, each packed to the fewest bytes its range needs (a lane
// whose values are all equal takes none); texts are written once each when they repeat. Reading
// checks everything it reads, so a state that was cut, changed or made up gives an error and
// never a value that breaks the engine's invariants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/syntax/ast.h"
#include "engine/values/type.h"
#include "engine/values/value.h"

namespace sumra::wire {

// The format this version writes, and the newest it reads.
inline constexpr std::uint32_t FORMAT_VERSION = 1;

// What an envelope holds.
enum class Kind : std::uint8_t { Table = 'T', Array = 'A', Session = 'S' };

class Writer {
public:
    Writer() = default;
    // A writer whose bytes start with room for the envelope that `seal` fills in.
    static Writer for_state();

    void byte(std::uint8_t b) { out_.push_back(static_cast<char>(b)); }
    void varint(std::uint64_t v);
    void signed_varint(std::int64_t v);
    void text(std::string_view s);
    void raw(const void* data, std::size_t size);
    void type(const Type& type);
    // A list of integers packed to the fewest bytes per value that its range needs.
    void lane(std::span<const std::int64_t> values);

    std::string& bytes() { return out_; }

private:
    std::string out_;
};

class Reader {
public:
    explicit Reader(std::string_view bytes) : data_(bytes) {}

    // Each read fails with "The state is corrupt." when the bytes run out or do not hold what
    // is read.
    Result<std::uint8_t> byte();
    Result<std::uint64_t> varint();
    Result<std::int64_t> signed_varint();
    // A count of things that each take at least `min_bytes` bytes of what is left: refuses a
    // count that the rest of the state cannot hold, so nothing is reserved for it.
    Result<std::size_t> count(std::size_t min_bytes = 1);
    Result<std::string_view> text();
    Result<std::string_view> raw(std::size_t size);
    Result<Type> type();
    Result<std::vector<std::int64_t>> lane(std::size_t count);
    bool at_end() const { return position_ == data_.size(); }
    std::size_t left() const { return data_.size() - position_; }

private:
    std::string_view data_;
    std::size_t position_ = 0;
};

ExpressionError corrupt();

// How the values that belong to a session are written and read: function values (by the
// declaration they come from, or what a closure was made from), the steps of lazy sequences,
// and structs (linked back to their declaration). Without a session, function values and
// lazy steps are refused and struct values keep their own names.
class Links {
public:
    virtual ~Links() = default;
    virtual Status write_function(Writer& out, const FunctionValue& function) const;
    virtual Result<Value> read_function(Reader& in) const;
    virtual Status write_step(Writer& out, const LazyTransform& step) const;
    // `sequence` with the step read appended.
    virtual Result<Value> read_step(Reader& in, const LazySequence& sequence,
                                    LazyTransformKind kind) const;
    // The shared names of the declared struct `name` when its fields are exactly `fields`.
    virtual std::shared_ptr<const StructNames> struct_names(
        std::string_view name, const std::vector<std::string>& fields) const;
};

// A syntax tree as the parser makes it (positions kept, no decisions of the checker).
Status write_node(Writer& out, const Node& node, const Links& links);
Result<NodePtr> read_node(Reader& in, const Links& links);

// One value of any kind.
Status write_value(Writer& out, const Value& value, const Links& links);
Result<Value> read_value(Reader& in, const Links& links);

// The cells of one column (or an array's elements), every cell blank or of type `type`.
Status write_cells(Writer& out, std::span<const Value> cells, const Links& links);
Result<std::vector<Value>> read_cells(Reader& in, std::size_t count, const Type& type,
                                      const Links& links);

Status write_table(Writer& out, const Table& table, const Links& links);
Result<Value> read_table(Reader& in, const Links& links);
Status write_array(Writer& out, const Array& array, const Links& links);
Result<Value> read_array(Reader& in, const Links& links);

// The whole state: the envelope filled in around what was written after it.
std::string seal(Kind kind, Writer&& written);
// The payload of a state holding `kind`, after the checks of the envelope: "Not a sumrakit
// state.", a newer format, the wrong kind, a cut state, a checksum that does not match.
Result<std::string_view> open(std::string_view state, Kind kind);

// The whole state of a table or an array, and back.
Result<std::string> table_state(const Table& table);
Result<Value> table_from_state(std::string_view state);
Result<std::string> array_state(const Array& array);
Result<Value> array_from_state(std::string_view state);

}  // namespace sumra::wire
