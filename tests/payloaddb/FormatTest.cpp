/*
 * Tests the SQL formatter at two levels. The static_asserts fix which argument types compile at
 * all, and the tests check at run time that the directives of a format match the arguments in
 * kind, number and order before any text is made.
 */
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "MirliFormat.h"

namespace {

// Only ints and C strings may reach the formatter; everything else must not compile.
static_assert(mirli::FormatArgsAllowed<int, const char*, char*>(), "int and C strings pass");
static_assert(!mirli::FormatArgsAllowed<long>(), "long is refused");
static_assert(!mirli::FormatArgsAllowed<unsigned>(), "unsigned is refused");
static_assert(!mirli::FormatArgsAllowed<bool>(), "bool is refused");
static_assert(!mirli::FormatArgsAllowed<double>(), "double is refused");
static_assert(!mirli::FormatArgsAllowed<std::string>(), "std::string is refused");
// nullptr would convert to const char*, so it has to be refused by its own type.
static_assert(!mirli::FormatArgsAllowed<const char*, std::nullptr_t>(), "nullptr is refused");

struct FormatCase {
    const char* format;
    // One letter for each argument, in order: q for a C string, d for an int. Its length is passed
    // as the number of arguments.
    const char* kinds;
    bool matches;
};

TEST(MirliFormat, DirectivesMustMatchTheArgumentsInOrder) {
    const FormatCase cases[] = {
        {"SELECT 1", "", true},
        {"WHERE a = '%q' AND b = %d", "qd", true},
        {"WHERE a = %d AND b = '%q'", "qd", false},   // order swapped
        {"WHERE a = '%q'", "", false},                // too few arguments
        {"WHERE a = 1", "d", false},                  // too many arguments
        {"WHERE a = %q", "q", false},                 // text outside quotes
        {"WHERE a = '%q", "q", false},                // closing quote missing
        {"WHERE a = %s", "q", false},                 // other directives are refused
        {"WHERE a = '%w'", "q", false},
        {"LIKE 'x%%' AND b = %d", "d", true},         // a literal percent sign
        {"VALUES (%d, '%q', '%q', '%q')", "dqqq", true},
        {"trailing %", "", false},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(mirli::FormatMatches(c.format, c.kinds, std::string(c.kinds).size()), c.matches)
            << c.format;
}

TEST(MirliFormat, FormatsQuotedTextAndRefusesMismatches) {
    // %q doubles the quote inside the text, so O'Brien stays one SQL literal.
    char* text = mirliFormat("a = '%q' AND b = %d", "O'Brien", 7);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "a = 'O''Brien' AND b = 7");
    // The text comes from SQLite's allocator and belongs to the caller, so it is released with
    // sqlite3_free and not with free.
    sqlite3_free(text);
    // A mismatch gives a null pointer instead of text, so there is nothing to free.
    EXPECT_EQ(mirliFormat("a = '%q'", 7), nullptr);
    EXPECT_EQ(mirliFormat("a = %d", "text"), nullptr);
}

}  // namespace
