// The JSON writer's text: frames, order, numbers in quotes and the escape set, names included.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "JSONUtilities.h"

namespace {

using JSONUtilities::JSONObject;

std::string Text(const JSONObject& root) {
    std::ostringstream out;
    root.Serialize(out);
    return out.str();
}

TEST(JSONWriterTest, ObjectsAndPropertiesAreWrittenWithoutWhiteSpace) {
    EXPECT_EQ("{}", Text(JSONObject()));
    EXPECT_EQ("\"Progress\":{}", Text(JSONObject("Progress")));

    JSONObject root;
    root.AddObject("Progress")->AddProperty<int>("percentage", 42);
    root.AddProperty<std::string>("_error", "");
    EXPECT_EQ("{\"Progress\":{\"percentage\":\"42\"},\"_error\":\"\"}", Text(root));

    JSONObject numbers;
    numbers.AddProperty<int>("negative", -7);
    numbers.AddProperty<TessalJSPublisherUtilities::JSResult>("_error", TessalJSPublisherUtilities::kJSFailure);
    numbers.AddProperty<std::string>("", "unnamed");
    numbers.AddProperty<std::string>("", "twice");
    EXPECT_EQ("{\"negative\":\"-7\",\"_error\":\"9999\",\"\":\"unnamed\",\"\":\"twice\"}", Text(numbers));
    // Serializing does not change the tree.
    EXPECT_EQ(Text(numbers), Text(numbers));
}

TEST(JSONWriterTest, ValuesAndNamesAreEscapedAlike) {
    struct Case {
        std::string raw;
        std::string written;
    };
    const Case cases[] = {
        {"line\nfeed", "line\\nfeed"},
        {"carriage\rreturn", "carriage\\rreturn"},
        {"double\"quote", "double\\\"quote"},
        {"apostrophe's", "apostrophe\\'s"},
        {"back\\slash", "back\\\\slash"},
        {"already \\n escaped", "already \\\\n escaped"},
        {"tab\tand\x01control", "tab\tand\x01control"},
        {"caf\xC3\xA9 \xE2\x80\xA8", "caf\xC3\xA9 \xE2\x80\xA8"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        JSONObject value;
        value.AddProperty<std::string>("v", c.raw);
        EXPECT_EQ("{\"v\":\"" + c.written + "\"}", Text(value));
        EXPECT_EQ(c.written, value.EscapeValue(c.raw));

        // Names come from payload codes and localization files: a name can no more break the
        // text than a value can.
        JSONObject name;
        name.AddProperty<std::string>(c.raw, "v");
        name.AddObject(c.raw)->AddProperty<int>("n", 1);
        std::string object = c.raw.empty() ? "{" : "\"" + c.written + "\":{";  // no name: unnamed
        EXPECT_EQ("{\"" + c.written + "\":\"v\"," + object + "\"n\":\"1\"}}", Text(name));
    }
}

TEST(JSONWriterTest, ACharPointerValueIsCopiedAndEscaped) {
    JSONObject root;
    {
        std::string transient = "say \"hi\"\n";
        root.AddProperty<const char*>("text", transient.c_str());
        transient.assign(transient.size(), 'x');  // the node no longer depends on the caller's text
    }
    root.AddProperty<const char*>("none", nullptr);
    EXPECT_EQ("{\"text\":\"say \\\"hi\\\"\\n\",\"none\":\"\"}", Text(root));
}

TEST(JSONWriterTest, PropertyMapsAreWrittenInKeyOrder) {
    JSONObject root;
    EXPECT_EQ(2ul, root.AddPropertyMap(std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}}));
    EXPECT_EQ(0ul, root.AddPropertyMap(std::map<std::string, std::string>()));
    EXPECT_EQ("{\"a\":\"1\",\"b\":\"2\"}", Text(root));
}

// Deleting the root frees every node below it exactly once (the sanitizer build checks it).
TEST(JSONWriterTest, TheRootOwnsItsTree) {
    auto* root = new JSONObject;
    JSONObject* child = root->AddObject("child");
    child->AddObject("grandchild")->AddProperty<int>("n", 1);
    child->AddProperty<std::string>("s", "t");
    JSONUtilities::JSONObjectArray array;
    array.AddObject()->AddProperty<int>("k", 2);
    EXPECT_EQ("{\"child\":{\"grandchild\":{\"n\":\"1\"},\"s\":\"t\"}}", Text(*root));
    delete root;
}

}  // namespace
