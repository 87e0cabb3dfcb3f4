#include "mirliSchemaRows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

namespace {

const char kMagic[] = "SQLite format 3";  // and its NUL: 16 bytes
const unsigned char kLeafTable = 0x0d;
const unsigned char kInteriorTable = 0x05;
const int kMaxDepth = 20;

unsigned Read16(const unsigned char* p) { return (unsigned(p[0]) << 8) | p[1]; }
unsigned long Read32(const unsigned char* p) {
    return (static_cast<unsigned long>(p[0]) << 24) | (static_cast<unsigned long>(p[1]) << 16) |
           (static_cast<unsigned long>(p[2]) << 8) | p[3];
}

// SQLite's variable-length integer at [p, end) as its file format defines it: seven bits of each
// byte that has its high bit set, and all eight bits of a ninth. False when it runs past end.
bool ReadVarint(const unsigned char*& p, const unsigned char* end, unsigned long long* value) {
    unsigned long long v = 0;
    for (int i = 0; i < 9; ++i) {
        if (p >= end) return false;
        const unsigned char byte = *p++;
        if (i == 8) {
            *value = (v << 8) | byte;
            return true;
        }
        v = (v << 7) | (byte & 0x7f);
        if ((byte & 0x80) == 0) {
            *value = v;
            return true;
        }
    }
    return false;
}

// A record header's size or one of its field types, as SQLite's record reader takes them: the
// integer above, read as 0xffffffff when it does not fit 32 bits.
bool ReadVarint32(const unsigned char*& p, const unsigned char* end, unsigned long long* value) {
    if (!ReadVarint(p, end, value)) return false;
    if (*value > 0xffffffffull) *value = 0xffffffffull;
    return true;
}

// The payload size that begins a cell of a table's leaf page, as SQLite's b-tree reads it, which
// is not as the file format defines an integer: seven bits of each of up to nine bytes (the ninth
// byte's high bit included), kept to their low 32 bits. Another reading would take another size
// than SQLite takes, and so other bytes for the row than the ones SQLite parses.
bool ReadPayloadSize(const unsigned char*& p, const unsigned char* end, unsigned long long* value) {
    std::uint32_t v = 0;
    for (int i = 0; i < 9; ++i) {
        if (p >= end) return false;
        const unsigned char byte = *p++;
        v = (v << 7) | (byte & 0x7f);
        if ((byte & 0x80) == 0) break;
    }
    *value = v;
    return true;
}

class Reader {
public:
    Reader(const std::vector<unsigned char>& image, std::size_t maxRowBytes, std::size_t maxRows,
           std::vector<mirliSchemaRow>* rows, std::string* why)
        : mImage(image), mMaxRowBytes(maxRowBytes), mMaxRows(maxRows), mRows(rows), mWhy(why) {}

    bool run() {
        if (mImage.empty()) return true;
        if (mImage.size() < 100 || std::memcmp(mImage.data(), kMagic, sizeof kMagic) != 0)
            return fail("it is no SQLite database");
        unsigned long pageSize = Read16(&mImage[16]);
        if (pageSize == 1) pageSize = 65536;
        if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return fail("its page size is none SQLite makes");
        mPageSize = pageSize;
        mUsable = pageSize - mImage[20];
        if (mUsable < 480) return fail("its pages keep too little room");
        if (Read32(&mImage[56]) != 1) return fail("its text is not in UTF-8");
        mPages = mImage.size() / mPageSize;
        return walk(1, 0);
    }

private:
    bool fail(const std::string& why) {
        *mWhy = why;
        return false;
    }

    const unsigned char* page(unsigned long number) const {
        if (number < 1 || number > mPages) return nullptr;
        return mImage.data() + (number - 1) * mPageSize;
    }

    bool walk(unsigned long number, int depth) {
        if (depth > kMaxDepth) return fail("its schema table is deeper than any SQLite makes");
        if (!mSeen.insert(number).second) return fail("its schema table meets page " + std::to_string(number) + " twice");
        const unsigned char* base = page(number);
        if (base == nullptr) return fail("its schema table names page " + std::to_string(number) + ", which it lacks");
        const unsigned long headerAt = number == 1 ? 100 : 0;
        const unsigned char* header = base + headerAt;
        const unsigned char kind = header[0];
        if (kind != kLeafTable && kind != kInteriorTable) return fail("its schema table holds a page of another kind");
        const unsigned long headerSize = kind == kLeafTable ? 8 : 12;
        const unsigned cells = Read16(header + 3);
        if (headerAt + headerSize + 2ul * cells > mUsable) return fail("a page of its schema table overflows");
        for (unsigned cell = 0; cell < cells; ++cell) {
            const unsigned long at = Read16(header + headerSize + 2 * cell);
            if (at < headerAt + headerSize || at >= mUsable) return fail("a cell of its schema table lies off its page");
            const unsigned char* p = base + at;
            const unsigned char* end = base + mUsable;
            if (kind == kInteriorTable) {
                if (end - p < 4) return fail("a cell of its schema table lies off its page");
                if (!walk(Read32(p), depth + 1)) return false;
                continue;
            }
            if (!leafCell(p, end)) return false;
        }
        if (kind == kInteriorTable) return walk(Read32(header + 8), depth + 1);
        return true;
    }

