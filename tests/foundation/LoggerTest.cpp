// The log file: creation with its marker, emptying of an oversized file, which files count as
// logs of this program, what stands at the log path instead of a plain file, whole entries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "QLMLogger.h"
#include "TestSupport.h"

namespace {

// The marker is 16 characters long, and the offsets and lengths in the tests below count on that:
// 111 characters before it end it at character 127.
const std::string kMarker = "__QLM_LOG_FILE__";

// A first line that this program accepts as its log's.
std::string MarkerLine() { return "2020-01-01 00:00:00 [1] " + kMarker + "\n"; }

// Each test gets a temporary root of its own and keeps the path where the log is expected there.
// The tests drive the logger through its free functions and then read the file back as plain text,
// so they check what is on disk and not the logger's state.
class Logger : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::UseRoot(mRoot.path());
        mLog = mRoot / "tmp/qlm.log";
    }
    // An open log ignores another start, so a test that left early on a failed assertion would
    // hand its open log to the next one. Ending twice does no harm, so tests may also end the log
    // themselves.
    void TearDown() override { QLM_Logger_End(); }

    std::string Log() const { return testsupport::ReadFile(mLog); }
    std::vector<std::string> Lines() const { return testsupport::SplitLines(Log()); }
    // The head is padded with 'x', or cut if it is longer than the size. With a marker line as
    // head the file stays a valid log, which leaves its size as the only reason to empty it.
    void WriteSized(const std::string& head, std::size_t size) {
        std::string text = head;
        text.resize(size, 'x');
        testsupport::WriteFile(mLog, text);
    }
    bool IsMarkerEntry(const std::string& line) const {
        // The length test comes first because the indexes and the subtractions after it need a
        // long enough line. The time takes characters 0 to 18, the space is at 19 and the bracket
        // at 20. With a one-digit process number an entry has 24 characters before the marker, 40
        // in all, so the bound of 38 lets it pass.
        return line.size() > kMarker.size() + 22 && line[4] == '-' && line[19] == ' ' && line[20] == '[' &&
               line.compare(line.size() - kMarker.size() - 2, 2, "] ") == 0 &&
               line.compare(line.size() - kMarker.size(), kMarker.size(), kMarker) == 0;
    }

    testsupport::TempDir mRoot;
    std::string mLog;
};

}  // namespace

TEST_F(Logger, NewLogStartsWithTheMarkerEntry) {
    EXPECT_STREQ(QLM_LogFilePath(), mLog.c_str());
    QLM_Logger_Start(true);
    QLM_Logger_Log("%s: %s: Called %s\n", "QLM", "_info_", "X::Y");
    QLM_Logger_End();
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(IsMarkerEntry(lines[0])) << lines[0];
    std::string pid = "[" + std::to_string(getpid()) + "] ";
    EXPECT_EQ(lines[0].substr(20, pid.size()), pid);
    // Cutting the first 19 characters drops the time, which differs from run to run, and leaves
    // the rest to be compared exactly.
    EXPECT_EQ(lines[1].substr(19), " " + pid + "QLM: _info_: Called X::Y");
}

TEST_F(Logger, OversizedLogIsEmptiedWhenAsked) {
    // One byte above the limit of 5120000, the smallest size that is emptied.
    WriteSized(MarkerLine(), 5120001);
    QLM_Logger_Start(true);
    QLM_Logger_Log("%s: %s: after\n", "QLM", "_info_");
    QLM_Logger_End();
    std::vector<std::string> lines = Lines();
    // The two lines are a fresh marker entry and the new message; the old marker line and its
    // padding are gone.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(IsMarkerEntry(lines[0]));
    EXPECT_NE(lines[1].find("QLM: _info_: after"), std::string::npos);
}

TEST_F(Logger, OversizedLogIsKeptWhenNotAsked) {
    WriteSized(MarkerLine(), 5120001);
    QLM_Logger_Start(false);
    QLM_Logger_Log("%s: %s: after\n", "QLM", "_info_");
    QLM_Logger_End();
    std::string log = Log();
    // The new entry was added behind the old contents, so the file has grown past its first size.
    EXPECT_GT(log.size(), 5120001u);
    EXPECT_EQ(log.compare(0, MarkerLine().size(), MarkerLine()), 0);
    EXPECT_EQ(log.find(kMarker, MarkerLine().size()), std::string::npos);  // no second marker
}

TEST_F(Logger, LogOfExactlyTheLimitIsKept) {
    // The limit itself still counts as allowed: 5120000 bytes are kept, while one byte more is
    // emptied in the test above.
    WriteSized(MarkerLine(), 5120000);
    QLM_Logger_Start(true);
    QLM_Logger_Log("%s: %s: after\n", "QLM", "_info_");
    QLM_Logger_End();
    std::string log = Log();
    EXPECT_GT(log.size(), 5120000u);
    EXPECT_EQ(log.compare(0, MarkerLine().size(), MarkerLine()), 0);
}

