/*
 * Turns the null-ended string lists that Mirl queries give into maps, sets and single strings. The
 * install folder is looked up under the upgraded code, so that lookup goes through
 * GetEffectiveOrvexCodeFromOriginal first. Type-1 constraints are read from both ends: one method
 * asks each installed payload for its targets, while GetInstalledPatches and
 * mirlGetPayloadConstraintReverse share one query that starts from the target.
 */
#include "MIRLQueryUtilities.h"

#include "TessalConstants.h"
#include "mirl.h"

namespace {

// %q doubles any single quote in the code but adds none around it, so the quotes in the text must
// stay.
const char* const kReversePayloadConstraintQuery =
    "SELECT payloadID FROM torv_payload_constraint WHERE payloadIDb = '%q' AND constraintType = %d";

const mirlPayloadConstraint kPatchOrUpgradeConstraint = 1;

// Walks key/value pairs of a list up to its end or the first pair with a missing entry.
template <typename Visit> void ForEachPair(const char** list, Visit visit) {
    // Testing the second entry also keeps i from stepping over the end: for A, B, C, null it
    // visits (A, B) and stops at C.
    for (size_t i = 0; list[i] != nullptr && list[i + 1] != nullptr; i += 2) visit(list[i], list[i + 1]);
}

}  // namespace

// Follows one upgrade step only: with rows A to B and B to C, asking for A gives B.
bool MIRLQueryUtilities::GetEffectiveOrvexCodeFromOriginal(mirliSession* session, const std::string& inOrvexCode,
                                                           std::string& outEffective) {
    outEffective = inOrvexCode;
    if (inOrvexCode.empty()) return false;
    const char** pairs = nullptr;
    // A failed query counts as no upgrade: the code stands for itself and the answer is true.
    if (mirlGetUpgradedPayloadsKeysAndValues(session, &pairs) != mirlOK || pairs == nullptr) return true;
    int matches = 0;
    ForEachPair(pairs, [&](const char* original, const char* upgraded) {
        if (inOrvexCode == original) {
            outEffective = upgraded;
            ++matches;
        }
    });
    // With rows A to B and A to C, outEffective ends as C, the last match, but the result is
    // false, so callers must test it before using the code.
    return matches <= 1;
}

bool MIRLQueryUtilities::GetInstallDirectory(mirliSession* session, const std::string& inOrvexCode,
                                             std::string& outDirectory) {
    outDirectory.clear();
    std::string effective;
    // An empty or ambiguous code leaves the folder empty, and the caller still gets true.
    if (!GetEffectiveOrvexCodeFromOriginal(session, inOrvexCode, effective)) return true;
    const char* value = nullptr;
    if (mirlGetPayloadData(session, effective.c_str(), kMirlDomainInstallerData,
                           TessalConstants::kPropINSTALLDIR.c_str(), &value) == mirlOK &&
        value != nullptr)
        outDirectory = value;
    return true;
}

bool MIRLQueryUtilities::GetUpgradedPayloadsMap(mirliSession* session, std::map<std::string, std::string>& outMap) {
    outMap.clear();
    const char** pairs = nullptr;
    int rc = mirlGetUpgradedPayloadsKeysAndValues(session, &pairs);
    // Finding no rows is a valid answer, an empty map; other errors are failures.
    if (rc != mirlOK && rc != mirlErrNotFound) return false;
    if (rc == mirlOK && pairs != nullptr)
        ForEachPair(pairs, [&](const char* original, const char* upgraded) {
            // insert keeps the first row for a repeated original code, whereas
            // GetEffectiveOrvexCodeFromOriginal ends on the last.
            outMap.insert(std::make_pair(std::string(original), std::string(upgraded)));
        });
    return true;
}

bool MIRLQueryUtilities::GetAllInstalledPayloadsThatUpgradePackage(mirliSession* session,
                                                                   const std::string& inOrvexCode,
                                                                   std::set<std::string>& outPayloads) {
    outPayloads.clear();
    const char** installed = nullptr;
    if (mirlGetPayloads(session, kMirlInstallStateInstalled, &installed) != mirlOK || installed == nullptr) return true;
    // The listed codes belong to the session and stay valid while the loop queries it further.
    for (size_t i = 0; installed[i] != nullptr; ++i) {
        const char** targets = nullptr;
        // A payload whose constraints cannot be read, or that has none, is skipped and the search
        // goes on.
        if (mirlGetPayloadConstraint(session, installed[i], kPatchOrUpgradeConstraint, &targets) != mirlOK ||
            targets == nullptr)
            continue;
        for (size_t j = 0; targets[j] != nullptr; ++j) {
            if (inOrvexCode == targets[j]) {
                outPayloads.insert(installed[i]);
                break;
            }
        }
    }
    return true;
}

bool MIRLQueryUtilities::GetInstalledPatches(mirliSession* session, const std::string& inOrvexCode,
                                             std::set<std::string>& outPayloads) {
    outPayloads.clear();
    // The store is used directly here, so both pointers must be tested first.
    if (session == nullptr || session->store == nullptr) return false;
    const char** patches = nullptr;
    if (session->store->queryList(&patches, kReversePayloadConstraintQuery, inOrvexCode.c_str(),
                                  static_cast<int>(kPatchOrUpgradeConstraint)) != mirlOK ||
        patches == nullptr)
        return false;
    for (size_t i = 0; patches[i] != nullptr; ++i) outPayloads.insert(patches[i]);
    // False therefore means either a failed query or no patches.
    return !outPayloads.empty();
}

int mirlGetPayloadConstraintReverse(mirliSession* session, const char* payloadIDb, mirlPayloadConstraint type,
                                    const char*** list) {
    if (session == nullptr || payloadIDb == nullptr || list == nullptr || type < 0 || type > 2)
        return mirlErrBadArgument;
    if (session->store == nullptr) return mirlErrNoStore;
    return session->store->queryList(list, kReversePayloadConstraintQuery, payloadIDb, static_cast<int>(type));
}
