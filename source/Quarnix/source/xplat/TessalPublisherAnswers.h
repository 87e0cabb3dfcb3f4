// Shared by the published methods: their entry and exit log lines and the forms of their answers.
#pragma once

#include <cstdlib>
#include <exception>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "JSONUtilities.h"
#include "QLMLogger.h"
#include "TessalJSPublisherUtilities.h"

namespace TessalPublisherAnswers {

// Logs "Called TessalUserInterfaceJSPublisher::<name>" now and "Returning from ..." when the
// method leaves by any return; an exception leaving the method writes no exit line.
class CallLog {
public:
    explicit CallLog(const char* name) : mName(name), mUncaught(std::uncaught_exceptions()) {
        QLM_Logger_Log("%s: %s: Called TessalUserInterfaceJSPublisher::%s\n", "QLM", "_info_", mName);
    }
    ~CallLog() {
        if (std::uncaught_exceptions() == mUncaught)
            QLM_Logger_Log("%s: %s: Returning from TessalUserInterfaceJSPublisher::%s\n", "QLM", "_info_", mName);
    }
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

private:
    const char* mName;
    int mUncaught;
};

inline void LogCaughtException(const char* name) {
    QLM_Logger_Log("%s: %s: Caught an exception in TessalUserInterfaceJSPublisher::%s\n", "QLM", "_info_", name);
}

inline std::string Error(TessalJSPublisherUtilities::JSResult code) {
    return TessalJSPublisherUtilities::MakeJSONErrorObj(code, std::map<std::string, std::string>());
}

// The work of a method that catches every exception: logged with the method's name, answered 9999.
template <typename Work>
std::string CatchingAndLogging(const char* name, Work work) {
    try {
        return work();
    } catch (...) {
        LogCaughtException(name);
        return Error(TessalJSPublisherUtilities::kJSFailure);
    }
}

// The check of a method that takes exactly one non-empty argument: success, 1 or 2.
inline TessalJSPublisherUtilities::JSResult CheckOneValue(const std::vector<std::string>& args) {
    if (args.size() != 1) return TessalJSPublisherUtilities::kJSWrongArgumentCount;
    if (args[0].empty()) return TessalJSPublisherUtilities::kJSInvalidArgument;
    return TessalJSPublisherUtilities::kJSSuccess;
}

inline std::string Text(const JSONUtilities::JSONObject& root) {
    std::ostringstream text;
    root.Serialize(text);
    return text.str();
}

// An unnamed object with one member per entry, in key order.
inline std::string MapObject(const std::map<std::string, std::string>& entries) {
    JSONUtilities::JSONObject root;
    root.AddPropertyMap(entries);
    return Text(root);
}

// Flags and sizes are read as the C library's atoi reads them: anything not a number is 0.
inline int NumberArgument(const std::string& text) { return std::atoi(text.c_str()); }

}  // namespace TessalPublisherAnswers
