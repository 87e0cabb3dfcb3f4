#include "SessionFolderCopies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "FileTreeCopy.h"
#include "FolderWatch.h"
#include "PatchFolderEntries.h"
#include "Platform/TextHelpers.h"
#include "QLMLogger.h"
#include "SessionCopyListing.h"
#include "SessionFolderWrites.h"

namespace {

using FileTreeCopy::FileDescriptor;
using SessionCopyListing::Listing;
using SessionCopyListing::Step;

// A path in a log line: whole up to this many bytes, else its end (whole characters) after "...".
// The patch folder's owner chooses how deep and long its names go.
constexpr std::string::size_type kShownPathBytes = 1024;

// One entered folder of a listing as one destination holds it.
struct MirroredFolder {
    int watch = -1;  // the watch on the destination's folder, -1 for none
    dev_t device = 0;
    ino_t inode = 0;
    // Its empty folders were all there, as folders, while the watch was on, and none of their
    // names has changed since.
    bool emptyFoldersThere = false;
};

// A listing as copied into one destination.
struct Mirror {
    const Listing* listing = nullptr;
    std::vector<MirroredFolder> folders;  // by entered-folder number
};

std::string ShownPath(const FileSystemPath& path) {
    const std::string& text = path.AsUTF8String();
    if (text.size() <= kShownPathBytes) return text;
    std::string::size_type start = text.size() - kShownPathBytes;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return "..." + text.substr(start);
}

void LogCalled(const char* caller, const FileSystemPath& source, const FileSystemPath& destination) {
    QLM_Logger_Log("%s: %s: Called %s with Source: %s, Destination: %s\n", "QLM", "_info_", caller,
                   ShownPath(source).c_str(), ShownPath(destination).c_str());
}

void LogReturning(const char* caller) { QLM_Logger_Log("%s: %s: Returning from %s\n", "QLM", "_info_", caller); }

void LogNotCopied(const FileSystemPath& source, const std::string& why) {
    QLM_Logger_Log("%s: %s: Not copying %s: %s\n", "QLM", "_info_", ShownPath(source).c_str(), why.c_str());
}

void LogNoRoom(const FileSystemPath& source, const FileSystemPath& destination, unsigned long long bytes) {
    QLM_Logger_Log("%s: %s: Not copying %s: the volume of %s has no room for its %llu bytes\n", "QLM", "_info_",
                   ShownPath(source).c_str(), ShownPath(destination).c_str(), bytes);
}

// A copy's target needs a path the installer host can name.
bool FitsPath(const FileSystemPath& target) {
    return target.AsUTF8String().size() <= FileSystemUtils::kMaxPathBytes;
}

const char kTooLong[] = "its copy's path would be longer than 1024 bytes";

}  // namespace

struct PayloadsManagerUtils::CopyCache::State {
    FolderWatch watch;
    std::map<std::pair<std::string, std::string>, std::unique_ptr<Listing> > listings;  // by source and suffix
    std::map<std::pair<const Listing*, std::string>, std::unique_ptr<Mirror> > mirrors;  // by destination
    std::unordered_map<int, std::vector<std::pair<Mirror*, size_t> > > watched;  // entered folders by watch

    // Takes in what the watch saw since the last copy: an entered folder that changed itself, or
    // in which the name of one of its empty folders changed, is looked at again.
    void TakeChanges() {
        std::vector<std::pair<int, std::string> > changes;
        if (!watch.Changes(&changes)) {
            for (auto& mirror : mirrors)
                for (MirroredFolder& folder : mirror.second->folders) folder.emptyFoldersThere = false;
            return;
        }
        for (const auto& change : changes) {
            auto found = watched.find(change.first);
            if (found == watched.end()) continue;
            for (const auto& entry : found->second) {
                MirroredFolder& folder = entry.first->folders[entry.second];
                if (folder.watch != change.first) continue;
                if (change.second.empty()) {
                    folder.emptyFoldersThere = false;
                    folder.watch = -1;
                } else if (entry.first->listing->emptyFolders[entry.second].count(change.second) != 0) {
                    folder.emptyFoldersThere = false;
                }
            }
        }
    }

    // Watches the open folder folderFd as entered folder index of mirror.
    void Watch(Mirror& mirror, size_t index, int folderFd) {
        MirroredFolder& folder = mirror.folders[index];
        folder.watch = watch.Watch(folderFd);
        if (folder.watch < 0) return;
        std::vector<std::pair<Mirror*, size_t> >& entries = watched[folder.watch];
        const std::pair<Mirror*, size_t> entry(&mirror, index);
        if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
    }
};

PayloadsManagerUtils::CopyCache::CopyCache() : mState(new State) {}
PayloadsManagerUtils::CopyCache::~CopyCache() = default;

