// The rollback journal of a write-back of the shared cache, in SQLite's own format, so that every
// SQLite user of the file plays it back after a crash as it plays back its own: a header (the magic,
// the number of pages kept, a nonce for the checksums, the file's size in pages before the write,
// the sector and page sizes) padded to a sector, then each page the write changes or drops, as it
// was, with its number and checksum. This file builds and reads the journal's bytes only, and plays
// it back on bytes in memory; where it is written, synced and removed is mirliSharedImage's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Offset in the journal of the number of pages it keeps: written last, after the pages are synced,
// as SQLite does, so that a journal cut short by a crash plays back none of what it did not sync.
constexpr std::size_t kMirliJournalCountOffset = 8;

// The journal that brings a file holding next (nextSize bytes) back to old, with its page count 0
// (the count to write there is *records); nonce seeds the checksums. False when next (and old,
// unless empty) are not whole pages of one page size.
bool mirliBuildJournal(const std::vector<unsigned char>& old, const unsigned char* next, std::size_t nextSize,
                       std::uint32_t nonce, std::vector<unsigned char>* journal, std::uint32_t* records);

// What a journal holds, read as SQLite reads a hot journal: a header that is not whole or not
// valid, or a count of 0, plays nothing back; pages are taken up to the first whose checksum fails.
struct mirliJournalPlayback {
    bool valid = false;        // false: the header is not whole or not valid; only the journal goes
    std::uint32_t pageSize = 0;
    std::uint32_t pages = 0;   // the file's size in pages to cut it back to (valid only)
    std::vector<std::pair<std::uint32_t, std::vector<unsigned char> > > restore;  // page number, bytes
};
mirliJournalPlayback mirliReadJournal(const std::vector<unsigned char>& journal);

// Plays playback back on *image, the file's bytes in memory, as it is played back on the file: its
// pages written in (the image growing with zeros where a page lies past its end), then the image
// cut or grown to the size the file had before the write. False, and *image as it was, when that
// would make it larger than most bytes.
bool mirliPlayBackInMemory(const mirliJournalPlayback& playback, std::size_t most, std::vector<unsigned char>* image);

// Writes value at out as the format keeps every number: four bytes, big-endian.
void mirliPutJournalNumber(std::uint32_t value, unsigned char* out);
