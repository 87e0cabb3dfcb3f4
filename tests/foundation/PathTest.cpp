// FileSystemPath: validation limits, name, parent, append, relative text and equality of what
// two paths denote.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "FileSystemPath.h"
#include "Platform/TextCase.h"
#include "Platform/TextHelpers.h"
#include "TestSupport.h"

using testsupport::ThrownText;

namespace {

// The constructor's text also comes out of Parent and PathFromUTF8 when the path they would give
// breaks the limits, so several tests share it.
const char* const kInvalid = "Invalid path passed to FileSystemPath constructor.";

}  // namespace

TEST(FileSystemPath, ValidationLimits) {
    struct Case {
        std::string text;
        // 0 accepts the path, 2 means that the whole path or one of its names is too long, and 3
        // that it does not start with a slash, as with empty text.
        int code;
    };
    const std::string c255(255, 'c');
    const std::string c256(256, 'c');
    // Names of 254 characters keep each part below the limit for one name, so only the total
    // counts. The length grows 255, 510, 765, 1020; the last part then adds a slash and 1024 -
    // 1020 - 1 = 3 letters.
    std::string exactly1024 = "/" + std::string(254, 'a');
    while (exactly1024.size() + 255 < 1024) exactly1024 += "/" + std::string(254, 'a');
    exactly1024 += "/" + std::string(1024 - exactly1024.size() - 1, 'b');
    ASSERT_EQ(exactly1024.size(), 1024u);
    // One name may have 255 bytes and the whole path 1024, wherever in the path the long name
    // stands. Dots and repeated slashes are accepted. Lone \xc3 bytes are not valid UTF-8 and
    // still pass, so code 0 says nothing about the encoding.
    const Case cases[] = {
        {"", 3},
        {"a/b", 3},
        {"./a", 3},
        {"relative", 3},
        {"/", 0},
        {"//a", 0},
        {"/a/./../b", 0},
        {exactly1024, 0},
        {exactly1024 + "c", 2},
        {"/" + c255, 0},
        {"/" + c256, 2},
        {"/" + c255 + "/x", 0},
        {"/" + c256 + "/x", 2},
        {"/x/" + c256 + "/y", 2},
        {"/x/" + c255 + "/", 0},
        {"/x/" + std::string(127, '\xc3') , 0},   // bytes, not characters, are counted
        {"/x/" + std::string(256, '\xc3'), 2},
    };
    for (const Case& c : cases) {
        // Only the first 20 characters are printed on a failure, as some of the texts are over a
        // thousand characters long.
        EXPECT_EQ(FileSystemUtils::ValidateUTF8FullPathString(c.text), c.code) << c.text.size() << " " << c.text.substr(0, 20);
        EXPECT_EQ(FileSystemUtils::ValidateNativeFullPathString(c.text), c.code);
        // The constructor must agree with the validation: it throws for exactly the texts with a
        // code other than 0.
        if (c.code == 0)
            EXPECT_NO_THROW(FileSystemPath p(c.text));
        else
            EXPECT_EQ(ThrownText([&] { FileSystemPath p(c.text); }), kInvalid);
    }
}

TEST(FileSystemPath, NameAndParent) {
    struct Case {
        const char* text;
        const char* stored;
        const char* name;
        const char* parent;
    };
    // Storing drops the slashes at the end but leaves those inside and a "." as they are. The root
    // is its own name and its own parent, so a loop that climbs with Parent has to stop there by
    // itself.
    const Case cases[] = {
        {"/", "/", "/", "/"},
        {"/a", "/a", "a", "/"},
        {"/a/b", "/a/b", "b", "/a"},
        {"/a/b///", "/a/b", "b", "/a"},
        {"//a", "//a", "a", "/"},
        {"/a//b", "/a//b", "b", "/a"},
        {"/a/.", "/a/.", ".", "/a"},
    };
    for (const Case& c : cases) {
        FileSystemPath path(c.text);
        EXPECT_EQ(path.AsUTF8String(), c.stored) << c.text;
        EXPECT_EQ(path.AsNative(), c.stored) << c.text;
        EXPECT_EQ(path.NameAsUTF8String(), c.name) << c.text;
        EXPECT_EQ(path.NameAsNative(), c.name) << c.text;
        EXPECT_EQ(path.Parent().AsUTF8String(), c.parent) << c.text;
    }
}