namespace {

using CacheState = PayloadsManagerUtils::CopyCache::State;

// One entered folder while a listing is copied: its folder in the source and in the destination,
// each -1 when it could not be used (what lies below it is then not copied).
struct Level {
    FileSystemPath source;
    FileSystemPath destination;
    FileDescriptor from;
    FileDescriptor to;
    size_t index;                    // its entered-folder number
    bool skipEmptyFolders = false;   // its empty folders are known to be there
    bool emptyFoldersThere = false;  // they may be taken as there at the next copy
};

// Compares the destination's folder of a level with what mirror knows of it: a folder other than
// the one watched before is watched from now on, and its empty folders are looked at.
void Enter(Level& level, Mirror* mirror, CacheState* cache) {
    if (mirror == nullptr) return;
    MirroredFolder& known = mirror->folders[level.index];
    struct stat info;
    if (!level.to.valid() || fstat(level.to.get(), &info) != 0) {
        known.emptyFoldersThere = false;
        return;
    }
    if (known.watch < 0 || known.device != info.st_dev || known.inode != info.st_ino) {
        known.emptyFoldersThere = false;
        known.device = info.st_dev;
        known.inode = info.st_ino;
        cache->Watch(*mirror, level.index, level.to.get());
    }
    level.skipEmptyFolders = known.emptyFoldersThere;
    level.emptyFoldersThere = known.watch >= 0;
}

void Leave(const Level& level, Mirror* mirror) {
    if (mirror != nullptr) mirror->folders[level.index].emptyFoldersThere = level.emptyFoldersThere;
}

// The source folder of a listing, open again for the copy: the very folder that was listed.
int OpenListedSource(const Listing& listing, const FileSystemPath& source, std::string* why) {
    int opened = -1;
    if (PatchFolderEntries::OpenTopFolder(source.AsNative(), &opened, why) != PatchFolderEntries::TopFolder::kOpened) {
        if (why->empty()) *why = "it changed since it was listed";
        return -1;
    }
    FileDescriptor folder(opened);
    struct stat info;
    if (fstat(folder.get(), &info) != 0 || info.st_dev != listing.identity.device ||
        info.st_ino != listing.identity.inode) {
        *why = "it changed since it was listed";
        return -1;
    }
    return folder.release();
}

// The destination's folder for the entered folder name of level at: made, or an existing real
// folder of root's; -1 (logged) otherwise, or when at has no folder in the destination.
int OpenTargetFolder(const Level& at, const std::string& name, const FileSystemPath& target) {
    if (!at.to.valid()) return -1;
    if (!FitsPath(target)) {
        SessionFolderCopies::LogUnusableFolder("copied into", target, kTooLong);
        return -1;
    }
    std::string why;
    int folder = SessionFolderWrites::OpenChildFolder(at.to.get(), name, true, &why);
    if (folder < 0) SessionFolderCopies::LogUnusableFolder("copied into", target, why);
    return folder;
}

// Copies the listed file step of level at; false (logged) when it could not.
bool CopyListedFile(const Level& at, const Step& step, dev_t device, const FileSystemPath& from,
                    const FileSystemPath& target) {
    if (!at.from.valid() || !at.to.valid()) return false;
    std::string why = kTooLong;
    struct stat info;
    if (FitsPath(target)) {
        FileDescriptor file(PatchFolderEntries::OpenFile(at.from.get(), step.name, device, &step.identity, &info, &why));
        if (file.valid() && SessionFolderWrites::WriteCopy(file.get(), info, at.to.get(), step.name, true, &why))
            return true;
    }
    LogNotCopied(from, why);
    return false;
}

// Copies what listing holds of source into destination, with the caller's log lines. The source
// folder and each folder below it are opened again relative to the folder that holds them and
// must be the folders the listing saw; each file must be the file it saw. The destination is made
// (with its missing ancestors) before the first entry is handled, so that files listed before any
// subfolder have somewhere to go when it is new; below it each folder is made in its parent, or
// taken as it is when it is a real folder of root's already. Every folder is still visited when
// its source or destination cannot be used, and everything below it fails. A source that could
// not be listed copies nothing and counts as success. With logFolders every folder below the
// destination has its two log lines as well. With mirror, empty folders known to be there are
// passed over.
bool CopyListed(const char* caller, const Listing& listing, const FileSystemPath& source,
                const FileSystemPath& destination, bool logFolders, Mirror* mirror, CacheState* cache) {
    LogCalled(caller, source, destination);
    bool result = true;
    if (!listing.refused.empty()) {
        LogNotCopied(source, listing.refused);
        result = false;
    } else if (listing.listed) {
        std::vector<Level> levels;
        size_t entered = 0;
        std::string why;
        FileDescriptor from(OpenListedSource(listing, source, &why));
        if (!from.valid()) LogNotCopied(source, why);
        FileDescriptor to(from.valid() ? SessionFolderWrites::OpenFolder(destination, true, &why) : -1);
        if (from.valid() && !to.valid()) SessionFolderCopies::LogUnusableFolder("copied into", destination, why);
        if (to.valid() && !SessionFolderWrites::HasRoomFor(to.get(), listing.bytes)) {
            LogNoRoom(source, destination, listing.bytes);
            to = FileDescriptor(-1);
        }
        result = from.valid() && to.valid();
        levels.push_back(Level{source, destination, std::move(from), std::move(to), entered++});
        Enter(levels.back(), mirror, cache);
        for (const Step& step : listing.steps) {
            Level& at = levels.back();
            if (step.kind == Step::kEnd) {
                Leave(at, mirror);
                if (logFolders) LogReturning(caller);
                levels.pop_back();
                continue;
            }
            if (step.kind == Step::kEmptyFolder && at.skipEmptyFolders && !logFolders) continue;
            FileSystemPath fromPath(at.source);
            fromPath.AppendUTF8Segment(step.name);
            if (step.kind == Step::kRefused) {
                LogNotCopied(fromPath, step.why);
                result = false;
                continue;
            }
            FileSystemPath target(at.destination);
            target.AppendUTF8Segment(step.name);
            if (step.kind == Step::kFile) {
                result = CopyListedFile(at, step, listing.identity.device, fromPath, target) && result;
                continue;
            }
            FileDescriptor child(OpenTargetFolder(at, step.name, target));
            result = child.valid() && result;
            if (logFolders) LogCalled(caller, fromPath, target);
            if (step.kind == Step::kEmptyFolder) {
                if (!child.valid()) at.emptyFoldersThere = false;
                if (logFolders) LogReturning(caller);
                continue;
            }
            FileDescriptor inner;
            if (at.from.valid()) {
                PatchFolderEntries::Identity opened;
                inner = FileDescriptor(PatchFolderEntries::OpenFolder(at.from.get(), step.name,
                                                                      listing.identity.device, &step.identity,
                                                                      &opened, &why));
                if (!inner.valid()) LogNotCopied(fromPath, why);
            }
            result = inner.valid() && result;
            levels.push_back(Level{std::move(fromPath), std::move(target), std::move(inner), std::move(child), entered++});
            Enter(levels.back(), mirror, cache);
        }
        Leave(levels.back(), mirror);
    }
    LogReturning(caller);
    return result;
}

}  // namespace