    // A leaf cell: payload size, row id, the payload's first part and the overflow chain's first page.
    bool leafCell(const unsigned char* p, const unsigned char* end) {
        unsigned long long size = 0, rowId = 0;
        if (!ReadPayloadSize(p, end, &size) || !ReadVarint(p, end, &rowId))
            return fail("a cell of its schema table lies off its page");
        if (size > mMaxRowBytes) return fail("its schema table holds a row longer than any of its layout");
        if (mRows->size() >= mMaxRows) return fail("its schema table holds more rows than its layout");
        // How much of the payload the page keeps, by SQLite's rule for table leaves.
        const unsigned long long most = mUsable - 35;
        unsigned long long local = size;
        if (size > most) {
            const unsigned long long least = (mUsable - 12) * 32 / 255 - 23;
            local = least + (size - least) % (mUsable - 4);
            if (local > most) local = least;
        }
        if (static_cast<unsigned long long>(end - p) < local + (local < size ? 4 : 0))
            return fail("a cell of its schema table lies off its page");
        std::vector<unsigned char> payload(p, p + local);
        unsigned long next = local < size ? Read32(p + local) : 0;
        while (payload.size() < size) {
            const unsigned char* overflow = page(next);
            if (overflow == nullptr || !mSeen.insert(next).second)
                return fail("a row of its schema table goes on in a page it lacks or met before");
            const std::size_t take = std::min<std::size_t>(mUsable - 4, size - payload.size());
            payload.insert(payload.end(), overflow + 4, overflow + 4 + take);
            next = Read32(overflow);
        }
        return record(payload);
    }

    bool record(const std::vector<unsigned char>& payload) {
        const unsigned char* p = payload.data();
        const unsigned char* end = p + payload.size();
        unsigned long long headerSize = 0;
        if (!ReadVarint32(p, end, &headerSize) || headerSize > payload.size())
            return fail("a row of its schema table is malformed");
        const unsigned char* headerEnd = payload.data() + headerSize;
        const unsigned char* body = headerEnd;
        mirliSchemaRow row;
        for (int field = 0; field < 5; ++field) {
            unsigned long long type = 0;
            if (p >= headerEnd || !ReadVarint32(p, headerEnd, &type)) return fail("a row of its schema table is malformed");
            const bool text = type >= 13 && type % 2 == 1;
            const unsigned long long length = text ? (type - 13) / 2 : type <= 4 ? type : type == 5 ? 6 : type <= 7 ? 8 : 0;
            if (type >= 12 && !text) return fail("a row of its schema table holds a blob");
            if (static_cast<unsigned long long>(end - body) < length) return fail("a row of its schema table is malformed");
            const std::string value(reinterpret_cast<const char*>(body), text ? length : 0);
            if (field == 3) {
                if (type == 7 || type > 9) return fail("a row of its schema table names its root page in text");
                unsigned long long bits = type == 9 ? 1 : 0;
                for (unsigned long long i = 0; i < length; ++i) bits = (bits << 8) | body[i];
                // A negative number stands for a page no table has; it only has to stay nonzero.
                if (length > 0 && (body[0] & 0x80) != 0) bits |= ~0ull << (8 * length - 1);
                row.rootPage = static_cast<long long>(bits);
            } else if (field == 4 && type == 0) {
                row.sqlNull = true;
            } else if (!text) {
                return fail("a row of its schema table holds a field of another kind");
            } else {
                (field == 0 ? row.type : field == 1 ? row.name : field == 2 ? row.table : row.sql) = value;
            }
            body += length;
        }
        if (p != headerEnd) return fail("a row of its schema table holds more fields than the table");
        mRows->push_back(row);
        return true;
    }

    const std::vector<unsigned char>& mImage;
    const std::size_t mMaxRowBytes;
    const std::size_t mMaxRows;
    std::vector<mirliSchemaRow>* mRows;
    std::string* mWhy;
    unsigned long mPageSize = 0;
    unsigned long mUsable = 0;
    unsigned long mPages = 0;
    std::set<unsigned long> mSeen;
};

}  // namespace

bool mirliReadSchemaRows(const std::vector<unsigned char>& image, std::size_t maxRowBytes, std::size_t maxRows,
                         std::vector<mirliSchemaRow>* rows, std::string* why) {
    rows->clear();
    Reader reader(image, maxRowBytes, maxRows, rows, why);
    if (reader.run()) return true;
    rows->clear();
    return false;
}