TEST(FileSystemPath, AppendTakesTheSegmentUnchecked) {
    struct Case {
        const char* base;
        std::string segment;
        std::string result;
    };
    // Slashes at the start of the segment give way to a single separator, and the root gets no
    // second one. What follows is taken as it is: ".." is not resolved, and a slash at the end
    // stays, unlike in the constructor. An empty segment leaves "/a/".
    const Case cases[] = {
        {"/a", "b", "/a/b"},     {"/a", "/b", "/a/b"},  {"/a", "///b", "/a/b"},
        {"/", "b", "/b"},        {"/a", "", "/a/"},     {"/a", "b/c/", "/a/b/c/"},
        {"/a", "..", "/a/.."},   {"/a", "/", "/a/"},
    };
    for (const Case& c : cases) {
        FileSystemPath path(c.base);
        EXPECT_EQ(path.AppendUTF8Segment(c.segment).AsUTF8String(), c.result) << c.base << " + " << c.segment;
        FileSystemPath native(c.base);
        // Appending changes the path itself and returns it, which allows the chained calls below.
        // A fresh path is used here because the first one already holds the segment.
        EXPECT_EQ(&native.AppendNativeSegment(c.segment), &native);
        EXPECT_EQ(native.AsUTF8String(), c.result);
    }
    // Appending may pass the limits; the name and parent of such a path still work while they
    // fit, and fail with their own texts when they do not.
    FileSystemPath longName("/a");
    longName.AppendUTF8Segment(std::string(300, 'n'));
    EXPECT_EQ(longName.NameAsUTF8String(), std::string(300, 'n'));
    // The parent is valid again because the 300-byte name is the part that was cut off.
    EXPECT_EQ(longName.Parent().AsUTF8String(), "/a");
    FileSystemPath longParent("/a");
    longParent.AppendUTF8Segment(std::string(300, 'p')).AppendUTF8Segment("x");
    // Here the long name remains in the parent, "/a/" and 300 letters, and making a path from that
    // text fails with the constructor's error.
    EXPECT_EQ(ThrownText([&] { longParent.Parent(); }), kInvalid);
    FileSystemPath hugeName("/a");
    hugeName.AppendUTF8Segment(std::string(2000, 'h'));
    // 2000 bytes are more than taking a name can handle, so it fails with an error of its own and
    // not with the constructor's. The same goes for the parent below, whose text would be 2003
    // bytes long.
    EXPECT_EQ(ThrownText([&] { hugeName.NameAsUTF8String(); }), "Unable to get path base name.");
    hugeName.AppendUTF8Segment("x");
    EXPECT_EQ(ThrownText([&] { hugeName.Parent(); }), "Unable to get path parent.");
}

TEST(FileSystemPath, RelativeTextIsBelowTheWorkingDirectory) {
    testsupport::TempDir dir;
    // The working directory is reported with links resolved, while the temporary folder may be
    // reached through one, so the expected text is resolved first. realpath allocates the result,
    // which has to be freed.
    char* realDir = realpath(dir.path().c_str(), nullptr);
    ASSERT_NE(realDir, nullptr);
    std::string cwd = realDir;
    free(realDir);
    char saved[4096];
    // The working directory belongs to the whole process, so it is saved here and restored at the
    // end for the tests that follow.
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(FileSystemPath().AsUTF8String(), cwd);
    EXPECT_EQ(FileSystemPath::PathFromUTF8("x/y").AsUTF8String(), cwd + "/x/y");
    // Empty text is appended like an empty segment, which leaves the slash at the end.
    EXPECT_EQ(FileSystemPath::PathFromUTF8("").AsUTF8String(), cwd + "/");
    EXPECT_EQ(FileSystemPath::PathFromNative("z").AsUTF8String(), cwd + "/z");
    // Absolute text does not use the working directory and goes by the constructor's rules, so its
    // slash at the end is dropped.
    EXPECT_EQ(FileSystemPath::PathFromUTF8("/abs/").AsUTF8String(), "/abs");
    EXPECT_EQ(ThrownText([] { FileSystemPath::PathFromUTF8("/" + std::string(300, 'x')); }), kInvalid);
    ASSERT_EQ(chdir(saved), 0);
}

TEST(FileSystemPath, EqualityComparesWhatThePathsDenote) {
    testsupport::TempDir dir;
    testsupport::MakeDirs(dir / "real/sub");
    testsupport::MakeDirs(dir / "other");
    ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);

    // One object through two paths, existing or with the same missing tail.
    EXPECT_TRUE(FileSystemPath(dir / "real") == FileSystemPath(dir / "link"));
    EXPECT_TRUE(FileSystemPath(dir / "real/sub") == FileSystemPath(dir / "link/sub"));
    // Neither "new" nor "a" exists. The existing parts, real and link, are the same folder and the
    // missing tails match, so the paths are equal.
    EXPECT_TRUE(FileSystemPath(dir / "real/new/a") == FileSystemPath(dir / "link/new/a"));
    EXPECT_TRUE(FileSystemPath(dir / "real/") == FileSystemPath(dir / "real"));
    EXPECT_FALSE(FileSystemPath(dir / "real/new/a") != FileSystemPath(dir / "link/new/a"));
    // Different objects, or different tails.
    EXPECT_FALSE(FileSystemPath(dir / "real/x") == FileSystemPath(dir / "other/x"));
    // The existing part is the same folder, so the missing tail alone decides.
    EXPECT_FALSE(FileSystemPath(dir / "real/new/a") == FileSystemPath(dir / "real/new/b"));
    EXPECT_TRUE(FileSystemPath(dir / "real/x") != FileSystemPath(dir / "other/x"));
    // This temporary folder's file system compares names by case.
    EXPECT_FALSE(FileSystemPath(dir / "real/New/A") == FileSystemPath(dir / "real/new/a"));
}