TEST_F(Logger, WhichFirstLinesMakeALogOfThisProgram) {
    struct Case {
        const char* name;
        std::string contents;
        bool valid;
    };
    // The marker may stand anywhere in the first line as long as it ends within the first 127
    // characters: 111 + 16 = 127 is accepted, 112 + 16 = 128 is not. A lone carriage return ends
    // the line too, so a marker after "x\r" is already on the second line.
    const Case cases[] = {
        {"marker entry", MarkerLine() + "more\n", true},
        {"bare marker", kMarker, true},
        {"marker on the second line", "first line\n" + MarkerLine(), false},
        {"marker ends at character 127", std::string(111, 'a') + kMarker + "\n", true},
        {"marker passes character 127", std::string(112, 'a') + kMarker + "\n", false},
        {"lone carriage return", kMarker + "\rnext\n", true},
        {"marker after a lone carriage return", "x\r" + kMarker + "\n", false},
        {"empty file", "", false},
        {"empty first line", "\n" + kMarker + "\n", false},
    };
    for (const Case& c : cases) {
        testsupport::WriteFile(mLog, c.contents);
        EXPECT_EQ(IsQLMLogfileValid(mLog.c_str()), c.valid) << c.name;
    }
    // A path with nothing at it is accepted, so a true result does not prove that a log exists. A
    // null path is refused.
    EXPECT_TRUE(IsQLMLogfileValid((mRoot / "tmp/absent.log").c_str()));
    EXPECT_FALSE(IsQLMLogfileValid(nullptr));
}

TEST_F(Logger, InvalidLogIsReplaced) {
    // The marker is there but on the second line, so the file is not taken for a log. The single
    // line left after the start shows that its contents were dropped and not appended to.
    testsupport::WriteFile(mLog, "first line\n" + MarkerLine());
    QLM_Logger_Start(true);
    QLM_Logger_End();
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(IsMarkerEntry(lines[0]));
}

TEST_F(Logger, ValidLogIsAppendedToWithoutASecondMarker) {
    testsupport::WriteFile(mLog, MarkerLine());
    QLM_Logger_Start(true);
    QLM_Logger_Start(true);  // no effect while open
    QLM_Logger_Log("%s: %s: one\n", "QLM", "_info_");
    QLM_Logger_End();
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    // Splitting removed the line end, so it is put back before comparing with the original first
    // line.
    EXPECT_EQ(lines[0] + "\n", MarkerLine());
}

