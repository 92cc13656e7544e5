#include "engine/values/text.h"

#include <cstddef>
#include <new>

#include "engine/limits.h"
#include "engine/text/unicode.h"

namespace sumra {

// A block and its bytes are one allocation; while the call that made it runs, it counts
// against that call's budgets.
Text::Block* Text::new_block(std::size_t size) {
    const std::size_t allocation = offsetof(Block, data) + size;
    void* memory = ::operator new(allocation);
    Block* block = ::new (memory) Block{{1}, 0, {}};
    block->call = charge_text(heap_block_bytes(allocation), size);
    return block;
}

Text::Block* Text::make_block(std::string_view bytes) {
    Block* block = new_block(bytes.size());
    std::memcpy(block->data, bytes.data(), bytes.size());
    return block;
}

void Text::free_block(Block* block, std::size_t size) noexcept {
    refund_text(block->call, heap_block_bytes(offsetof(Block, data) + size), size);
    block->~Block();
    ::operator delete(block);
}

bool Text::block_is_ascii(std::string_view bytes) noexcept { return unicode::is_ascii(bytes); }

}  // namespace sumra
