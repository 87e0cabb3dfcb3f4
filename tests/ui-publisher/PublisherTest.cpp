// Method publishers and groups: registration, dispatch by name and by id, the group's sorted
// merge, exceptions caught in dispatch; the user-interface publisher's table and error object.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "JSMethodPublisher.h"
#include "TessalJSPublisherUtilities.h"
#include "TessalUserInterfaceJSPublisher.h"
#include "TestSupport.h"

namespace {

// Checks how script-visible names become numeric ids and how calls find their method through
// either. A small publisher with tagged answers shows which instance and which method ran, first
// alone and then as a member of a group that merges several tables. The real user-interface
// publisher is then held to its registration order, since its ids are positions in that order, and
// the error and success texts are compared character by character.
typedef std::vector<std::string> Args;

// The tag is put before each returned answer, so that in a group the text itself tells which
// instance was called.
class LetterPublisher : public JSMethodPublisher<LetterPublisher> {
public:
    explicit LetterPublisher(const std::string& tag) : mTag(tag) {
        // Ids follow the order of these calls, from 0 to 4. "A" is registered twice on purpose:
        // First gets id 0 and Third id 2, and the name then leads to the later one.
        RegisterJSMemberMethod("A", &LetterPublisher::First);
        RegisterJSMemberMethod("B", &LetterPublisher::Second);
        RegisterJSMemberMethod("A", &LetterPublisher::Third);
        RegisterJSMemberMethod("X", &LetterPublisher::Echo);
        RegisterJSMemberMethod("Throws", &LetterPublisher::Throws);
    }
    std::string First(const Args&) { return mTag + "first"; }
    std::string Second(const Args&) { return mTag + "second"; }
    std::string Third(const Args&) { return mTag + "third"; }
    // The argument count at the end shows that the whole list arrived, not just its first item:
    // {"p", "q"} gives "p2", and an empty list gives the tag and "0".
    std::string Echo(const Args& args) { return mTag + (args.empty() ? "" : args[0]) + std::to_string(args.size()); }
    // Two kinds of exception come from one method: a std::exception without arguments, and a plain
    // int with one, which a handler for std::exception alone would let through.
    std::string Throws(const Args& args) {
        if (args.empty()) throw std::runtime_error("no argument");
        throw 42;
    }

private:
    std::string mTag;
};

TEST(PublisherTest, RegisteringANameAgainKeepsTheOlderEntryById) {
    LetterPublisher publisher("");
    std::map<std::string, unsigned int> expected = {{"A", 2}, {"B", 1}, {"Throws", 4}, {"X", 3}};
    EXPECT_EQ(expected, publisher.GetAllMethods());

    std::string result;
    EXPECT_TRUE(publisher.InvokeMethodByName("A", {}, result));
    EXPECT_EQ("third", result);
    // First can no longer be reached by name, but id 0 still runs it, so an id handed out earlier
    // keeps its meaning.
    EXPECT_TRUE(publisher.InvokeMethodByID(0, {}, result));
    EXPECT_EQ("first", result);
    EXPECT_TRUE(publisher.InvokeMethodByName("X", {"p", "q"}, result));
    EXPECT_EQ("p2", result);
}

TEST(PublisherTest, UnknownCallsAndThrowingMethodsLeaveTheResultAlone) {
    LetterPublisher publisher("");
    std::vector<JSMethodPublisherInterface*> members = {&publisher};
    JSMethodPublisherGroup group(members);
    // The same expectations hold for the publisher and for a group around it. Id 5 is one past the
    // publisher's last id; the group holds four distinct names, ids 0 to 3, so there it is further
    // out.
    for (JSMethodPublisherInterface* target : std::vector<JSMethodPublisherInterface*>{&publisher, &group}) {
        std::string result = "before";
        EXPECT_FALSE(target->InvokeMethodByName("a", {}, result));  // names match case and all
        EXPECT_FALSE(target->InvokeMethodByName("", {}, result));
        EXPECT_FALSE(target->InvokeMethodByID(5, {}, result));      // the table's size
        EXPECT_FALSE(target->InvokeMethodByName("Throws", {}, result));
        EXPECT_FALSE(target->InvokeMethodByName("Throws", {"not std"}, result));
        EXPECT_EQ("before", result);
    }
}

TEST(PublisherTest, GroupIdsFollowSortedNamesAndTheLaterPublisherWins) {
    LetterPublisher first("1:");
    LetterPublisher second("2:");
    std::vector<JSMethodPublisherInterface*> members = {&first, &second};
    JSMethodPublisherGroup group(members);
    // Each member brings its four distinct names in sorted order, so the first takes ids 0 to 3
    // and the second 4 to 7. The names map to the second set because the later member replaces the
    // earlier one.
    std::map<std::string, unsigned int> expected = {{"A", 4}, {"B", 5}, {"Throws", 6}, {"X", 7}};
    EXPECT_EQ(expected, group.GetAllMethods());

    std::string result;
    EXPECT_TRUE(group.InvokeMethodByName("X", {"v"}, result));
    EXPECT_EQ("2:v1", result);
    // The first publisher's entries stay reachable by their group ids: A, B, Throws, X in order.
    EXPECT_TRUE(group.InvokeMethodByID(0, {}, result));
    // The group took over what "A" stood for in the member, its id 2, so the older First entry has
    // no group id.
    EXPECT_EQ("1:third", result);
    EXPECT_TRUE(group.InvokeMethodByID(3, {"w"}, result));
    EXPECT_EQ("1:w1", result);
    // Two members with four names each fill ids 0 to 7, so 8 is the first id outside the table.
    EXPECT_FALSE(group.InvokeMethodByID(8, {}, result));

    std::vector<JSMethodPublisherInterface*> none;
    JSMethodPublisherGroup empty(none);
    EXPECT_TRUE(empty.GetAllMethods().empty());
    EXPECT_FALSE(empty.InvokeMethodByID(0, {}, result));
    EXPECT_FALSE(empty.InvokeMethodByName("A", {}, result));
}

TEST(PublisherTest, TheUserInterfacePublisherRegistersItsMethodsInOrder) {
    // The position in this list is the expected id, so a method inserted in the middle shifts the
    // id of each one after it.
    const std::vector<std::string> names = {
        "UIResizeWindow", "UIShowWindow", "GetStringsForLanguage", "UISetWindowTitle", "UISetCloseBoxEnabled",
        "UIExitDialog", "UIGetUpdatesStatusMap", "UIGetAlreadyUpdatedStatusMap",
        "UIGetParentNotInstalledUpdatesStatusMap", "UIGetProgress", "UICancelUpdate", "UIStartInstall",
        "GetDefaultProperties", "LoadFile", "UIShowModalAlert", "GetConflictingProcessList", "CheckForDiskSpace",
        "UIGetSuccessPayloadsMap", "UIGetFailedPayloadsMap", "UIGetHigherUpdateDetectedStatusMap",
        "UIGetInitialErrors", "UIStartPayloadInitialize", "UIGetPayloadProgress", "FileExists",
        "AcquireSetupLock"};
    testsupport::TempDir root;  // the calls below write their log lines there
    testsupport::UseRoot(root.path());
    TessalUserInterfaceJSPublisher publisher(nullptr);
    std::map<std::string, unsigned int> methods = publisher.GetAllMethods();
    // Stops the test on a count mismatch, because operator[] below would quietly add a missing
    // name with id 0.
    ASSERT_EQ(names.size(), methods.size());
    for (unsigned int id = 0; id < names.size(); ++id) EXPECT_EQ(id, methods[names[id]]) << names[id];
    EXPECT_EQ("AcquireSetupLock", methods.begin()->first);
    EXPECT_EQ("UIStartPayloadInitialize", methods.rbegin()->first);

    // In a group of its own, group id 0 is the publisher's last registration.
    std::vector<JSMethodPublisherInterface*> members = {&publisher};
    // The group sorts names, so AcquireSetupLock moves from id 24, the last of 25 registrations,
    // to id 0.
    JSMethodPublisherGroup group(members);
    std::string viaGroup;
    std::string direct;
    // The surplus argument draws error 1, the wrong-count code. An error object is still an
    // answer, so the dispatch itself reports true.
    ASSERT_TRUE(group.InvokeMethodByID(0, {"extra"}, viaGroup));
    ASSERT_TRUE(publisher.InvokeMethodByID(24, {"extra"}, direct));
    EXPECT_EQ("{\"_error\":\"1\"}", viaGroup);
    EXPECT_EQ(direct, viaGroup);
}

TEST(PublisherTest, ErrorObjects) {
    using namespace TessalJSPublisherUtilities;
    EXPECT_EQ("{\"_error\":\"1\"}", MakeJSONErrorObj(kJSWrongArgumentCount, {}));
    EXPECT_EQ("{\"_error\":\"9999\"}", MakeJSONErrorObj(kJSFailure, {}));
    // Additional properties follow "_error", and the code is written as a quoted string.
    EXPECT_EQ("{\"_error\":\"1\",\"a\":\"b\"}", MakeJSONErrorObj(kJSWrongArgumentCount, {{"a", "b"}}));
    // Unlike the error objects, this text has spaces and an unquoted number, so the comparison
    // depends on its exact spelling.
    EXPECT_EQ("{ \"success\": 1 }", MakeJSONSuccessObj());
    EXPECT_EQ("_error", kErrorPropertyName);
    EXPECT_EQ("mirlError", kMIRLErrorPropertyName);
}

}  // namespace
