// Playing the page in tests of the published methods: a call by name as the bridge makes it, and
// the messages the calls logged.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "JSMethodPublisher.h"
#include "TestSupport.h"

namespace testsupport {

// The answer of a call by name; "null" when dispatch answered false (the page then gets null).
inline std::string CallPublisher(JSMethodPublisherInterface& publisher, const std::string& name,
                                 const std::vector<std::string>& args) {
    std::string result;
    return publisher.InvokeMethodByName(name, args, result) ? result : "null";
}

// The messages of the log under root, without their time stamp, process id, tag and level.
inline std::vector<std::string> LoggedMessages(const std::string& root) {
    std::vector<std::string> messages;
    for (const std::string& line : SplitLines(ReadFile(root + "/tmp/qlm.log"))) {
        std::string::size_type at = line.find("QLM: _info_: ");
        if (at != std::string::npos) messages.push_back(line.substr(at + 13));
    }
    return messages;
}

inline bool WasLogged(const std::string& root, const std::string& message) {
    std::vector<std::string> messages = LoggedMessages(root);
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

}  // namespace testsupport
