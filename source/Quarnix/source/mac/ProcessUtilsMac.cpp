#include "ProcessUtilsMac.h"

#include "CFStringUtilities.h"
#include "Platform/RunningProcesses.h"

namespace ProcessUtilsMac {

bool GetRunningApplicationNamePairsOnMac(std::vector<std::pair<std::string, std::string> >& outPairs) {
    return GetRunningApplicationNamePairsOnMac(outPairs, nullptr);
}

bool GetRunningApplicationNamePairsOnMac(std::vector<std::pair<std::string, std::string> >& outPairs,
                                         const std::function<bool(const std::string&)>& wanted) {
    std::vector<Platform::RunningProcess> processes;
    bool complete = Platform::ListRunningProcesses(processes);
    Platform::RunningBundleNames bundleNames;
    for (const Platform::RunningProcess& process : processes) {
        std::string::size_type slash = process.executablePath.find_last_of('/');
        std::string name = slash == std::string::npos ? process.executablePath
                                                      : process.executablePath.substr(slash + 1);
        if (name.empty()) continue;
        // A name that is not valid UTF-8 cannot be any application the proxy files name; it is
        // left out so that another user's oddly named process cannot end the run.
        Platform::UniStringRef text = UTF8StdStringToNSString(name);
        if (!text || text->Length() == 0) continue;
        std::string executableName = MacUtils::CFStringRefToUTF8StdString(*text);
        if (wanted && !wanted(executableName)) continue;
        const std::string bundleName = bundleNames.Of(process);
        std::string displayName = bundleName.empty() ? executableName : bundleName;
        outPairs.push_back(std::make_pair(executableName, displayName));
    }
    return complete;
}

}  // namespace ProcessUtilsMac