namespace SessionFolderCopies {

bool CopyFolderEntries(const char* caller, const FileSystemPath& source, const FileSystemPath& destination,
                       const std::string* suffix, PayloadsManagerUtils::CopyCache* cache) {
    if (cache == nullptr) {
        std::unique_ptr<Listing> listing = SessionCopyListing::ListSource(source, suffix);
        return CopyListed(caller, *listing, source, destination, true, nullptr, nullptr);
    }
    CacheState& state = cache->state();
    state.TakeChanges();
    std::unique_ptr<Listing>& listing =
        state.listings[std::make_pair(source.AsUTF8String(), suffix != nullptr ? *suffix : std::string())];
    const bool fresh = !listing;
    if (fresh) listing = SessionCopyListing::ListSource(source, suffix);
    std::unique_ptr<Mirror>& mirror = state.mirrors[std::make_pair(listing.get(), destination.AsUTF8String())];
    if (!mirror) {
        mirror.reset(new Mirror);
        mirror->listing = listing.get();
        mirror->folders.resize(listing->emptyFolders.size());
    }
    return CopyListed(caller, *listing, source, destination, fresh, mirror.get(), &state);
}

bool CopyFileInto(const FileSystemPath& source, int folder, const FileSystemPath& folderPath) {
    std::string why;
    int opened = -1;
    FileSystemPath target(folderPath);
    const std::string name = source.NameAsUTF8String();
    target.AppendUTF8Segment(name);
    const std::string holderPath = Platform::FolderOfPath(source.AsNative());
    if (PatchFolderEntries::OpenTopFolder(holderPath, &opened, &why) != PatchFolderEntries::TopFolder::kOpened) {
        LogNotCopied(source, why.empty() ? "its folder cannot be opened" : why);
        return false;
    }
    FileDescriptor holder(opened);
    struct stat info, holderInfo;
    if (fstat(holder.get(), &holderInfo) != 0) {
        LogNotCopied(source, "its folder cannot be read");
        return false;
    }
    FileDescriptor file(PatchFolderEntries::OpenFile(holder.get(), name, holderInfo.st_dev, nullptr, &info, &why));
    if (!file.valid()) {
        LogNotCopied(source, why);
        return false;
    }
    if (!FitsPath(target)) {
        LogNotCopied(source, kTooLong);
        return false;
    }
    if (!SessionFolderWrites::HasRoomFor(folder, static_cast<unsigned long long>(info.st_size))) {
        LogNoRoom(source, folderPath, static_cast<unsigned long long>(info.st_size));
        return false;
    }
    if (!SessionFolderWrites::WriteCopy(file.get(), info, folder, name, false, &why)) {
        LogNotCopied(source, why);
        return false;
    }
    return true;
}

unsigned long long BytesToCopy(const FileSystemPath& source, const std::string* suffix) {
    return SessionCopyListing::ListSource(source, suffix)->bytes;
}

void LogUnusableFolder(const char* what, const FileSystemPath& folder, const std::string& why) {
    QLM_Logger_Log("%s: %s: Nothing is %s %s: %s\n", "QLM", "_info_", what, ShownPath(folder).c_str(), why.c_str());
}

}  // namespace SessionFolderCopies