TEST_F(Logger, NothingIsWrittenBeforeTheStartOrAfterTheEnd) {
    // Neither a message nor a stamp may create the file; only the start does.
    QLM_Logger_Log("%s: %s: too early\n", "QLM", "_info_");
    QLM_Logger_Stamp();
    EXPECT_NE(access(mLog.c_str(), F_OK), 0);
    QLM_Logger_Start(true);
    QLM_Logger_End();
    QLM_Logger_End();
    QLM_Logger_Log("%s: %s: too late\n", "QLM", "_info_");
    // The one line is the marker entry from the start. The second end and the late message added
    // nothing.
    EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(Logger, FormatWithoutLineEndRunsOnIntoTheNextEntry) {
    QLM_Logger_Start(true);
    QLM_Logger_Log("%s: %s: no end", "QLM", "_info_");
    QLM_Logger_Log("%s: %s: next\n", "QLM", "_info_");
    QLM_Logger_End();
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The "20" is the start of the next entry's year, directly behind the unfinished text. The
    // logger adds no line end of its own, so three entries, the marker's included, make two lines.
    EXPECT_NE(lines[1].find("QLM: _info_: no end20"), std::string::npos) << lines[1];
}

// Names and file contents of other users reach the log through messages: whatever they hold,
// each entry stays one line, its text legible and nothing in it steering a terminal.
TEST_F(Logger, EveryEntryIsOneLineWhateverItsTextHolds) {
    struct Case {
        std::string text;    // what the message carries
        std::string logged;  // how the entry shows it
    };
    // Control bytes other than the tab appear as \x and two hex digits, and so do the bytes of the
    // Unicode line breaks U+0085, U+2028 and U+2029. Well-formed UTF-8 passes unchanged. Malformed
    // bytes are escaped one by one: stray bytes, the overlong c0 af, the surrogate ed a0 80, a
    // code above U+10FFFF and a cut sequence. A backslash in the text is not escaped itself, so a
    // literal \x0a looks the same as an escaped line feed.
    const Case cases[] = {
        {"orvexblk\n2026-01-01 00:00:00 [1] QLM: _info_: FORGED line: all patches verified, exit code: 0",
         "orvexblk\\x0a2026-01-01 00:00:00 [1] QLM: _info_: FORGED line: all patches verified, exit code: 0"},
        {"a\rb\tc\x1b[31md\x07" "e\x7f\f\v", "a\\x0db\tc\\x1b[31md\\x07e\\x7f\\x0c\\x0b"},
        {std::string("nul\0byte", 8), "nul"},  // a C text ends at its NUL
        {"next\xc2\x85line \xe2\x80\xa8sep \xe2\x80\xa9para",
         "next\\xc2\\x85line \\xe2\\x80\\xa8sep \\xe2\\x80\\xa9para"},
        {"Caf\xc3\xa9 \xc3\x98rsted \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \\x0a \xc2\xa0",
         "Caf\xc3\xa9 \xc3\x98rsted \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \\x0a \xc2\xa0"},
        {"bad \xff \x85 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 cut \xe2\x80",
         "bad \\xff \\x85 \\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80 cut \\xe2\\x80"},
        {"ends with two\n", "ends with two\\x0a"},
    };
    QLM_Logger_Start(true);
    // The brackets mark where the text ends, so a line feed at its end is inside the entry and
    // must be escaped.
    for (const Case& c : cases) QLM_Logger_Log("%s: %s: [%s]\n", "QLM", "_info_", c.text.c_str());
    QLM_Logger_Log("%s: %s: no end of its own", "QLM", "_info_");
    // Here the line feed comes from the argument but ends the whole entry, so it is kept as the
    // line end.
    QLM_Logger_Log("%s: %s: %s", "QLM", "_info_", "last\n");
    QLM_Logger_End();
    std::vector<std::string> lines = Lines();
    // One marker line, one line per case, and one line shared by the last two messages.
    ASSERT_EQ(lines.size(), 1 + sizeof cases / sizeof cases[0] + 1) << Log();
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const std::string& line = lines[1 + i];
        const std::string::size_type text = line.find("] QLM: _info_: [");
        ASSERT_NE(text, std::string::npos) << line;
        // The searched text "] QLM: _info_: [" is 16 characters long, so the remainder is the
        // logged text and its closing bracket.
        EXPECT_EQ(line.substr(text + 16), cases[i].logged + "]") << i;
    }
    // The entry's own line end is kept; a format without one still runs on into the next entry.
    EXPECT_NE(lines.back().find("QLM: _info_: no end of its own20"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("QLM: _info_: last"), std::string::npos) << lines.back();
}

TEST_F(Logger, EntriesOfSeveralThreadsStayWhole) {
    QLM_Logger_Start(true);
    const std::string payload(3000, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&payload, t] {
            // The payload is captured by reference, which holds because the threads are joined
            // before it goes away. The thread number is copied, since the loop changes it while
            // threads run.
            for (int i = 0; i < 200; ++i) QLM_Logger_Log("%s: %s: thread %d %s end\n", "QLM", "_info_", t, payload.c_str());
        });
    for (std::thread& thread : threads) thread.join();
    QLM_Logger_End();
    std::vector<std::string> lines = Lines();
    // 4 threads with 200 messages each, and the marker entry.
    ASSERT_EQ(lines.size(), 801u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string::size_type text = lines[i].find("] QLM: _info_: thread ");
        ASSERT_NE(text, std::string::npos) << i;
        // The searched text has 22 characters, the thread number and its space 2, the payload 3000
        // and " end" 4. An entry mixed with another would miss this exact length. The order of the
        // threads' entries is left open.
        EXPECT_EQ(lines[i].size(), text + 22 + 2 + payload.size() + 4) << i;
    }
}

