/*
 * Streams CSV text into records and writes tables back as CSV. The reader takes text in pieces
 * through `feed`, holding the first bytes until a byte-order mark can be ruled out, then scans
 * each piece. A byte-class table lets runs of ordinary bytes pass quickly. Fields stay as views
 * into the piece where they can, and only what a piece's end leaves unfinished is copied. Each
 * complete record goes to the callback with its first line number, and `finish` flushes the last
 * one. CsvTable maps header names to schema columns. `write_csv` quotes fields where needed and
 * emits the output in chunks.
 */
#include "engine/workbench/csv.h"

#include <utility>

#include "engine/limits.h"
#include "engine/operators/formatting.h"
#include "engine/text/unicode.h"

namespace sumra {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
// Output is handed to `write` once it reaches this size; the reserve leaves room for the row that
// crosses it.
constexpr std::size_t WRITE_PIECE = 64 * 1024;

ExpressionError at_line(std::size_t line, const std::string& message) {
    return ExpressionError(line_prefix(line) + message);
}

}  // namespace

namespace {

// PLAIN bytes only extend a field. UNUSUAL bytes also mark it for UTF-8 and NUL checks. STOP bytes
// end the fast run and are handled one at a time. Because PLAIN is zero, OR-ing the classes of a
// run leaves it nonzero if any byte was unusual.
constexpr std::uint8_t PLAIN = 0;
constexpr std::uint8_t UNUSUAL = 1;
constexpr std::uint8_t STOP = 2;

}  // namespace

CsvReader::CsvReader(char delimiter) : delimiter_(delimiter) {
    for (std::size_t b = 0x80; b < 256; ++b) classes_[b] = UNUSUAL;
    classes_[0] = UNUSUAL;
    // The delimiter, the quote and both line-end bytes are the only bytes that can change the
    // parser's state.
    for (const char c : {delimiter, '"', '\n', '\r'})
        classes_[static_cast<unsigned char>(c)] = STOP;
}

// Copies the in-place view into `field_` before the field is changed or its piece goes away.
void CsvReader::own_field() {
    if (in_place_ == nullptr) return;
    field_.assign(in_place_, in_place_end_);
    in_place_ = in_place_end_ = nullptr;
}

void CsvReader::add_to_field(char c) {
    own_field();
    field_ += c;
}

Status CsvReader::end_field() {
    std::string_view field;
    if (in_place_ != nullptr) {
        field = std::string_view(in_place_, static_cast<std::size_t>(in_place_end_ - in_place_));
        in_place_ = in_place_end_ = nullptr;
    } else {
        // The strings are reused from record to record, keeping their capacity.
        while (owned_.size() <= count_) owned_.emplace_back();
        // Swapping gives the slot this field's buffer and hands the slot's old buffer back for
        // reuse.
        owned_[count_].swap(field_);
        field = owned_[count_];
    }
    field_.clear();
    // Only a field with a byte outside printable ASCII needs a closer look.
    if (unusual_) {
        unusual_ = false;
        // NUL is classed unusual, so checking here catches every NUL outside quotes.
        if (field.find('\0') != std::string_view::npos) {
            return at_line(record_line_, "the file holds a NUL byte; it is not a text file");
        }
        if (!unicode::is_valid_utf8(field)) return at_line(record_line_, "the text is not UTF-8");
    }
    // Each field is charged its bytes plus one string header against the budget.
    charge_bytes(field.size() + sizeof(std::string));
    // `fields_` only grows; slots past `count_` hold stale views that are never read.
    if (count_ < fields_.size()) {
        fields_[count_] = field;
    } else {
        fields_.push_back(field);
    }
    ++count_;
    field_started_ = false;
    return {};
}

// Views from the unfinished record that still point into the finished piece are copied into
// `owned_`, because the piece's memory is not the reader's.
void CsvReader::keep_beyond(std::string_view piece) {
    const char* begin = piece.data();
    const char* end = begin + piece.size();
    for (std::size_t f = 0; f < count_; ++f) {
        const char* at = fields_[f].data();
        // A field already owned, or empty with no data, needs no copy.
        if (at == nullptr || at < begin || at >= end) continue;  // owned already, or empty
        while (owned_.size() <= f) owned_.emplace_back();
        owned_[f].assign(fields_[f]);
        fields_[f] = owned_[f];
    }
    own_field();
}

