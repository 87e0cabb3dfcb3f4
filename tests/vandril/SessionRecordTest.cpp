// The session record's property lookup, as the host and the plug-in share it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VandrilHost.h"

using vandriltest::RecordedMessages;

namespace {

// Fixes the modes to pre-payload uninstall so that the tests vary only the property table and the
// callback.
CHookSession MakeSession(const CustomHookProperty* properties, CustomHookMessageFn messageFn) {
    return CHookSession{properties, CustomHookModes::kPrePayload, CustomHookModes::kUninstall, 0,
                        messageFn};
}

TEST(VandrilSessionRecord, LookupErrorsAreReportedOnlyWithACallback) {
    const CustomHookProperty properties[] = {{"sessionID", "S"}, {nullptr, nullptr}};
    // A marker value: the check after the loop shows that no failed lookup wrote to the caller's
    // pointer.
    const char* value = "untouched";
    struct Case {
        const CustomHookProperty* properties;
        const char* name;
        const char** out;
        const char* message;
    };
    // Each row has exactly one null among table, name and output pointer, so each message is tied
    // to a single cause.
    const std::vector<Case> cases = {
        {properties, nullptr, &value, "NULL pointer passed as property name."},
        {properties, "sessionID", nullptr, "NULL pointer passed for property name."},
        {nullptr, "sessionID", &value, "Property map is not initialized."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RecordedMessages().clear();
        EXPECT_FALSE(MakeSession(c.properties, vandriltest::RecordMessage).GetPropetyValue(c.name, c.out));
        EXPECT_EQ(std::vector<std::string>{c.message}, RecordedMessages());
        RecordedMessages().clear();
        // The same failing lookup without a callback must still answer false, and must not try to
        // call the null pointer.
        EXPECT_FALSE(MakeSession(c.properties, nullptr).GetPropetyValue(c.name, c.out));
        EXPECT_TRUE(RecordedMessages().empty());
    }
    EXPECT_STREQ("untouched", value);
}

TEST(VandrilSessionRecord, FindsTheFirstExactNameAndIsSilentWhenAbsent) {
    // The table holds a duplicate name, a name differing only in case, and an end entry whose name
    // is null although its value is not. The null name alone ends the table, so "Late" behind it
    // must stay out of reach.
    const CustomHookProperty properties[] = {{"OrvexCode", "first"},
                                             {"orvexcode", "other case"},
                                             {"OrvexCode", "second"},
                                             {nullptr, "after the end"},
                                             {"Late", "never seen"}};
    RecordedMessages().clear();
    const CHookSession session = MakeSession(properties, vandriltest::RecordMessage);
    const char* value = nullptr;
    EXPECT_TRUE(session.GetPropetyValue("OrvexCode", &value));
    EXPECT_STREQ("first", value);
    EXPECT_TRUE(session.GetPropetyValue("orvexcode", &value));
    EXPECT_STREQ("other case", value);
    // Reset after the successful lookups so that the null check below can tell whether a failed
    // one wrote anything.
    value = nullptr;
    EXPECT_FALSE(session.GetPropetyValue("ORVEXCODE", &value));
    EXPECT_FALSE(session.GetPropetyValue("Late", &value));
    EXPECT_EQ(nullptr, value);
    // A name that is absent is an ordinary answer and sends no message, unlike the null arguments
    // in the test above.
    EXPECT_TRUE(RecordedMessages().empty());
}

}  // namespace
