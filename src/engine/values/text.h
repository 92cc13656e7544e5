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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sumra {

class Text {
public:
    static constexpr std::size_t INLINE_BYTES = 15;

    Text() noexcept { set_empty(); }
    explicit Text(std::string_view bytes) { set_bytes(bytes); }

    Text(const Text& other) noexcept {
        std::memcpy(raw_, other.raw_, sizeof raw_);
        retain();
    }
    Text(Text&& other) noexcept {
        std::memcpy(raw_, other.raw_, sizeof raw_);
        other.set_empty();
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
            other.set_empty();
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

    // The `size` bytes of `whole` that start at `from`. A short piece with 16 bytes of `whole`
    // readable from its start is loaded as two words and masked to its size: no copy of a
    // length known only at run time, which is what splitting a text spends most on. Made in
    // place (a Value holding it is made with std::in_place_type<Text>), it is stored once.
    Text(std::string_view whole, std::size_t from, std::size_t size) {
        if (size > INLINE_BYTES || whole.size() - from < sizeof(raw_)) {
            set_bytes(whole.substr(from, size));
            return;
        }
        std::uint64_t words[2];
        std::memcpy(words, whole.data() + from, sizeof words);
        // Keeps the low `size` bytes of the pair, whatever their split between the two words,
        // and puts the size byte in the last.
        const unsigned low_bits = static_cast<unsigned>(size < 8 ? size : 8) * 8;
        const unsigned high_bits = static_cast<unsigned>(size < 8 ? 0 : size - 8) * 8;
        words[0] &= low_bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << low_bits) - 1;
        store(words[0], (words[1] & ((std::uint64_t{1} << high_bits) - 1)) |
                            (std::uint64_t{INLINE_FLAG | size} << 56));
    }

    // An inline text's bytes as one number, its first byte lowest and its size byte left out;
    // false for a text in a block. Short texts are joined by shifting these.
    bool inline_bits(unsigned __int128& bits) const noexcept {
        if (!is_inline()) return false;
        std::memcpy(&bits, raw_, sizeof bits);
        bits &= ~(static_cast<unsigned __int128>(0xFF) << (8 * LAST));
        return true;
    }
    // The inline text of the `size` low bytes of `bits`, which are zero above them; `size` is
    // at most INLINE_BYTES.
    static Text from_inline_bits(unsigned __int128 bits, std::size_t size) noexcept {
        Text out;
        out.store(static_cast<std::uint64_t>(bits),
                  static_cast<std::uint64_t>(bits >> 64) | std::uint64_t{INLINE_FLAG | size} << 56);
        return out;
    }

    // How many bytes may be read from view().data(): an inline text's whole sixteen (its bytes,
    // the zeros after them and its size byte), so short texts can be read a word at a time.
    std::size_t readable() const noexcept { return is_inline() ? sizeof(raw_) : block_size(); }

    // Whether every byte is below 0x80. An inline text is read as its two words: the bytes
    // past its size are zero and its size byte is left out.
    bool is_ascii() const noexcept {
        if (!is_inline()) return block_is_ascii(view());
        std::uint64_t words[2];
        std::memcpy(words, raw_, sizeof words);
        constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
        return ((words[0] | (words[1] & (HIGH >> 8))) & HIGH) == 0;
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

    // The sixteen bytes written in one store. A text is read whole when it is moved, and a
    // read that spans several narrower stores waits for them to reach the cache first; texts
    // are moved right after they are made, so every whole write goes through here.
    void store(std::uint64_t low, std::uint64_t high) noexcept {
#if defined(__SSE2__)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(raw_),
                         _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)));
#else
        std::memcpy(raw_, &low, sizeof low);
        std::memcpy(raw_ + 8, &high, sizeof high);
#endif
    }
    void set_empty() noexcept { store(0, std::uint64_t{INLINE_FLAG} << 56); }

    void set_bytes(std::string_view bytes) {
        if (bytes.size() <= INLINE_BYTES) {
            set_inline(bytes.data(), bytes.size());
        } else {
            set_block(make_block(bytes), bytes.size());
        }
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
    static bool block_is_ascii(std::string_view bytes) noexcept;

    alignas(8) unsigned char raw_[16];
};

static_assert(sizeof(Text) == 16);

}  // namespace sumra