Status CsvReader::end_record(const RecordFn& record) {
    TRY(end_field());
    // A line with nothing on it is no record (a blank line, the end of the last line).
    const bool blank = count_ == 1 && fields_[0].empty() && !field_started_;
    // Once the callback returns false, no further record is delivered, and scanning stops at the
    // next byte.
    if (!blank && !stopped_) {
        stopped_ = !record(std::span<const std::string_view>(fields_.data(), count_), record_line_);
    }
    count_ = 0;
    // `line_` has already moved past the line end, so the next record starts on the following
    // line.
    record_line_ = line_;
    return {};
}

Status CsvReader::feed(std::string_view piece, const RecordFn& record) {
    if (started_) return scan(piece, record);
    // The first bytes are held until it is clear whether they are a byte-order mark.
    head_.append(piece);
    // With one-byte pieces, the first two are held and the third starts the scan.
    if (head_.size() < BOM.size()) return {};
    return start(record);
}

Status CsvReader::start(const RecordFn& record) {
    started_ = true;
    // The local copy outlives the scan, and `scan` copies any views into it before it is
    // destroyed.
    const std::string text = std::move(head_);
    std::string_view view(text);
    if (view.substr(0, BOM.size()) == BOM) view.remove_prefix(BOM.size());
    return scan(view, record);
}

Status CsvReader::scan(std::string_view piece, const RecordFn& record) {
    // Fields are read in place in the piece; what the piece's end leaves unfinished is copied.
    Status status = scan_piece(piece, record);
    keep_beyond(piece);
    return status;
}

Status CsvReader::scan_piece(std::string_view piece, const RecordFn& record) {
    const char* p = piece.data();
    const char* const end = p + piece.size();
    while (p < end) {
        if (stopped_) return {};
        // The fast path runs only outside quotes, and not straight after a CR, which needs its
        // next byte examined.
        if (!quoted_ && !after_cr_) {
            // A run of bytes that end nothing goes into the field at once.
            const char* run = p;
            std::uint8_t seen = PLAIN;
            std::uint8_t kind;
            while (run < end && (kind = classes_[static_cast<unsigned char>(*run)]) != STOP) {
                seen |= kind;
                ++run;
            }
            if (run != p) {
                field_started_ = true;
                unusual_ |= seen != PLAIN;
                // A new field becomes a view; a run right after the current view extends it;
                // anything else is copied.
                if (in_place_ == nullptr && field_.empty()) {
                    in_place_ = p;
                    in_place_end_ = run;
                } else if (in_place_ != nullptr && in_place_end_ == p) {
                    in_place_end_ = run;
                } else {
                    own_field();
                    field_.append(p, run);
                }
                p = run;
                continue;
            }
        }
        const char c = *p++;
        if (quoted_) {
            // A quote inside a quoted field waits for the next byte: a second quote gives a
            // literal quote, so `"a""b"` reads as a"b.
            if (quote_seen_) {
                quote_seen_ = false;
                if (c == '"') {
                    add_to_field('"');
                    continue;
                }
                // That byte then falls through to the unquoted handling, so `"ab"cd` reads as
                // abcd.
                quoted_ = false;  // the closing quote: what follows is read as unquoted text
            } else if (c == '"') {
                quote_seen_ = true;
                continue;
            } else {
                // A line end inside quotes counts a line but does not end the record.
                if (c == '\n') ++line_;
                unusual_ |= static_cast<unsigned char>(c) >= 0x80 || c == '\0';
                add_to_field(c);
                continue;
            }
        }
        if (after_cr_) {
            after_cr_ = false;
            // A lone CR ends a record by itself, and a CRLF counts as one line end.
            if (c == '\n') continue;  // the rest of a "\r\n"
        }
        if (c == delimiter_) {
            TRY(end_field());
            continue;
        }
        if (c == '\n' || c == '\r') {
            ++line_;
            after_cr_ = c == '\r';
            TRY(end_record(record));
            continue;
        }
        // A quote opens a quoted field only at the field's start; in `ab"c` it is kept as text.
        if (c == '"' && !field_started_ && field_.empty()) {
            quoted_ = true;
            field_started_ = true;
            continue;
        }
        field_started_ = true;
        unusual_ |= static_cast<unsigned char>(c) >= 0x80 || c == '\0';
        add_to_field(c);
    }
    return {};
}

