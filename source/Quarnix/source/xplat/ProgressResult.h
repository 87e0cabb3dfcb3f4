// The progress of a run as the user interface shows it. The engine keeps one; readers on other
// threads take copies under the engine's lock.
#pragma once

#include <string>

class ProgressResult {
public:
    ProgressResult(int inPercentage, std::string inCurPayload, std::string inErrorName,
                   std::string inBlockProcList, std::string inWarnProcList);
    ProgressResult(const ProgressResult& other);
    ProgressResult& operator=(const ProgressResult& other) = default;
    ~ProgressResult();

    int percentage;             // 0 to 100
    std::string curPayload;     // the payload being installed
    std::string errorName;      // the page's name for the current error code
    std::string blockProcList;  // stays empty
    std::string warnProcList;   // stays empty
};