TEST(FileSystemPath, EqualityFailsOnAPathThatCannotBeLookedUp) {
    testsupport::TempDir dir;
    // A link to itself makes the lookup fail with an error other than "not found", so the path
    // cannot be treated as one with a missing tail.
    ASSERT_EQ(symlink((dir / "loop").c_str(), (dir / "loop").c_str()), 0);  // lookup: too many links
    FileSystemPath bad(dir / "loop/x");
    FileSystemPath good(dir.path());
    EXPECT_EQ(ThrownText([&] { (void)(bad == good); }),
              "Comparison of paths cannot succeed because the left-hand-side is invalid.");
    // With both sides bad the left one is reported, as it is checked first.
    EXPECT_EQ(ThrownText([&] { (void)(bad == bad); }),
              "Comparison of paths cannot succeed because the left-hand-side is invalid.");
    EXPECT_EQ(ThrownText([&] { (void)(good != bad); }),
              "Comparison of paths cannot succeed because the right-hand-side is invalid.");
    // The byte \xff never occurs in UTF-8. The constructor accepts it, and the failure comes only
    // when the comparison has to turn the paths into text.
    FileSystemPath notText(dir / "missing\xff");
    EXPECT_EQ(ThrownText([&] { (void)(notText == good); }), "Unable to form CFStringRef of paths for comparison.");
}

// The comparison that path equality uses for the missing tails on a case-insensitive volume.
TEST(CaseInsensitiveNames, FoldCaseForAllOfUnicode) {
    struct Case {
        const char* left;
        const char* right;
        bool equal;
    };
    // Folding may change the length: ß matches SS. Both forms of the small sigma, σ and ς, match
    // the capital Σ.
    const Case cases[] = {
        {"/x/New/A", "/x/new/a", true},
        {"/x/\xc3\x89mile", "/x/\xc3\xa9mile", true},                          // Émile, émile
        {"/\xce\xa3\xce\x8a\xce\xa3\xce\xa5\xce\xa6\xce\x9f\xce\xa3", "/\xcf\x83\xce\xaf\xcf\x83\xcf\x85\xcf\x86\xce\xbf\xcf\x82", true},  // ΣΊΣΥΦΟΣ, σίσυφος
        {"/\xd0\x9c\xd0\x9e\xd0\xa1\xd0\x9a\xd0\x92\xd0\x90", "/\xd0\xbc\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", true},  // МОСКВА, москва
        {"/Stra\xc3\x9f" "e", "/STRASSE", true},                                // Straße
        {"/x/\xc3\xa9", "/x/e\xcc\x81", false},  // composed and decomposed é: no normalisation
        {"/x/a", "/x/b", false},
        {"/x/ab", "/x/a", false},
    };
    for (const Case& c : cases) {
        Platform::UniString left, right;
        ASSERT_TRUE(Platform::UniString::FromUTF8(c.left, std::strlen(c.left), left)) << c.left;
        ASSERT_TRUE(Platform::UniString::FromUTF8(c.right, std::strlen(c.right), right)) << c.right;
        EXPECT_EQ(Platform::EqualIgnoringCase(left, right), c.equal) << c.left << " " << c.right;
        // The comparison must give the same answer with its sides exchanged, also where folding
        // makes one side longer.
        EXPECT_EQ(Platform::EqualIgnoringCase(right, left), c.equal) << c.right << " " << c.left;
    }
}

TEST(FolderOfPath, AsPosixDirnameGivesIt) {
    // Slashes at the end and repeated ones before the last name are dropped, but a root slash
    // stays. Unlike POSIX dirname, which gives ".", text without a folder gives empty text here.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b", "/a"}, {"/a/b///", "/a"}, {"/a//b", "/a"}, {"/a", "/"}, {"//a", "/"},
        {"/", "/"},     {"///", "/"},      {"", ""},        {"a", ""},
    };
    for (const auto& [path, folder] : cases) EXPECT_EQ(Platform::FolderOfPath(path), folder) << path;
}
