/*
 * Turns the difference between two images of a database into the bytes of a rollback journal, and
 * such bytes back into the pages to restore. The builder leaves the page count at 0 and hands the
 * real one to its caller, who must put it in the header before the journal can restore any page.
 * The reader checks header and records first, and the playback then applies what it accepted to an
 * image in memory. Nothing is kept between calls.
 */
#include "mirliSharedJournal.h"

#include <algorithm>
#include <cstring>

namespace {

const unsigned char kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
// The header takes one sector; SQLite's default on this system.
const std::uint32_t kSectorSize = 4096;

// Each byte is widened before its shift: an unsigned char would become an int, where 0x80 or more
// shifted by 24 reaches the sign bit.
std::uint32_t Number(const unsigned char* in) {
    return (std::uint32_t(in[0]) << 24) | (std::uint32_t(in[1]) << 16) | (std::uint32_t(in[2]) << 8) | in[3];
}

// The page size a database file's header states; 0 when none it may state.
std::uint32_t PageSizeOf(const unsigned char* file, std::size_t fileSize) {
    if (fileSize < 100) return 0;
    std::uint32_t size = (std::uint32_t(file[16]) << 8) | file[17];
    // 65536 does not fit the two header bytes, so the format stores it as 1.
    if (size == 1) size = 65536;
    return size >= 512 && (size & (size - 1)) == 0 ? size : 0;
}

// SQLite's checksum of a kept page: the nonce and every 200th byte, from the end.
std::uint32_t Checksum(std::uint32_t nonce, const unsigned char* page, std::uint32_t pageSize) {
    std::uint32_t sum = nonce;
    // The index is signed so that stepping below zero ends the loop: a page of 512 bytes adds
    // bytes 312 and 112, then stops at -88.
    for (long at = static_cast<long>(pageSize) - 200; at > 0; at -= 200) sum += page[at];
    return sum;
}

bool ValidSize(std::uint32_t size, std::uint32_t least, std::uint32_t most) {
    return size >= least && size <= most && (size & (size - 1)) == 0;
}

}  // namespace

void mirliPutJournalNumber(std::uint32_t value, unsigned char* out) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

bool mirliBuildJournal(const std::vector<unsigned char>& old, const unsigned char* next, std::size_t nextSize,
                       std::uint32_t nonce, std::vector<unsigned char>* journal, std::uint32_t* records) {
    const std::uint32_t pageSize = PageSizeOf(next, nextSize);
    if (pageSize == 0 || nextSize % pageSize != 0) return false;
    if (!old.empty() && (PageSizeOf(old.data(), old.size()) != pageSize || old.size() % pageSize != 0)) return false;
    const std::size_t oldPages = old.size() / pageSize;
    const std::size_t newPages = nextSize / pageSize;
    journal->assign(kSectorSize, 0);
    unsigned char* header = journal->data();
    std::memcpy(header, kMagic, sizeof kMagic);
    mirliPutJournalNumber(0, header + kMirliJournalCountOffset);
    mirliPutJournalNumber(nonce, header + 12);
    mirliPutJournalNumber(static_cast<std::uint32_t>(oldPages), header + 16);
    mirliPutJournalNumber(kSectorSize, header + 20);
    mirliPutJournalNumber(pageSize, header + 24);
    *records = 0;
    // Only pages of the old file are kept; those the write appends go when the file is cut back to
    // oldPages. With 3 old pages, 2 new ones and a change in page 2, the records are pages 2 and
    // 3.
    for (std::size_t page = 0; page < oldPages; ++page) {
        const unsigned char* was = old.data() + page * pageSize;
        // The size test comes first, so a dropped page is kept without reading past the end of
        // next.
        if (page < newPages && std::memcmp(was, next + page * pageSize, pageSize) == 0) continue;
        unsigned char number[4];
        mirliPutJournalNumber(static_cast<std::uint32_t>(page + 1), number);
        journal->insert(journal->end(), number, number + 4);
        journal->insert(journal->end(), was, was + pageSize);
        mirliPutJournalNumber(Checksum(nonce, was, pageSize), number);
        journal->insert(journal->end(), number, number + 4);
        ++*records;
    }
    return true;
}

mirliJournalPlayback mirliReadJournal(const std::vector<unsigned char>& journal) {
    mirliJournalPlayback playback;
    if (journal.size() < 28 || std::memcmp(journal.data(), kMagic, sizeof kMagic) != 0) return playback;
    const unsigned char* header = journal.data();
    const std::uint32_t count = Number(header + kMirliJournalCountOffset);
    const std::uint32_t nonce = Number(header + 12);
    const std::uint32_t pages = Number(header + 16);
    const std::uint32_t sectorSize = Number(header + 20);
    const std::uint32_t pageSize = Number(header + 24);
    if (!ValidSize(pageSize, 512, 65536) || !ValidSize(sectorSize, 32, 65536) || journal.size() < sectorSize)
        return playback;
    playback.valid = true;
    playback.pageSize = pageSize;
    playback.pages = pages;
    std::size_t at = sectorSize;
    // A count of all ones asks the reader to count the pages the journal holds.
    const std::size_t recordSize = 8 + static_cast<std::size_t>(pageSize);
    // With sectors and pages of 4096 bytes, a journal of 12304 bytes holds (12304 - 4096) / 4104 =
    // 2 records.
    const std::size_t kept = count == 0xffffffffu ? (journal.size() - sectorSize) / recordSize : count;
    // The position moves only over a record that was there whole, so the subtraction cannot wrap,
    // and a count larger than the journal ends at its last whole record.
    for (std::size_t record = 0; record < kept && journal.size() - at >= recordSize; ++record, at += recordSize) {
        const std::uint32_t number = Number(&journal[at]);
        const unsigned char* bytes = &journal[at + 4];
        if (number == 0 || Checksum(nonce, bytes, pageSize) != Number(bytes + pageSize)) break;
        // A page past the old size would be cut off again, so it is passed over while later
        // records are still read.
        if (number > pages) continue;
        playback.restore.emplace_back(number, std::vector<unsigned char>(bytes, bytes + pageSize));
    }
    return playback;
}

bool mirliPlayBackInMemory(const mirliJournalPlayback& playback, std::size_t most, std::vector<unsigned char>* image) {
    // A journal that is not valid holds no page to write in.
    std::size_t size = image->size();
    for (const auto& page : playback.restore)
        size = std::max(size, static_cast<std::size_t>(page.first) * playback.pageSize);
    const std::size_t before = static_cast<std::size_t>(playback.pages) * playback.pageSize;
    if (size > most || (playback.valid && before > most)) return false;
    image->resize(size, 0);
    // Pages go in by journal order, so the last record of a repeated page number wins.
    for (const auto& page : playback.restore) {
        const std::size_t at = static_cast<std::size_t>(page.first - 1) * playback.pageSize;
        std::copy(page.second.begin(), page.second.end(), image->begin() + static_cast<std::ptrdiff_t>(at));
    }
    if (playback.valid) image->resize(before, 0);
    return true;
}
