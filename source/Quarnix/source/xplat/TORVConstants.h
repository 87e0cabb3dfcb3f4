// Property names shared with the installer host and the payload databases, and the suffix of a
// payload's disk image.
#pragma once

#include <string>

namespace TORVConstants {

static const std::string kPlatformPayloadExtension = ".dmg";

static const std::string kPropSourcePath = "installSourcePath";
static const std::string kPropDefaultLanguage = "defaultLanguage";
static const std::string kPropSessionID = "sessionID";
static const std::string kPropMediaPath = "mediaPath";

static const std::string kMIRLPropZNQConfigPath = "ZNQConfigPath";
static const std::string kMIRLPropINSTALLDIR = "INSTALLDIR";

}  // namespace TORVConstants
