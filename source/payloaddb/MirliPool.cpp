/*
 * Hands out heap blocks and records each in blocks, so that the destructor can free them together.
 */
#include "MirliPool.h"

#include <cstdlib>
#include <cstring>

MirliPool::MirliPool() {}

MirliPool::~MirliPool() {
    for (void* block : blocks) std::free(block);
}

void* MirliPool::malloc(unsigned long size) {
    void* block = std::malloc(size);
    if (block == nullptr) return nullptr;
    try {
        blocks.push_back(block);
    } catch (...) {
        std::free(block);
        return nullptr;
    }
    return block;
}

char* MirliPool::copy(const char* text, unsigned long length) {
    char* block = static_cast<char*>(malloc(length + 1));
    if (block == nullptr) return nullptr;
    // With length 0, text may be null: the copy is then an empty string.
    if (length > 0) std::memcpy(block, text, length);
    block[length] = '\0';
    return block;
}