Status CsvReader::finish(const RecordFn& record) {
    // Input shorter than a byte-order mark is scanned here.
    if (!started_) TRY(start(record));
    // A quote seen last means the closing quote was the final byte, so the field is complete.
    if (quoted_ && !quote_seen_) {
        return at_line(record_line_, "a quoted field is not closed before the end of the file");
    }
    quoted_ = false;
    // A last line with no line end still yields its record.
    if (!field_.empty() || field_started_ || count_ > 0) TRY(end_record(record));
    return {};
}

bool CsvTable::record(std::span<const std::string_view> fields, std::size_t line) {
    const std::vector<ValidatedColumn>& columns = input_.columns();
    if (header_ && !have_header_) {
        have_header_ = true;
        std::vector<bool> named(columns.size(), false);
        for (const std::string_view field : fields) {
            // Header names are trimmed and matched exactly; if the schema repeats a name, the last
            // such column wins.
            const std::string_view name = unicode::trim_white_space(field);
            std::optional<std::size_t> found;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                if (columns[c].name == name) found = c;
            }
            // A repeated header name is reported, and that field is then ignored.
            if (found && named[*found]) {
                input_.problem(
                    std::nullopt, *found,
                    line_prefix(line) + "the header names " + std::string(name) + " twice");
                found.reset();
            }
            if (!found) {
                input_.problem(
                    std::nullopt, 0,
                    line_prefix(line) + std::string(name) + ": the schema has no such column");
            } else {
                named[*found] = true;
            }
            // `order_` maps each field's position to its column, or to nothing for an ignored
            // field.
            order_.push_back(found);
        }
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (!named[c]) {
                input_.problem(
                    std::nullopt, c,
                    line_prefix(line) + columns[c].name + ": the header has no such column");
            }
        }
        return true;
    }
    if (order_.empty()) {
        // Without a header, fields are taken in schema order.
        for (std::size_t c = 0; c < columns.size(); ++c) order_.push_back(c);
    }
    const std::size_t row = rows_++;
    // The row index is taken before the fit check, and returning true keeps the reader going.
    if (!input_.fits_row(row, fields.size(), order_.size(), line)) return true;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (order_[f]) input_.add(row, *order_[f], fields[f], line);
    }
    // Returning false stops the reader once the budget is spent.
    return !out_of_budget();
}

void CsvTable::expect_bytes(std::uint64_t total, std::uint64_t read) {
    // These guards rule out a division by zero and an estimate made after everything has been
    // read.
    if (read == 0 || rows_ == 0 || total <= read) return;
    // A few percent over the estimate, for lines that grow longer further down.
    const std::uint64_t expected = rows_ * (total / static_cast<double>(read)) * 1.05 + 16;
    input_.expect_rows(static_cast<std::size_t>(expected));
}

void CsvTable::problem(std::string message) { input_.problem(std::nullopt, 0, std::move(message)); }

Validated<Table> CsvTable::finish() && { return std::move(input_).finish(rows_); }

namespace {

void append_field(std::string& out, std::string_view text, char delimiter) {
    // Quoting is needed for a delimiter, a quote, a CR or LF, or a leading or trailing space; a"b
    // is written as "a""b".
    const bool quote =
        text.find_first_of(std::string{delimiter, '"', '\n', '\r'}) != std::string_view::npos ||
        (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

bool write_csv(const Table& table, char delimiter,
               const std::function<bool(std::string_view piece)>& write) {
    std::string out;
    out.reserve(WRITE_PIECE + 1024);
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        if (c > 0) out += delimiter;
        append_field(out, table.columns[c].name, delimiter);
    }
    // Lines end in CRLF, header included.
    out += "\r\n";
    const std::size_t rows = table.row_count();
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < table.data.size(); ++c) {
            if (c > 0) out += delimiter;
            append_field(out, format_result(table.data[c][r]), delimiter);
        }
        out += "\r\n";
        if (out.size() >= WRITE_PIECE) {
            // A refused write or a spent budget ends the output with false, and the rest is not
            // written.
            if (!write(out) || out_of_budget()) return false;
            out.clear();
        }
    }
    // An empty buffer means every row has already been written.
    return out.empty() || write(out);
}

}  // namespace sumra
