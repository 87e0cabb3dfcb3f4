// The list of running applications that the conflicting-application check matches against.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ProcessUtilsMac {

// Appends (executable file name, display name) for each running application, without clearing
// the list; the display name is the bundle's name, else the executable name. True when the walk
// of the process list reached its normal end.
bool GetRunningApplicationNamePairsOnMac(std::vector<std::pair<std::string, std::string> >& outPairs);

}  // namespace ProcessUtilsMac
