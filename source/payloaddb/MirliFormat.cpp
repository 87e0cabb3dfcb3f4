/*
 * Compares a statement format with the kinds of its arguments before SQLite's formatter, which
 * cannot check variadic arguments itself, turns them into text.
 */
#include "MirliFormat.h"

#include <cstdarg>

#include <sqlite3.h>

namespace mirli {

bool FormatMatches(const char* format, const char* kinds, std::size_t count) {
    std::size_t used = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        const char directive = p[1];
        if (directive == '%') {
            ++p;
            continue;
        }
        // With one int, "%d %d" stops here, before the NUL ending kinds is read as a kind.
        if (used == count) return false;
        if (directive == 'd') {
            if (kinds[used] != 'd') return false;
        } else if (directive == 'q') {
            // Text is only ever written as a quoted literal; %q outside quotes could change
            // the statement.
            if (kinds[used] != 'q' || p == format || p[-1] != '\'' || p[2] != '\'') return false;
        } else {
            // A lone % at the end also lands here, so p never steps past the NUL.
            return false;
        }
        ++used;
        ++p;
    }
    return used == count;
}

char* FormatUnchecked(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char* text = sqlite3_vmprintf(format, arguments);
    va_end(arguments);
    return text;
}

}  // namespace mirli
