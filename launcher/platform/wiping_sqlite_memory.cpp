#include "wiping_sqlite_memory.h"

#include <sqlite3.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Each block starts with a header holding the size SQLite asked for, so that free knows how
// much to wipe. Sixteen bytes keep the alignment that malloc gives.
struct alignas(16) block_header {
    size_t size;
};
constexpr size_t HEADER_SIZE = sizeof(block_header);
static_assert(HEADER_SIZE == 16, "the header keeps malloc's alignment");

block_header* header_of(void* memory) {
    return reinterpret_cast<block_header*>(static_cast<unsigned char*>(memory) - HEADER_SIZE);
}

void* wiping_malloc(int size) {
    if (size <= 0) return nullptr;
    void* block = malloc(HEADER_SIZE + static_cast<size_t>(size));
    if (!block) return nullptr;
    static_cast<block_header*>(block)->size = static_cast<size_t>(size);
    return static_cast<unsigned char*>(block) + HEADER_SIZE;
}

void wiping_free(void* memory) {
    if (!memory) return;
    block_header* block = header_of(memory);
    explicit_bzero(block, HEADER_SIZE + block->size);
    free(block);
}

int wiping_size(void* memory) {
    return memory ? static_cast<int>(header_of(memory)->size) : 0;
}

// realloc could move the block and leave the old copy unwiped: always a new block.
void* wiping_realloc(void* memory, int size) {
    void* moved = wiping_malloc(size);
    if (!moved) return nullptr;
    size_t kept = header_of(memory)->size;
    if (kept > static_cast<size_t>(size)) kept = static_cast<size_t>(size);
    memcpy(moved, memory, kept);
    wiping_free(memory);
    return moved;
}

int wiping_roundup(int size) {
    return (size + 7) & ~7;
}

int wiping_init(void*) {
    return SQLITE_OK;
}

void wiping_shutdown(void*) {}

const sqlite3_mem_methods WIPING_METHODS = {
    wiping_malloc,  wiping_free, wiping_realloc,  wiping_size,
    wiping_roundup, wiping_init, wiping_shutdown, nullptr,
};

bool installed = false;

}  // namespace

int use_wiping_sqlite_memory(void) {
    if (installed) return 0;
    if (sqlite3_config(SQLITE_CONFIG_MALLOC, &WIPING_METHODS) != SQLITE_OK) return -1;
    installed = true;
    return 0;
}
