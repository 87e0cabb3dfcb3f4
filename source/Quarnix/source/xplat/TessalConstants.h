// Names shared with the installer host: its named locks, its folder and file names, and the
// data key of a payload's install folder.
#pragma once

#include <string>

namespace TessalConstants {

static const std::string kSetupLockName = "TORVSetupLock";
static const std::string kBootstrapperLockName = "TORVBootstrapperLock";
static const std::string kPatchLockName = "TORVPatchLock";

static const std::string kPropINSTALLDIR = "INSTALLDIR";

static const std::string kBootstrapperSubdirPathComponent = "Installers";
static const std::string kResourcesSubdirRelPath = "resources";
static const std::string kResourcesMainHTMLFilename = "main.html";
static const std::string kValueDefaultInstallLanguage = "en_US";
// The installer host's spelling; the patch folder's suite description is read as "setup.xml".
static const std::string kConfigurationFileName = "Setup.xml";

}  // namespace TessalConstants
