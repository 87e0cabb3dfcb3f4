// Where the installed uninstall scripts live.
#pragma once

#include <string>

// The folder as the installer host names it.
static const std::string kUninstallScriptsLocation = "/Library/Application Support/Orvex/Uninstall";

// kUninstallScriptsLocation as it stands under QUARNIX_ROOT: the folder to open.
std::string UninstallScriptsFolder();
