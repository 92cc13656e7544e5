#include "engine/values/text.h"

#include <cstddef>
#include <new>

#include "engine/limits.h"

namespace sumra {

Text::Block* Text::make_block(std::string_view bytes) {
    charge_text_bytes(bytes.size());
    void* memory = ::operator new(offsetof(Block, data) + bytes.size());
    Block* block = ::new (memory) Block{{1}, {}};
    std::memcpy(block->data, bytes.data(), bytes.size());
    return block;
}

void Text::free_block(Block* block) noexcept {
    block->~Block();
    ::operator delete(block);
}

}  // namespace sumra
