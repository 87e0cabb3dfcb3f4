// The arena of one database store: every string and list the store hands out is a block of its
// pool and stays valid until the store goes away.
#pragma once

#include <vector>

class MirliPool {
public:
    MirliPool();
    ~MirliPool();
    MirliPool(const MirliPool&) = delete;
    MirliPool& operator=(const MirliPool&) = delete;

    // size bytes from the standard malloc, recorded for release; null when allocation failed.
    void* malloc(unsigned long size);

    // A NUL-terminated copy of text (length bytes followed by a NUL); null when out of memory.
    char* copy(const char* text, unsigned long length);

    std::vector<void*> blocks;
};