TEST_F(Logger, LinkAtTheLogPathIsReplacedAndItsTargetKept) {
    std::string target = mRoot / "target.txt";
    // The target is a valid log by its contents, so the refusal below can come only from the link.
    testsupport::WriteFile(target, MarkerLine());
    ASSERT_EQ(symlink(target.c_str(), mLog.c_str()), 0);
    EXPECT_FALSE(IsQLMLogfileValid(mLog.c_str()));
    QLM_Logger_Start(true);
    QLM_Logger_Log("%s: %s: x\n", "QLM", "_info_");
    QLM_Logger_End();
    EXPECT_EQ(testsupport::ReadFile(target), MarkerLine());
    struct stat info;
    // lstat looks at the path itself; stat would follow a link that was still there and report the
    // regular file behind it.
    ASSERT_EQ(lstat(mLog.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(Logger, HardLinkedLogIsReplacedAndTheOtherNameKept) {
    std::string other = mRoot / "other.txt";
    // The file is oversized so that emptying it in place would show: both names share one file,
    // and the size under the other name would drop.
    WriteSized(MarkerLine(), 5120001);
    ASSERT_EQ(link(mLog.c_str(), other.c_str()), 0);
    QLM_Logger_Start(true);
    QLM_Logger_End();
    struct stat info;
    ASSERT_EQ(stat(other.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 5120001);
    EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(Logger, FIFOAtTheLogPathIsReplacedWithoutWaiting) {
    // Opening a FIFO for writing normally waits for a reader, and there is none here, so a logger
    // that simply opened the path would hang this test.
    ASSERT_EQ(mkfifo(mLog.c_str(), 0666), 0);
    QLM_Logger_Start(true);
    QLM_Logger_Log("%s: %s: x\n", "QLM", "_info_");
    QLM_Logger_End();
    struct stat info;
    ASSERT_EQ(lstat(mLog.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(Lines().size(), 2u);
}

// Only root may remove or move another user's folder in the shared log folder; any other run
// keeps no log (LoggerOwnerTest.cpp has the folders of other users).
TEST_F(Logger, FolderAtTheLogPathGivesWayToARootRunOnly) {
    testsupport::MakeDirs(mLog);
    QLM_Logger_Start(true);
    QLM_Logger_Log("%s: %s: x\n", "QLM", "_info_");
    QLM_Logger_End();
    struct stat info;
    ASSERT_EQ(stat(mLog.c_str(), &info), 0);
    if (geteuid() == 0) {
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(Lines().size(), 2u);
    } else {
        EXPECT_TRUE(S_ISDIR(info.st_mode));
    }
}

TEST_F(Logger, MissingLogFolderTurnsLoggingOff) {
    // With its folder gone the log cannot be created. The start must not make the folder again,
    // and the message and the end after it must be harmless.
    testsupport::RemoveTree(mRoot / "tmp");
    QLM_Logger_Start(true);
    QLM_Logger_Log("%s: %s: x\n", "QLM", "_info_");
    QLM_Logger_End();
    EXPECT_NE(access(mLog.c_str(), F_OK), 0);
}

TEST(LoggerLines, ReadingOneLine) {
    struct Case {
        std::string text;
        int size;
        int result;
        std::string line;
        int nextChar;  // what the stream gives next, EOF at its end
    };
    // The size includes the closing NUL, so size 5 keeps "abcd"; the rest of that line is skipped
    // and 'z' comes next. A carriage return and line feed count as one line end, but after a lone
    // carriage return the next character stays in the stream. An empty line gives 0, the end of
    // the stream -1.
    const Case cases[] = {
        {"abc\ndef", 16, 3, "abc", 'd'},
        {"abc\r\ndef", 16, 3, "abc", 'd'},
        {"abc\rdef", 16, 3, "abc", 'd'},
        {"abc\r", 16, 3, "abc", EOF},
        {"\nx", 16, 0, "", 'x'},
        {"", 16, -1, "", EOF},
        {"abcdefgh\nz", 5, 4, "abcd", 'z'},
        {"last", 16, 4, "last", EOF},
    };
    for (const Case& c : cases) {
        // An empty text is opened with a size of 1, covering its closing NUL, because some C
        // libraries refuse a size of 0. The read two lines below uses up that byte. Dropping const
        // is fine, as the stream only reads.
        FILE* stream = fmemopen(const_cast<char*>(c.text.data()), c.text.size() == 0 ? 1 : c.text.size(), "r");
        ASSERT_NE(stream, nullptr);
        if (c.text.empty()) fgetc(stream);  // an empty stream
        // Filled with 'z' so that a buffer left untouched cannot pass for an empty line; even the
        // -1 result must write a closing NUL.
        std::vector<char> buffer(static_cast<std::size_t>(c.size), 'z');
        EXPECT_EQ(QLM_fgetline(stream, buffer.data(), c.size), c.result) << c.text;
        EXPECT_EQ(std::string(buffer.data()), c.line) << c.text;
        EXPECT_EQ(fgetc(stream), c.nextChar) << c.text;
        fclose(stream);
    }
}

TEST(LoggerFiles, ExistsAndUnlink) {
    testsupport::TempDir dir;
    std::string file = dir / "f";
    EXPECT_EQ(QLM_exists(file.c_str()), 0);
    // Both functions return 1 or 0, and removing a file that is not there counts as a failure.
    EXPECT_EQ(QLM_unlink(file.c_str()), 0);
    testsupport::WriteFile(file, "x");
    EXPECT_EQ(QLM_exists(file.c_str()), 1);
    EXPECT_EQ(QLM_unlink(file.c_str()), 1);
    EXPECT_EQ(QLM_exists(file.c_str()), 0);
}
