/*
 * Turns a folder of patches into loaded accessors in two passes. The first walks the subfolders
 * and pairs the first matching proxy file of each with the path of the image expected beside it;
 * the second reads each proxy, wraps it in an accessor and notes its instruction script and image.
 * A bad proxy is set aside and the pass goes on, but the final result is then false. Results go
 * only to the caller's lists, and the caller must free the accessors even after a failure.
 */
#include "PayloadIteration.h"

#include <exception>

#include "FileSystemUtils.h"
#include "PayloadAccessor.h"
#include "PayloadProxy.h"
#include "Platform/TextHelpers.h"
#include "QLMLogger.h"
#include "TORVConstants.h"

namespace PayloadIteration {
namespace {

// The suffix by which name counts as a proxy file of the given type, or null.
const std::string* ProxySuffix(const std::string& name, PayloadProxyFileConstants::ProxyFileType type) {
    if (type != PayloadProxyFileConstants::kProxyFileTypeFull && Platform::EndsWith(name, kMiniProxyFileExtension)) {
        return &kMiniProxyFileExtension;
    }
    if (type != PayloadProxyFileConstants::kProxyFileTypeMini && Platform::EndsWith(name, kProxyFileExtension)) {
        return &kProxyFileExtension;
    }
    return nullptr;
}

// Adds at most one pair per subfolder and ignores plain files at the top level. A false result can
// leave the pairs found so far in outPairs, so they must not be taken for the whole folder.
bool CollectPairs(const FileSystemPath& payloadsDir, PayloadProxyFileConstants::ProxyFileType type,
                  std::vector<std::pair<FileSystemPath, FileSystemPath> >& outPairs) {
    std::vector<FileSystemPath> entries;
    if (!FileSystemUtils::ChildrenForDirectory(payloadsDir, entries)) return false;
    for (const FileSystemPath& entry : entries) {
        bool isDirectory = false;
        if (!FileSystemUtils::IsDirectory(entry, isDirectory)) return false;
        if (!isDirectory) continue;
        std::vector<FileSystemPath> children;
        if (!FileSystemUtils::ChildrenForDirectory(entry, children)) return false;
        for (const FileSystemPath& child : children) {
            const std::string name = child.NameAsUTF8String();
            const std::string* suffix = ProxySuffix(name, type);
            if (suffix == nullptr) continue;
            // Patch.proxy.xml has 15 characters and its suffix 10, so the stem is the first 5,
            // Patch. The image path is only built here, not checked for existence.
            std::string stem = name.substr(0, name.size() - suffix->size());
            outPairs.push_back(std::make_pair(
                child, FileSystemPath(entry).AppendUTF8Segment(stem + TORVConstants::kPlatformPayloadExtension)));
            // The first match in listing order settles the subfolder; further proxy files in it
            // are not looked at.
            break;
        }
    }
    return true;
}

// The proxy path with its last ".proxy.xml" replaced by ".dmg".
std::string ImagePathText(const FileSystemPath& proxyPath) {
    std::string text = proxyPath.AsUTF8String();
    std::string::size_type at = text.rfind(kProxyFileExtension);
    if (at != std::string::npos) text.replace(at, kProxyFileExtension.size(), TORVConstants::kPlatformPayloadExtension);
    return text;
}

}  // namespace

bool EnumerateTorvProxyAndPayloadPaths(const FileSystemPath& payloadsDir,
                                       PayloadProxyFileConstants::ProxyFileType type,
                                       std::vector<std::pair<FileSystemPath, FileSystemPath> >& outPairs) {
    QLM_Logger_Log("%s: %s: Called EnumerateTorv\t\twith inPayloadsDir %s\n", "QLM", "_info_",
                   payloadsDir.AsUTF8String().c_str());
    outPairs.clear();
    bool result = false;
    try {
        result = CollectPairs(payloadsDir, type, outPairs);
    } catch (const std::exception& error) {
        // A name that makes no valid path: the folder cannot be walked.
        QLM_Logger_Log("%s: %s: EnumerateTorvProxyAndPayloadPaths stopped: %s\n", "QLM", "_info_", error.what());
        result = false;
    }
    QLM_Logger_Log("%s: %s: Returning from EnumerateTorvProxyAndPayloadPaths\n", "QLM", "_info_");
    return result;
}

bool LoadPayloadAccessors(const FileSystemPath& payloadsDir, PayloadProxyFileConstants::ProxyFileType type,
                          std::vector<PayloadAccessor*>& outAccessors,
                          std::vector<std::pair<FileSystemPath, FileSystemPath> >& outFailed,
                          std::vector<std::string>& instructionPaths, std::vector<std::string>& imagePaths,
                          std::vector<std::string>& instructionCodes) {
    QLM_Logger_Log("%s: %s: Called PayloadIteration::LoadPayloadAccessors with inPayloadPath %s\n", "QLM", "_info_",
                   payloadsDir.AsUTF8String().c_str());
    // Emptying the list does not delete accessors already in it, so the caller must free those
    // first.
    outAccessors.clear();
    outFailed.clear();

    std::vector<std::pair<FileSystemPath, FileSystemPath> > pairs;
    bool enumerated = true;
    if (!EnumerateTorvProxyAndPayloadPaths(payloadsDir, type, pairs)) {
        // A walk that broke off may have left some pairs; dropping them keeps a half-read folder
        // from being loaded as if whole.
        pairs.clear();
        // A patch folder without the folder holds no patches. One that is there but could not be
        // read whole may hold any number of them: loading none would let the run report success
        // for patches it never saw.
        if (FileSystemUtils::Exists(payloadsDir)) {
            QLM_Logger_Log("%s: %s: Cannot read the payloads of %s\n", "QLM", "_info_",
                           payloadsDir.AsUTF8String().c_str());
            // An unreadable folder leaves no failed pair behind, so this flag carries the failure
            // to the result.
            enumerated = false;
        }
    }

    for (const auto& pair : pairs) {
        try {
            PayloadProxy::DataStore* record = new PayloadProxy::DataStore();
            bool loaded = false;
            // No accessor holds the record yet, so it must be freed here on a throw as well as on
            // a plain false.
            try {
                loaded = record->Load(pair.first);
            } catch (...) {
                delete record;
                throw;
            }
            if (!loaded) {
                delete record;
                outFailed.push_back(pair);
                continue;
            }
            PayloadAccessor* accessor = new PayloadAccessor(pair.first, pair.second, record);
            // Stored before the path steps below: if one of them throws, the caller can still
            // reach the accessor to free it, while its pair also goes to outFailed.
            outAccessors.push_back(accessor);

            FileSystemPath instructions = pair.first.Parent().AppendUTF8Segment("Instructions.js");
            if (FileSystemUtils::Exists(instructions)) {
                // Path and code are added together, so entries added here at the same step belong
                // to one patch. imagePaths is indexed differently, since a patch without
                // Instructions.js still adds an image.
                instructionPaths.push_back(instructions.AsUTF8String());
                instructionCodes.push_back(record->orvexCode);
                accessor->mInstructionsPath = instructions;
            }

            FileSystemPath image(ImagePathText(pair.first));
            accessor->mImagePath = image;
            imagePaths.push_back(image.AsUTF8String());
        } catch (const std::exception& error) {
            QLM_Logger_Log("%s: %s: LoadPayloadAccessors could not handle %s: %s\n", "QLM", "_info_",
                           pair.first.AsUTF8String().c_str(), error.what());
            outFailed.push_back(pair);
        } catch (...) {
            outFailed.push_back(pair);
        }
    }

    QLM_Logger_Log("%s: %s: Returning from PayloadIteration::LoadPayloadAccessors\n", "QLM", "_info_");
    return enumerated && outFailed.empty();
}

}  // namespace PayloadIteration
