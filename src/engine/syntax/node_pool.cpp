// Where syntax-tree nodes live: a pool of fixed-size blocks shared by all trees.
//
// Freed blocks go onto a free list of the freeing thread; a thread that runs out takes the shared
// list, or carves a new slab. Slabs are never returned, so memory stays at the most nodes ever
// alive at once; a thread that ends hands its free list to the shared one. Under AddressSanitizer
// the pool steps aside so that every node is checked as its own allocation.

#include <cstddef>
#include <mutex>

#include "engine/sanitizers.h"
#include "engine/syntax/ast.h"

namespace sumra {

#if !SUMRA_ADDRESS_SANITIZER
namespace {

struct FreeBlock {
    FreeBlock* next;
};

constexpr std::size_t BLOCKS_PER_SLAB = 512;
static_assert(sizeof(Node) >= sizeof(FreeBlock) && sizeof(Node) % alignof(FreeBlock) == 0);

struct SharedPool {
    std::mutex mutex;
    FreeBlock* free = nullptr;
    std::vector<void*> slabs;  // kept reachable; never released
};

SharedPool& shared_pool() {
    static SharedPool* pool = new SharedPool;  // outlives every thread and static destructor
    return *pool;
}

// The free list of this thread. Plain data, so it stays usable while the thread's other
// thread-locals are being destroyed; after `spilled`, frees go to the shared list. Read on every
// node made or freed, so placed in the static block of thread storage: the module is loaded at
// run time, and the general model would call into the loader on each access.
thread_local FreeBlock* local_free __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local bool spilled __attribute__((tls_model("initial-exec"))) = false;
thread_local bool exit_registered __attribute__((tls_model("initial-exec"))) = false;

// Appends the chain starting at `head` to the shared list.
void give_to_shared(FreeBlock* head) {
    if (!head) return;
    FreeBlock* tail = head;
    while (tail->next) tail = tail->next;
    SharedPool& pool = shared_pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    tail->next = pool.free;
    pool.free = head;
}

struct ThreadExit {
    ~ThreadExit() {
        spilled = true;
        give_to_shared(std::exchange(local_free, nullptr));
    }
};

// Makes sure this thread hands its free list over when it ends; called before the list first
// receives blocks, whether from a refill or from a free.
void register_thread_exit() {
    thread_local ThreadExit thread_exit;
    (void)thread_exit;
    exit_registered = true;
}

// Refills this thread's list: the shared list if it has blocks, else a new slab.
void refill() {
    if (!exit_registered) register_thread_exit();
    SharedPool& pool = shared_pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.free) {
        local_free = std::exchange(pool.free, nullptr);
        return;
    }
    char* slab = static_cast<char*>(::operator new(sizeof(Node) * BLOCKS_PER_SLAB));
    pool.slabs.push_back(slab);
    for (std::size_t i = BLOCKS_PER_SLAB; i-- > 0;) {
        auto* block = reinterpret_cast<FreeBlock*>(slab + i * sizeof(Node));
        block->next = local_free;
        local_free = block;
    }
}

}  // namespace

void prepare_node_pool_thread() {
    if (!exit_registered) register_thread_exit();
    (void)local_free;
    (void)spilled;
}

void* Node::operator new(std::size_t) {
    if (spilled) {
        // The thread is ending: take one block from the shared pool.
        SharedPool& pool = shared_pool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (FreeBlock* block = pool.free) {
            pool.free = block->next;
            return block;
        }
        return ::operator new(sizeof(Node));  // a stray block: joins the pool when freed
    }
    if (!local_free) refill();
    FreeBlock* block = local_free;
    local_free = block->next;
    return block;
}

void Node::operator delete(void* p, std::size_t) {
    auto* block = static_cast<FreeBlock*>(p);
    if (spilled) {
        block->next = nullptr;
        give_to_shared(block);
        return;
    }
    if (!exit_registered) register_thread_exit();
    block->next = local_free;
    local_free = block;
}
#else
void prepare_node_pool_thread() {}
void* Node::operator new(std::size_t size) { return ::operator new(size); }
void Node::operator delete(void* p, std::size_t) { ::operator delete(p); }
#endif

}  // namespace sumra
