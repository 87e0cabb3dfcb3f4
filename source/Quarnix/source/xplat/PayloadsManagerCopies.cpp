// The engine's members that copy a patch's files into an installer session and correct the
// "InstallSymlink" instructions of installed uninstall scripts.
#include "PayloadsManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FileSystemUtils.h"
#include "Platform/WriteAll.h"
#include "PayloadsManagerUtils.h"
#include "UninstallScriptsLocation.h"

namespace {

const char kInstallSymlinkInstruction[] = "InstallSymlink";
const std::string kCallEnd = "\"))";
const std::string kCallEndForced = "\"),true)";

// Replaces the regular file at path with text: the text goes into a new file beside it, which
// takes the old file's mode and owner and is then renamed over it. The old file stays as it
// was unless every step succeeded.
bool ReplaceFileContents(const std::string& path, const std::string& text) {
    struct stat old {};
    if (lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return false;
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(&temporary[0]);
    if (fd < 0) return false;
    bool ok = Platform::WriteAll(fd, text) && fchmod(fd, old.st_mode & 07777) == 0;
    struct stat created {};
    if (ok) ok = fstat(fd, &created) == 0;
    if (ok && (created.st_uid != old.st_uid || created.st_gid != old.st_gid))
        ok = fchown(fd, old.st_uid, old.st_gid) == 0 && fchmod(fd, old.st_mode & 07777) == 0;
    if (ok) ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok) ok = rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

}  // namespace

bool PayloadsManager::PatchRuntime(FileSystemPath& media, FileSystemPath& destination) {
    FileSystemPath runtime(media);
    runtime.AppendUTF8Segment("runtime");
    return !FileSystemUtils::Exists(runtime) || PayloadsManagerUtils::BlindCopyFolder(runtime, destination);
}

bool PayloadsManager::CopyPatchIntoSession(FileSystemPath& proxy, FileSystemPath& media, FileSystemPath& session) {
    FileSystemPath extensions(session);
    extensions.AppendUTF8Segment("extensions");
    bool complete = PayloadsManagerUtils::BlindCopyProxyFile(proxy, extensions);
    std::string dataSuffix = ".data";
    complete = PayloadsManagerUtils::BlindCopyExtensions(media, extensions, dataSuffix, mLaunchCopies) && complete;
    FileSystemPath runtimeDestination(session);
    runtimeDestination.AppendUTF8Segment("..").AppendUTF8Segment("R2");
    return PatchRuntime(media, runtimeDestination) && complete;
}

bool PayloadsManager::FixInstallSymlinkInstructionInPrevPatchUS(std::vector<std::string> codes) {
    FileSystemPath folder(UninstallScriptsFolder());
    for (const std::string& code : codes) {
        if (!PayloadsManagerUtils::IsPlainPathSegment(code)) continue;
        FileSystemPath script(folder);
        script.AppendUTF8Segment(code + ".js");
        if (FileSystemUtils::Exists(script)) LoadAndUpdateUninstallScript(script);
    }
    return false;
}

bool PayloadsManager::LoadAndUpdateUninstallScript(FileSystemPath script) {
    std::vector<std::string> lines;
    if (!FileSystemUtils::Exists(script) || !FileSystemUtils::LoadFileContentsLineWise(script, lines) ||
        lines.empty())
        return false;
    bool changed = false;
    for (std::string& line : lines) {
        if (line.find(kInstallSymlinkInstruction) == std::string::npos) continue;
        std::string::size_type end = line.rfind(kCallEnd);
        if (end == std::string::npos) continue;
        line.replace(end, kCallEnd.size(), kCallEndForced);
        changed = true;
    }
    if (!changed) return false;
    // The line reader hands back a final empty line for a file that ends with a line feed, so
    // joining the lines with line feeds keeps the file's last line end as it was.
    std::string text;
    for (std::vector<std::string>::size_type i = 0; i < lines.size(); ++i) {
        if (i != 0) text += '\n';
        text += lines[i];
    }
    return ReplaceFileContents(script.AsUTF8String(), text);
}
