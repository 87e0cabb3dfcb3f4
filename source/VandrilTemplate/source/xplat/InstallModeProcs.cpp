#include "InstallModeProcs.h"

#include <cstdlib>
#include <string>

#include "HookMessage.h"
#include "Platform/Settings.h"

namespace {

const char* const kFileFormatPluginPath =
    "/Library/Application Support/Orvex/Plug-Ins/QS4/File Formats/Fotrel.plugin";

// The path as one single-quoted shell word, whatever characters it holds.
std::string ShellQuoted(const std::string& inPath) {
    std::string quoted = "'";
    for (char c : inPath) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return quoted;
}

}  // namespace

int InstallPreSystemCheckProc(const CHookSession& inSession) {
    SendHookMessage(inSession, "In InstallPreSystemCheckProc");
    return 0;
}

int PrePayloadInstallProc(const CHookSession& inSession) {
    SendHookMessage(inSession, "In PrePayloadInstallProc");
    return 0;
}

int PostPayloadInstallProc(const CHookSession& inSession) {
    // "-c": touch only an existing bundle, never create one. The outcome does not matter.
    const std::string command =
        "/usr/bin/touch -c " + ShellQuoted(Platform::SystemPath(kFileFormatPluginPath));
    int ignored = std::system(command.c_str());
    (void)ignored;
    SendHookMessage(inSession, "In PostPayloadInstallProc");
    return 0;
}
