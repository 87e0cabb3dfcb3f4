/*
 * Asks Mirl about the installer sessions of a patch: first which collections hold its base
 * product, directly or as an original upgraded to it, then, just before a launch, whether the
 * patch is installed there by now. The launch check reads the engine's queue vectors side by side
 * by one index. It also shares the engine's unreadable mark: once that is set, the check reads
 * Mirl no more and fails the entry.
 */
#include "PayloadsManagerSessions.h"

#include <map>
#include <set>

#include "ErrorCodes.h"
#include "MIRLQueryUtilities.h"
#include "PayloadsManager.h"
#include "QLMLogger.h"
#include "mirl.h"

namespace PayloadsManagerUtils {

int ListBaseCollections(mirliSession* session, const std::string& baseCode, std::vector<BaseCollection>& out) {
    out.clear();
    const char** collections = nullptr;
    int listed = mirlGetPayloadCollections(session, kMirlInstallStateAny, baseCode.c_str(), &collections);
    if (listed == mirlOK) {
        for (const char** collection = collections; *collection != nullptr; ++collection)
            out.push_back(BaseCollection{*collection, baseCode});
        return mirlOK;
    }
    // Only "not found" leads on to the search by upgrade. Any other error is returned, so that a
    // failed read is not taken for a base without collections.
    if (listed != mirlErrNotFound) return listed;

    listed = mirlGetPayloadCollectionsAcrossUpgrades(session, kMirlInstallStateInstalled, baseCode.c_str(),
                                                     &collections);
    if (listed == mirlErrNotFound) return mirlOK;
    if (listed != mirlOK) return listed;
    std::map<std::string, std::string> upgrades;
    if (!MIRLQueryUtilities::GetUpgradedPayloadsMap(session, upgrades)) return mirliSessionReadFailure(session);
    std::set<std::string> seen;
    for (const char** collection = collections; *collection != nullptr; ++collection) {
        // A collection listed more than once gives one entry.
        if (!seen.insert(*collection).second) continue;
        const char** installed = nullptr;
        int read = mirlGetCollectionPayloads(session, kMirlInstallStateInstalled, *collection, &installed);
        if (read == mirlErrNotFound) continue;
        if (read != mirlOK) return read;
        for (const char** code = installed; *code != nullptr; ++code) {
            auto upgrade = upgrades.find(*code);
            // The map leads from an original's code to the code it was upgraded to: with A mapped
            // to B and baseCode B, a collection where A is installed gives {collection, A}.
            if (upgrade != upgrades.end() && upgrade->second == baseCode) {
                out.push_back(BaseCollection{*collection, *code});
                // One original is enough to stand for the base in this collection.
                break;
            }
        }
    }
    return mirlOK;
}

bool StillToLaunch(PayloadsManager& engine, mirliSession* session, size_t i, int& outResult) {
    const std::string& code = engine.mQueuedCodes[i];
    const std::string& sessionID = engine.mQueuedSessionIDs[i];
    int state = 0;
    int read = engine.IsMirlUnreadable()
                   ? ErrorCodes::kMIRLDBError
                   : mirlGetInstallState(session, engine.mQueuedCollectionIDs[i].c_str(), code.c_str(), &state);
    if (read == mirlErrNotFound) read = mirlOK;  // not recorded in that collection: not installed there
    const bool installed = read == mirlOK && state == kMirlInstallStateInstalled;
    if (read != 0) {
        // Marked at the first failure only; later entries come here without a read of their own.
        if (!engine.IsMirlUnreadable()) engine.SetMirlUnreadable(read, "reading the install state before a launch");
        QLM_Logger_Log("%s: %s: Not launching %s for session %s: the installed-payload database cannot be read\n",
                       "QLM", "_info_", code.c_str(), sessionID.c_str());
        outResult = ErrorCodes::kMIRLDBError;
    } else if (installed) {
        QLM_Logger_Log("%s: %s: %s is already installed in session %s: not launched again\n", "QLM", "_info_",
                       code.c_str(), sessionID.c_str());
        outResult = 0;
    } else {
        return true;
    }
    // Both refusals meet here, so an entry that is not launched has its result on record.
    engine.RecordLaunchResult(code, engine.mQueuedDisplayNames[i], outResult);
    return false;
}

}  // namespace PayloadsManagerUtils
