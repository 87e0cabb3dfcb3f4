// The list of running applications that the conflicting-application check matches against.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ProcessUtilsMac {

// Appends (executable file name, display name) for each running application, without clearing
// the list; the display name is the bundle's name, else the executable name. True when the walk
// of the process list reached its normal end.
bool GetRunningApplicationNamePairsOnMac(std::vector<std::pair<std::string, std::string> >& outPairs);

// The same for the applications whose executable file name wanted accepts; only their bundles are
// read. A check that matches executable names asks for the names its patterns can match, so that
// the bundles of every other program on the machine are never opened.
bool GetRunningApplicationNamePairsOnMac(std::vector<std::pair<std::string, std::string> >& outPairs,
                                         const std::function<bool(const std::string&)>& wanted);

}  // namespace ProcessUtilsMac
