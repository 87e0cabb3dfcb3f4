// The published methods that read texts and files for the page.
#include "TessalUserInterfaceJSPublisher.h"

#include <vector>

#include "FileSystemPath.h"
#include "FileSystemUtils.h"
#include "InstallerEngine.h"
#include "Platform/UniString.h"
#include "TessalPublisherAnswers.h"
#include "XMLParserNative.h"

using namespace TessalJSPublisherUtilities;
using namespace TessalPublisherAnswers;

std::string TessalUserInterfaceJSPublisher::GetStringsForLanguage(const std::vector<std::string>& args) {
    CallLog log("GetStringsForLanguage");
    if (args.empty()) return Error(kJSWrongArgumentCount);
    if (mEngine == nullptr) return Error(kJSFailure);
    FileSystemPath file(mEngine->mSourceFolder);
    file.AppendUTF8Segment("resources").AppendUTF8Segment("main.xml");
    if (!FileSystemUtils::Exists(file)) return Error(kJSFailure);
    XMLParserNative parser(file.AsNative());
    std::map<std::string, std::string> strings;
    std::string language = args[0];
    if (!parser.FetchLanguageStrings(strings, language)) return Error(kJSFailure);
    return MapObject(strings);
}

std::string TessalUserInterfaceJSPublisher::LoadFile(const std::vector<std::string>& args) {
    CallLog log("LoadFile");
    if (args.size() != 1) return Error(kJSWrongArgumentCount);
    if (mEngine == nullptr) return Error(kJSFailure);
    // Text that is not an absolute path throws here and the page receives null.
    FileSystemPath path(args[0]);
    if (!FileSystemUtils::Exists(path)) return Error(kJSFileNotFound);
    std::vector<unsigned char> contents;
    if (!FileSystemUtils::LoadFileContents(path, contents)) return Error(kJSFailure);
    std::string data(contents.begin(), contents.end());
    // The answer reaches the page as script text, which carries only whole characters: a file that
    // is not UTF-8 text cannot be handed over intact, so the page learns that it cannot show it.
    Platform::UniString decoded;
    if (!Platform::UniString::FromUTF8(data.data(), data.size(), decoded)) {
        QLM_Logger_Log("%s: %s: TessalUserInterfaceJSPublisher::LoadFile: %s is not UTF-8 text\n", "QLM", "_info_",
                       path.AsUTF8String().c_str());
        return Error(kJSFailure);
    }
    JSONUtilities::JSONObject root;
    root.AddProperty<std::string>("data", data);
    return Text(root);
}

std::string TessalUserInterfaceJSPublisher::FileExists(const std::vector<std::string>& args) {
    CallLog log("FileExists");
    if (args.empty()) return Error(kJSWrongArgumentCount);
    FileSystemPath path(args[0]);
    JSONUtilities::JSONObject root;
    root.AddProperty<int>("banner", FileSystemUtils::Exists(path) ? 1 : 0);
    return Text(root);
}
