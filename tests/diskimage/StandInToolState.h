// What the stand-in disk-image tool keeps under its root, shared by the tool and the tests that
// read it: the folder and file names and the tab-separated line format.
#pragma once

#include <string>
#include <vector>

namespace standintool {

constexpr const char* kStateFolder = "hdiutil-stand-in";  // under the root
constexpr const char* kCallsFile = "calls";
constexpr const char* kAttachedFile = "attached";
constexpr const char* kFixtureFile = "fixture";
// Put into a mount folder while an image is attached there: the attached volume's contents.
constexpr const char* kVolumeMarker = ".stand-in-volume";

inline std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

}  // namespace standintool
