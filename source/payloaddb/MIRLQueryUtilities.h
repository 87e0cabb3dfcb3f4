// Questions about upgrades and patches asked of an open Mirl session, answered with standard
// containers: the code a payload was upgraded to, its install folder, the upgrade map, the
// installed payloads that patch a payload and the payloads recorded as its patches.
#pragma once

#include <map>
#include <set>
#include <string>

#include "mirlQueries.h"

class MIRLQueryUtilities {
public:
    // outEffective: the code that inOrvexCode was upgraded to, or inOrvexCode itself. False for
    // an empty code or when two upgrade rows name the code.
    static bool GetEffectiveOrvexCodeFromOriginal(mirliSession* session, const std::string& inOrvexCode,
                                                  std::string& outEffective);
    // outDirectory: "INSTALLDIR" (payload data, domain 5) of the effective code, or empty. True.
    static bool GetInstallDirectory(mirliSession* session, const std::string& inOrvexCode,
                                    std::string& outDirectory);
    // Every original code with the code it was upgraded to. False when the query fails.
    static bool GetUpgradedPayloadsMap(mirliSession* session, std::map<std::string, std::string>& outMap);
    // Installed payloads that declare a type-1 constraint on inOrvexCode. True.
    static bool GetAllInstalledPayloadsThatUpgradePackage(mirliSession* session, const std::string& inOrvexCode,
                                                          std::set<std::string>& outPayloads);
    // Payloads recorded with a type-1 constraint on inOrvexCode, whatever their install state.
    // True when there is at least one.
    static bool GetInstalledPatches(mirliSession* session, const std::string& inOrvexCode,
                                    std::set<std::string>& outPayloads);
};

// The payloads that name payloadIDb in a constraint of the given type (the reverse of
// mirlGetPayloadConstraint). 10 for a null argument or a type outside 0 to 2.
int mirlGetPayloadConstraintReverse(mirliSession* session, const char* payloadIDb, mirlPayloadConstraint type,
                                    const char*** list);
