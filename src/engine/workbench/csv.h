// Tables as CSV text: a reader that takes the text in pieces of any size and hands over each
// record as soon as it is complete (so a file is read without holding it whole), and the writer
// of a table's canonical cell texts, which the reader reads back to an equal table.
//
// Records end at a line feed or a carriage return and line feed; a field in double quotes may
// hold the delimiter, quotes (doubled) and line ends. A UTF-8 byte-order mark at the start is
// skipped. Every field must be UTF-8 without NUL bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/values/value.h"
#include "engine/workbench/table_input.h"

namespace sumra {

class CsvReader {
public:
    // A complete record and the line it starts on (1-based). Returns false to stop reading. The
    // fields are valid during the call only.
    using RecordFn =
        std::function<bool(std::span<const std::string_view> fields, std::size_t line)>;

    explicit CsvReader(char delimiter);

    // Reads the next piece of the text, handing over the records it completes. Fails on text
    // that is not UTF-8 or holds a NUL byte, with the line it is on.
    Status feed(std::string_view piece, const RecordFn& record);
    // The end of the text: hands over a last record without a line end; fails when a quoted
    // field is still open.
    Status finish(const RecordFn& record);

private:
    Status start(const RecordFn& record);
    Status scan(std::string_view piece, const RecordFn& record);
    Status scan_piece(std::string_view piece, const RecordFn& record);
    Status end_record(const RecordFn& record);
    Status end_field();
    // The field being read moved out of the piece into field_, before a byte is added to it
    // that does not follow it in the piece.
    void own_field();
    // One byte added to the field being read, which then is no longer read in place.
    void add_to_field(char c);
    // What still points into a piece about to go away, copied: the record's fields so far and
    // the field being read.
    void keep_beyond(std::string_view piece);

    char delimiter_;
    // Per byte: PLAIN, UNUSUAL (not ASCII, or NUL) or STOP (the delimiter, a quote, a line end).
    std::array<std::uint8_t, 256> classes_{};
    bool started_ = false;     // past a possible byte-order mark
    std::string head_;         // the first bytes, while they may still be a byte-order mark
    bool quoted_ = false;      // inside a quoted field
    bool quote_seen_ = false;  // a quote inside a quoted field: the end, or the first of two
    bool after_cr_ = false;    // a carriage return ended the last record
    bool field_started_ = false;
    bool unusual_ = false;  // the field holds a byte that is not ASCII, or a NUL
    // The field being read: while it is one run of bytes of the piece being scanned, it is read
    // in place ([in_place_, in_place_end_)); otherwise its bytes are gathered in field_.
    const char* in_place_ = nullptr;
    const char* in_place_end_ = nullptr;
    std::string field_;
    // The bytes of the record's fields not read in place, one string per field position, kept
    // from record to record (a deque: its strings stay where they are as it grows).
    std::deque<std::string> owned_;
    std::vector<std::string_view> fields_;
    std::size_t count_ = 0;  // of fields_ in the record being read
    std::size_t line_ = 1;   // of the next byte
    std::size_t record_line_ = 1;
    bool stopped_ = false;
};

// Fills a table from CSV records: with a header, the first record names the columns (each a
// schema column, in any order); without, the fields are in schema order. Every problem is
// collected with the line it is on.
class CsvTable {
public:
    CsvTable(TableInput input, bool header) : input_(std::move(input)), header_(header) {}

    // Takes one record (the callback of CsvReader).
    bool record(std::span<const std::string_view> fields, std::size_t line);
    // A problem of the text itself (an open quote, a byte that is not UTF-8).
    void problem(std::string message);
    // The text is `total` bytes long and the first `read` of them gave the records so far: room
    // is made for as many rows as the whole text will give at that rate.
    void expect_bytes(std::uint64_t total, std::uint64_t read);

    Validated<Table> finish() &&;

private:
    TableInput input_;
    bool header_;
    bool have_header_ = false;
    std::vector<std::optional<std::size_t>> order_;  // field index -> schema column
    std::size_t rows_ = 0;
};

// The table as CSV text, handed to `write` in pieces of about 64 KiB: a header line of the column
// names, then one line per row of the cells' canonical texts, each line ended by "\r\n"; a field
// that holds the delimiter, a quote, a line end or space at either end is quoted. Stops (false)
// when `write` returns false.
bool write_csv(const Table& table, char delimiter,
               const std::function<bool(std::string_view piece)>& write);

}  // namespace sumra
