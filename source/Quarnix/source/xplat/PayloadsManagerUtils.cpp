/*
 * Copies a patch's proxy file and folder trees into an installer session, deletes the proxy copy
 * again and counts the bytes such copies need. The proxy calls open the destination first and then
 * the proxy's folder relative to that open descriptor, so both steps act on the same folder. Tree
 * copies and byte counts go to SessionFolderCopies, where a null suffix takes every entry and a
 * null cache has the source listed anew.
 */
#include "PayloadsManagerUtils.h"

#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "FileTreeCopy.h"
#include "QLMLogger.h"
#include "SessionFolderCopies.h"
#include "SessionFolderWrites.h"

namespace {

// The folder of the session that receives a proxy file: destination/<name of the proxy's folder>.
FileSystemPath ProxyTargetFolder(const FileSystemPath& source, const FileSystemPath& destination) {
    // A source of /p/A/A.xml and a destination of /s/ext give /s/ext/A. Copy and delete both take
    // the folder from here, so the delete looks where the copy was put.
    FileSystemPath folder(destination);
    folder.AppendUTF8Segment(source.Parent().NameAsUTF8String());
    return folder;
}

}  // namespace

namespace PayloadsManagerUtils {

bool BlindCopyProxyFile(FileSystemPath& source, FileSystemPath& destination) {
    QLM_Logger_Log("%s: %s: Called BlindCopyProxyFile with Source: %s, Destination: %s\n", "QLM", "_info_",
                   source.AsUTF8String().c_str(), destination.AsUTF8String().c_str());
    FileSystemPath folder = ProxyTargetFolder(source, destination);
    std::string why;
    FileTreeCopy::FileDescriptor extensions(SessionFolderWrites::OpenFolder(destination, true, &why));
    if (!extensions.valid()) SessionFolderCopies::LogUnusableFolder("copied into", destination, why);
    FileTreeCopy::FileDescriptor target(
        extensions.valid() ? SessionFolderWrites::OpenChildFolder(extensions.get(), folder.NameAsUTF8String(), true, &why)
                           : -1);
    // Logged only when the destination itself opened; otherwise its own line above has already
    // given the reason.
    if (extensions.valid() && !target.valid()) SessionFolderCopies::LogUnusableFolder("copied into", folder, why);
    bool result = target.valid();
    std::string name = source.NameAsUTF8String();
    // A source without a file name only has its folder made, and the result then tells whether
    // that worked.
    if (!name.empty()) result = target.valid() && SessionFolderCopies::CopyFileInto(source, target.get(), folder) && result;
    QLM_Logger_Log("%s: %s: Returning from BlindCopyProxyFile\n", "QLM", "_info_");
    return result;
}

bool BlindDeleteProxyFile(FileSystemPath& source, FileSystemPath& destination) {
    QLM_Logger_Log("%s: %s: Called BlindDeleteProxyFile with Source: %s, Destination: %s\n", "QLM", "_info_",
                   source.AsUTF8String().c_str(), destination.AsUTF8String().c_str());
    FileSystemPath folder = ProxyTargetFolder(source, destination);
    std::string why;
    // Neither folder is followed where it is a link: a link there would have root delete a file of
    // the same name wherever it points.
    FileTreeCopy::FileDescriptor extensions(SessionFolderWrites::OpenFolder(destination, false, &why));
    FileTreeCopy::FileDescriptor target(
        extensions.valid() ? SessionFolderWrites::OpenChildFolder(extensions.get(), folder.NameAsUTF8String(), false, &why)
                           : -1);
    bool result = true;
    // The errno tested below is the one the failed open left, so no call that may change it
    // belongs between the opens and this test. ENOENT means that a folder is missing and there is
    // no copy to delete, which counts as success.
    if (target.valid()) {
        result = SessionFolderWrites::Remove(target.get(), source.NameAsUTF8String());
    } else if (errno != ENOENT) {
        SessionFolderCopies::LogUnusableFolder("deleted in", extensions.valid() ? folder : destination, why);
        result = false;
    }
    QLM_Logger_Log("%s: %s: Returning from BlindDeleteProxyFile\n", "QLM", "_info_");
    return result;
}

bool BlindCopyFolder(FileSystemPath& source, FileSystemPath& destination) {
    return SessionFolderCopies::CopyFolderEntries("BlindCopyFolder", source, destination, nullptr, nullptr);
}

bool BlindCopyExtensions(FileSystemPath& source, FileSystemPath& destination, std::string& suffix) {
    return BlindCopyExtensions(source, destination, suffix, nullptr);
}

bool BlindCopyExtensions(FileSystemPath& source, FileSystemPath& destination, std::string& suffix,
                         CopyCache* cache) {
    return SessionFolderCopies::CopyFolderEntries("BlindCopyExtensions", source, destination, &suffix, cache);
}

unsigned long long MediaBytesToCopy(const FileSystemPath& media) {
    const std::string dataSuffix = ".data";
    FileSystemPath runtime(media);
    runtime.AppendUTF8Segment("runtime");
    // The first listing walks all of media, "runtime" included, so a ".data" file in there counts
    // in both sums: a.data of 100 bytes and runtime/b.data of 50 give 150 + 50 = 200.
    return AddBytes(SessionFolderCopies::BytesToCopy(media, &dataSuffix),
                    SessionFolderCopies::BytesToCopy(runtime, nullptr));
}

unsigned long long ProxyBytesToCopy(const FileSystemPath& proxy) {
    struct stat info;
    // lstat looks at a link itself, so a link counts 0 whatever the size of its target.
    if (lstat(proxy.AsNative().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<unsigned long long>(info.st_size);
}

unsigned long long AddBytes(unsigned long long a, unsigned long long b) {
    const unsigned long long most = std::numeric_limits<unsigned long long>::max();
    // Compared by subtraction because a + b itself would wrap around: with a five below the
    // largest count and b = 10, 10 > 5 gives the largest count.
    return b > most - a ? most : a + b;
}

bool IsPlainPathSegment(const std::string& name) { return FileTreeCopy::IsPlainName(name); }

}  // namespace PayloadsManagerUtils
