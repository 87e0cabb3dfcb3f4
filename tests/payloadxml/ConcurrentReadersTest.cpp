/*
 * Starts four threads that each make 40 rounds of three reads: a proxy record, the French strings
 * and a broken setup file that must fail. The library is initialized once, before the first thread
 * exists. Wrong answers add up in one atomic counter, which the main thread checks after the join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "PayloadXmlTestFiles.h"
#include "TestSupport.h"
#include "XMLParserNative.h"

using payloadxmltest::Fixture;

// Readers share nothing: several threads reading good and broken files at once all get the
// answers a lone reader gets, and no thread's parser complaints reach the terminal.
TEST(ConcurrentReaders, ThreadsReadingAtOnceGetTheSameAnswers) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "broken.xml", "<PayloadInfo><Open></PayloadInfo>");
    XMLParserNative::InitializeLibrary();

    std::atomic<int> wrong(0);
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                PayloadProxy::DataStore record;
                if (!record.Load(FileSystemPath(Fixture("full.proxy.xml"))) || record.productName != "Photo") ++wrong;
                std::map<std::string, std::string> strings;
                std::string language = "fr_FR";
                std::unique_ptr<XMLParser> reader(new XMLParserNative(Fixture("main.xml")));
                // The fixture has two French entries, locTitle and locFrenchOnly, so a fresh map
                // must end at size 2.
                if (!reader->FetchLanguageStrings(strings, language) || strings.size() != 2) ++wrong;
                PayloadsManagerSetup::DataStore setup;
                if (setup.Load(FileSystemPath(dir / "broken.xml"))) ++wrong;
            }
        });
    }
    // Joining first makes the counter final and lets the capture cover everything the threads
    // wrote.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(wrong.load(), 0);
}
