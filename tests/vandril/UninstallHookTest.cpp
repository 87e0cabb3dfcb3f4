// The forced-uninstall hook: "uninstallpatch.data" beside the plug-in is called once with the
// session id and payload code, and only when both are given and the plug-in knows its folder.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <string>
#include <vector>

#include "VandrilHost.h"

using vandriltest::RecordedMessages;
using vandriltest::VandrilHost;

namespace {

using Messages = std::vector<std::string>;

// Runs the one mode pair that reaches the uninstall hook, with the host's default recording
// callback.
int PrePayloadUninstall(const VandrilHost& host, const CustomHookProperty* properties) {
    return host.Proc(properties, CustomHookModes::kPrePayload, CustomHookModes::kUninstall);
}

TEST(VandrilUninstallHook, CallsTheDataLibraryOnceWithSessionThenCode) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    VandrilHost host(true);
    // The code is listed before the session id, while the recorded line has the session first. The
    // order therefore comes from the arguments of the call and not from the table.
    const CustomHookProperty properties[] = {{"OrvexCode", "{A1B2-C3}"},
                                             {"sessionID", "{SESSION-42}"},
                                             {nullptr, nullptr}};
    EXPECT_EQ(0, PrePayloadUninstall(host, properties));
    // The data library appends a line per call, so a second call would show up here as a second
    // line.
    EXPECT_EQ("{SESSION-42}|{A1B2-C3}\n", host.RecordedCalls());
    EXPECT_EQ(Messages{"In PrePayloadUninstallProc"}, RecordedMessages());
    // Opened and closed within the call.
    const std::string data = host.pluginFolder() + "/uninstallpatch.data";
    // RTLD_NOLOAD loads nothing and returns a handle only for a library already in the process, so
    // null shows the plug-in has closed it again.
    EXPECT_EQ(nullptr, dlopen(data.c_str(), RTLD_LAZY | RTLD_NOLOAD));
}

TEST(VandrilUninstallHook, FirstOfTwoEntriesWinsAndNamesAreCaseSensitive) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    VandrilHost host(true);
    // The lower-case entry stands first, so a lookup that ignored case would record "lower", and
    // one that kept the last match would record "second".
    const CustomHookProperty properties[] = {{"sessionid", "lower"},
                                             {"sessionID", "first"},
                                             {"OrvexCode", "{CODE}"},
                                             {"sessionID", "second"},
                                             {nullptr, nullptr}};
    EXPECT_EQ(0, PrePayloadUninstall(host, properties));
    EXPECT_EQ("first|{CODE}\n", host.RecordedCalls());
}

TEST(VandrilUninstallHook, MissingOrNullPropertyLoadsNothing) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    VandrilHost host(true);
    const CustomHookProperty sessionOnly[] = {{"sessionID", "S"}, {nullptr, nullptr}};
    const CustomHookProperty codeOnly[] = {{"OrvexCode", "C"}, {nullptr, nullptr}};
    // Here the name is found but its value is null, which must count the same as a missing
    // property.
    const CustomHookProperty nullValue[] = {{"sessionID", nullptr}, {"OrvexCode", "C"}, {nullptr, nullptr}};
    const CustomHookProperty sessionIdOtherCase[] = {{"sessionid", "S"}, {"OrvexCode", "C"}, {nullptr, nullptr}};
    for (const CustomHookProperty* properties : {sessionOnly, codeOnly, nullValue, sessionIdOtherCase}) {
        RecordedMessages().clear();
        EXPECT_EQ(0, PrePayloadUninstall(host, properties));
        EXPECT_EQ(Messages{"In PrePayloadUninstallProc"}, RecordedMessages());
    }
    // One host serves all four tables and its record file is never cleared, so this single check
    // covers every call.
    EXPECT_EQ("", host.RecordedCalls());
}

TEST(VandrilUninstallHook, NullPropertyMapReportsTwiceAndAnswersZero) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    VandrilHost host(true);
    EXPECT_EQ(0, PrePayloadUninstall(host, nullptr));
    // The same error arrives twice, one for each property looked up: the first failed lookup does
    // not skip the second.
    EXPECT_EQ((Messages{"In PrePayloadUninstallProc", "Property map is not initialized.",
                        "Property map is not initialized."}),
              RecordedMessages());
    EXPECT_EQ("", host.RecordedCalls());
}

// Both properties are present, so in the tests that use this table a missing property cannot be
// the reason that nothing is called.
const CustomHookProperty kBothProperties[] = {
    {"sessionID", "S"}, {"OrvexCode", "C"}, {nullptr, nullptr}};

TEST(VandrilUninstallHook, NoDataFileAnswersZeroSilently) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    VandrilHost host(false);
    EXPECT_EQ(0, PrePayloadUninstall(host, kBothProperties));
    EXPECT_EQ(Messages{"In PrePayloadUninstallProc"}, RecordedMessages());
    EXPECT_EQ("", host.RecordedCalls());
}

TEST(VandrilUninstallHook, UnloadableDataFileAnswersZeroSilently) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    VandrilHost host(false);
    // The file exists but is no shared library, so this reaches the failing load and not the
    // missing-file case. The answer is still 0 with no further message.
    testsupport::WriteFile(host.pluginFolder() + "/uninstallpatch.data", "not a library\n");
    EXPECT_EQ(0, PrePayloadUninstall(host, kBothProperties));
    EXPECT_EQ(Messages{"In PrePayloadUninstallProc"}, RecordedMessages());
}

// A plug-in whose loader record holds only a relative name cannot tell where it lies once the
// host has changed its working directory: it must not load a "uninstallpatch.data" found there.
TEST(VandrilUninstallHook, RelativelyLoadedPluginLoadsNothingFromTheWorkingDirectory) {
    testsupport::TempDir root;
    testsupport::UseRoot(root.path());
    testsupport::TempDir pluginFolder("vandril-relative");
    testsupport::TempDir planted("vandril-planted");
    vandriltest::CopyFile(VANDRIL_LIBRARY_PATH, pluginFolder / "libVandril.so");
    // This is the working recorder library, so loading it by mistake would leave a visible trace.
    vandriltest::CopyFile(VANDRIL_UNINSTALL_DATA_PATH, planted / "uninstallpatch.data");
    const std::string record = planted / "calls.txt";
    // No VandrilHost is built here, so the test names the record file itself. Without the variable
    // the data library returns before writing, and the test would pass even if it had been called.
    setenv("VANDRIL_TEST_RECORD_FILE", record.c_str(), 1);

    // The order matters: the plug-in is loaded by relative name from its own folder, and only then
    // does the process move to the planted one. From there "./libVandril.so" no longer leads to
    // the plug-in.
    ASSERT_EQ(0, chdir(pluginFolder.path().c_str()));
    void* handle = vandriltest::LoadPlugin("./libVandril.so");
    ASSERT_EQ(0, chdir(planted.path().c_str()));
    auto proc = reinterpret_cast<QSInstallerCustomHookProcFn>(dlsym(handle, "QSInstallerCustomHookProc"));
    ASSERT_NE(nullptr, proc);
    EXPECT_EQ(0, proc(kBothProperties, CustomHookModes::kPrePayload, CustomHookModes::kUninstall,
                      0, vandriltest::RecordMessage));
    // The recorder creates this file on its first call, so its absence shows the planted library
    // was not used.
    EXPECT_FALSE(std::filesystem::exists(record));
    // Leaves the planted folder before the temporary folder objects go out of scope.
    ASSERT_EQ(0, chdir("/"));
    dlclose(handle);
}

}  // namespace
