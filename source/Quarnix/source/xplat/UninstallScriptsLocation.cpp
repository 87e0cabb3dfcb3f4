/*
 * Resolves the fixed scripts folder through Platform::SystemPath at each call.
 */
#include "UninstallScriptsLocation.h"

#include "Platform/Settings.h"

std::string UninstallScriptsFolder() { return Platform::SystemPath(kUninstallScriptsLocation); }
