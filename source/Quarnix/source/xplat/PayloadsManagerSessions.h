// What Mirl says about the installer sessions a patch goes to: the collections of its base
// product with the payload installed in each, and, just before each launch, whether the patch is
// installed there by now.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class PayloadsManager;
struct mirliSession;

namespace PayloadsManagerUtils {

// One collection of a patch's base product and the payload installed there: the base product
// itself, or an original that was upgraded to it.
struct BaseCollection {
    std::string collectionID;
    std::string installedCode;
};

// The collections of baseCode in any install state, oldest installation first. When the base
// has none, the collections in which an original upgraded to it is installed (the classification
// counts such an original as the installed base), each with that original. 0 also when there is
// no collection at all; otherwise the result of the read that failed.
int ListBaseCollections(mirliSession* session, const std::string& baseCode, std::vector<BaseCollection>& out);

// Reads the install state of launch-queue entry i in the collection of its installer session
// again, just before its launch and under the setup lock the run holds: another run may have
// installed the patch there since this run classified it. True when the entry is to be launched.
// Otherwise its result is recorded (RecordLaunchResult) and set in outResult: 0 for a patch now
// installed in that session (logged, counted as installed), 31 when Mirl cannot be read (the
// engine is then marked unreadable).
bool StillToLaunch(PayloadsManager& engine, mirliSession* session, std::size_t i, int& outResult);

}  // namespace PayloadsManagerUtils
