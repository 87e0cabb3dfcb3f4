// Type-checked statement formatting. Statement texts are built by SQLite's printf-style
// formatter from "%d" (an int) and "'%q'" (a C string, quotes doubled); only those two argument
// types compile, and a format whose directives do not match its arguments is refused at run time
// instead of reaching the formatter.
#pragma once

#include <cstddef>

namespace mirli {

// 'd' for an int argument, 'q' for a C string, 0 for anything else.
template <typename T> struct FormatArgKind { static constexpr char value = 0; };
template <> struct FormatArgKind<int> { static constexpr char value = 'd'; };
template <> struct FormatArgKind<const char*> { static constexpr char value = 'q'; };
template <> struct FormatArgKind<char*> { static constexpr char value = 'q'; };

template <typename... Args> constexpr bool FormatArgsAllowed() {
    return ((FormatArgKind<Args>::value != 0) && ... && true);
}

// True when format holds exactly one directive per argument, in order: "%d" for 'd' and "%q"
// written inside single quotes ("'%q'") for 'q'; "%%" is allowed anywhere. Any other directive
// makes it false.
bool FormatMatches(const char* format, const char* kinds, std::size_t count);

template <typename... Args> bool FormatMatchesArgs(const char* format) {
    static_assert(FormatArgsAllowed<Args...>(),
                  "statement arguments must be int or C strings");
    static const char kinds[] = {FormatArgKind<Args>::value..., '\0'};
    return FormatMatches(format, kinds, sizeof...(Args));
}

// sqlite3_mprintf of the unchecked arguments; only called after the checks above.
char* FormatUnchecked(const char* format, ...);

}  // namespace mirli

// Formats one statement with SQLite's formatter; null when the format does not match the
// arguments or memory ran out. The caller releases the text with sqlite3_free.
template <typename... Args> char* mirliFormat(const char* format, Args... args) {
    static_assert(mirli::FormatArgsAllowed<Args...>(),
                  "statement arguments must be int or C strings");
    if (format == nullptr || !mirli::FormatMatchesArgs<Args...>(format)) return nullptr;
    return mirli::FormatUnchecked(format, args...);
}
