// The payload of a text value: immutable UTF-8 bytes. Texts of up to 15 bytes (most words, codes
// and names) are held inside the value itself, so making, copying and dropping them allocates
// nothing and touches no shared counter; longer texts live in one block shared by every copy.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace sumra {

class Text {
public:
    static constexpr std::size_t INLINE_BYTES = 15;

    Text() noexcept { set_inline(nullptr, 0); }
    explicit Text(std::string_view bytes) {
        if (bytes.size() <= INLINE_BYTES) {
            set_inline(bytes.data(), bytes.size());
        } else {
            set_block(make_block(bytes), bytes.size());
        }
    }

    Text(const Text& other) noexcept {
        std::memcpy(raw_, other.raw_, sizeof raw_);
        retain();
    }
    Text(Text&& other) noexcept {
        std::memcpy(raw_, other.raw_, sizeof raw_);
        other.set_inline(nullptr, 0);
    }
    Text& operator=(const Text& other) noexcept {
        if (this != &other) {
            other.retain();
            release();
            std::memcpy(raw_, other.raw_, sizeof raw_);
        }
        return *this;
    }
    Text& operator=(Text&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(raw_, other.raw_, sizeof raw_);
            other.set_inline(nullptr, 0);
        }
        return *this;
    }
    ~Text() { release(); }

    // A text of `size` bytes written where it will live by `fill(char* out)`, which writes
    // exactly `size` bytes: a result measured beforehand is built without a second copy.
    template <class Fill>
    static Text filled(std::size_t size, Fill&& fill) {
        Text out;  // inline and zeroed
        if (size <= INLINE_BYTES) {
            // Written where it lives: the bytes past `size` stay zero, and the last one is the
            // size byte, which `fill` never reaches.
            fill(reinterpret_cast<char*>(out.raw_));
            out.raw_[LAST] = static_cast<unsigned char>(INLINE_FLAG | size);
        } else {
            Block* block = new_block(size);
            fill(block->data);
            out.set_block(block, size);
        }
        return out;
    }

    std::string_view view() const noexcept {
        if (is_inline()) {
            return {reinterpret_cast<const char*>(raw_),
                    static_cast<std::size_t>(raw_[LAST] & SIZE_MASK)};
        }
        return {block()->data, block_size()};
    }

private:
    struct Block {
        std::atomic<std::uint32_t> references;
        std::uint64_t call;  // the call charged for the block (limits.h), 0 for none
        char data[1];        // the bytes, allocated past the end of the block
    };

    // An inline text keeps its length in the last byte with the top bit set. A block's size is
    // stored in the last eight bytes, little-endian, and no text is long enough to set that bit.
    static constexpr std::size_t LAST = 15;
    static constexpr unsigned char INLINE_FLAG = 0x80;
    static constexpr unsigned char SIZE_MASK = 0x7F;
    static_assert(std::endian::native == std::endian::little);

    bool is_inline() const noexcept { return (raw_[LAST] & INLINE_FLAG) != 0; }

    Block* block() const noexcept {
        Block* b;
        std::memcpy(&b, raw_, sizeof b);
        return b;
    }
    std::size_t block_size() const noexcept {
        std::uint64_t size;
        std::memcpy(&size, raw_ + 8, sizeof size);
        return static_cast<std::size_t>(size);
    }

    void set_inline(const char* bytes, std::size_t size) noexcept {
        std::memset(raw_, 0, sizeof raw_);
        if (size > 0) std::memcpy(raw_, bytes, size);
        raw_[LAST] = static_cast<unsigned char>(INLINE_FLAG | size);
    }
    void set_block(Block* b, std::size_t size) noexcept {
        const std::uint64_t wide = size;
        std::memcpy(raw_, &b, sizeof b);
        std::memcpy(raw_ + 8, &wide, sizeof wide);
    }

    void retain() const noexcept {
        if (!is_inline()) block()->references.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (is_inline()) return;
        Block* b = block();
        if (b->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            free_block(b, block_size());
        }
    }

    static Block* make_block(std::string_view bytes);
    // A block for `size` bytes not yet written, charged as make_block charges.
    static Block* new_block(std::size_t size);
    static void free_block(Block* block, std::size_t size) noexcept;

    alignas(8) unsigned char raw_[16];
};

static_assert(sizeof(Text) == 16);

}  // namespace sumra
