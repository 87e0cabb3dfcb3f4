#include "SessionFolderCopies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "FileSystemUtils.h"
#include "FileSystemUtilsMac.h"
#include "FileTreeCopy.h"
#include "FolderWatch.h"
#include "Platform/TextHelpers.h"
#include "QLMLogger.h"

namespace {

// Every folder the session copies create gets this mode, forced past the creation mask.
const unsigned short kSessionFolderMode = 0755;

// A folder is held open per level of a walk: a deeper tree is a failed copy rather than one that
// runs out of descriptors and skips folders unnoticed.
constexpr int kMaxDepth = 256;

bool EndsWithLongerThan(const std::string& name, const std::string& suffix) {
    return name.size() > suffix.size() && Platform::EndsWith(name, suffix);
}

using FileTreeCopy::FileDescriptor;

int OpenFolder(const FileSystemPath& folder) {
    return open(folder.AsNative().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Makes the folder name inside the open folder parent (whose path is parentPath) in one attempt:
// a new folder gets the session mode, an existing folder is taken as it is, and anything else
// there (a file, a link) is a failure, so nothing is ever copied through a link found in the
// session. No folder is made inside a parent whose path is already as long as a path may be:
// nothing could name what it would hold. Answers the folder's descriptor, or -1.
int MakeChildFolder(int parent, const FileSystemPath& parentPath, const std::string& name) {
    if (parent < 0) return -1;
    if (parentPath.AsUTF8String().size() < FileSystemUtils::kMaxPathBytes) {
        if (mkdirat(parent, name.c_str(), kSessionFolderMode) == 0)
            return FileTreeCopy::ForceNewFolderMode(parent, name.c_str(), kSessionFolderMode);
        if (errno != EEXIST) return -1;
    }
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// One step of a copy as the walk of its source found it: a folder entered (the steps of what it
// holds follow, then its end), a folder that holds nothing to copy, a file to copy, or a folder
// too deep to walk.
struct Step {
    enum Kind : unsigned char { kFolder, kEnd, kEmptyFolder, kFile, kTooDeep };
    Kind kind;
    std::string name;
};

// What the walk of one source found. The source and each folder entered are the "entered
// folders", numbered in the order of the walk from 0 (the source).
struct Listing {
    bool listed = false;      // the source itself could be listed
    std::vector<Step> steps;  // depth first, each folder's entries in byte order of their names
    // By entered folder, the names of the folders in it that hold nothing to copy.
    std::vector<std::unordered_set<std::string> > emptyFolders;
};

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

void LogCalled(const char* caller, const FileSystemPath& source, const FileSystemPath& destination) {
    QLM_Logger_Log("%s: %s: Called %s with Source: %s, Destination: %s\n", "QLM", "_info_", caller,
                   source.AsUTF8String().c_str(), destination.AsUTF8String().c_str());
}

void LogReturning(const char* caller) { QLM_Logger_Log("%s: %s: Returning from %s\n", "QLM", "_info_", caller); }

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

// Appends the entries of the open folder sourceFd to steps, folders with everything in them.
// Without a suffix every file is listed; with one, only files whose names are longer than it and
// end with it. Folders are opened relative to their parents and the listing gives the entries'
// types. False, with nothing appended, when the folder cannot be listed.
bool ListFolder(int sourceFd, const std::string* suffix, int depth, std::vector<Step>& steps) {
    std::vector<FileTreeCopy::FolderEntry> entries;
    if (sourceFd < 0 || !FileTreeCopy::SortedEntries(sourceFd, entries)) return false;
    for (const FileTreeCopy::FolderEntry& entry : entries) {
        if (!entry.isFolder) {
            if (suffix == nullptr || EndsWithLongerThan(entry.name, *suffix))
                steps.push_back(Step{Step::kFile, entry.name});
        } else if (depth == kMaxDepth) {
            steps.push_back(Step{Step::kTooDeep, entry.name});
        } else {
            const size_t at = steps.size();
            steps.push_back(Step{Step::kFolder, entry.name});
            FileDescriptor inner(openat(sourceFd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            ListFolder(inner.get(), suffix, depth + 1, steps);
            if (steps.size() == at + 1)
                steps.back().kind = Step::kEmptyFolder;
            else
                steps.push_back(Step{Step::kEnd, std::string()});
        }
    }
    return true;
}

std::unique_ptr<Listing> ListSource(const FileSystemPath& source, const std::string* suffix) {
    std::unique_ptr<Listing> listing(new Listing);
    FileDescriptor from(OpenFolder(source));
    listing->listed = ListFolder(from.get(), suffix, 0, listing->steps);
    std::vector<size_t> entered{0};
    listing->emptyFolders.resize(1);
    for (const Step& step : listing->steps) {
        if (step.kind == Step::kFolder) {
            entered.push_back(listing->emptyFolders.size());
            listing->emptyFolders.emplace_back();
        } else if (step.kind == Step::kEnd) {
            entered.pop_back();
        } else if (step.kind == Step::kEmptyFolder) {
            listing->emptyFolders[entered.back()].insert(step.name);
        }
    }
    return listing;
}

// One entered folder while a listing is copied.
struct Level {
    FileSystemPath source;
    FileSystemPath destination;
    FileDescriptor folder;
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
    if (level.folder.get() < 0 || fstat(level.folder.get(), &info) != 0) {
        known.emptyFoldersThere = false;
        return;
    }
    if (known.watch < 0 || known.device != info.st_dev || known.inode != info.st_ino) {
        known.emptyFoldersThere = false;
        known.device = info.st_dev;
        known.inode = info.st_ino;
        cache->Watch(*mirror, level.index, level.folder.get());
    }
    level.skipEmptyFolders = known.emptyFoldersThere;
    level.emptyFoldersThere = known.watch >= 0;
}

void Leave(const Level& level, Mirror* mirror) {
    if (mirror != nullptr) mirror->folders[level.index].emptyFoldersThere = level.emptyFoldersThere;
}

// Copies what listing holds of source into destination, with the caller's log lines. The
// destination is made (by path, with its missing ancestors) before the first entry is handled, so
// that files listed before any subfolder have somewhere to go when it is new; below it each
// folder is made in its parent, or taken as it is when it is a folder already. A destination
// that cannot be made fails every copy below it, and every folder is still visited. A source
// that could not be listed copies nothing and counts as success. With logFolders every folder
// below the destination has its two log lines as well. With mirror, empty folders known to be
// there are passed over.
bool CopyListed(const char* caller, const Listing& listing, const FileSystemPath& source,
                const FileSystemPath& destination, bool logFolders, Mirror* mirror, CacheState* cache) {
    LogCalled(caller, source, destination);
    bool result = true;
    if (listing.listed) {
        std::vector<Level> levels;
        size_t entered = 0;
        result = SessionFolderCopies::MakeSessionFolder(destination);
        levels.push_back(Level{source, destination, FileDescriptor(result ? OpenFolder(destination) : -1), entered++});
        Enter(levels.back(), mirror, cache);
        for (const Step& step : listing.steps) {
            Level& at = levels.back();
            if (step.kind == Step::kEnd) {
                Leave(at, mirror);
                if (logFolders) LogReturning(caller);
                levels.pop_back();
                continue;
            }
            if (step.kind == Step::kTooDeep) {
                result = false;
                continue;
            }
            if (step.kind == Step::kEmptyFolder && at.skipEmptyFolders && !logFolders) continue;
            FileSystemPath from(at.source);
            from.AppendUTF8Segment(step.name);
            FileSystemPath target(at.destination);
            target.AppendUTF8Segment(step.name);
            if (step.kind == Step::kFile) {
                result = at.folder.get() >= 0 && FileSystemUtils::CopyFile(from, target, true) && result;
                continue;
            }
            FileDescriptor child(MakeChildFolder(at.folder.get(), at.destination, step.name));
            result = child.get() >= 0 && result;
            if (logFolders) LogCalled(caller, from, target);
            if (step.kind == Step::kEmptyFolder) {
                if (child.get() < 0) at.emptyFoldersThere = false;
                if (logFolders) LogReturning(caller);
                continue;
            }
            levels.push_back(Level{std::move(from), std::move(target), std::move(child), entered++});
            Enter(levels.back(), mirror, cache);
        }
        Leave(levels.back(), mirror);
    }
    LogReturning(caller);
    return result;
}

}  // namespace

namespace SessionFolderCopies {

bool MakeSessionFolder(const FileSystemPath& folder) {
    try {
        return FileSystemUtilsMac::CreateDirectoryPath(folder, kSessionFolderMode, true);
    } catch (const std::exception&) {
        return false;
    }
}

bool CopyFolderEntries(const char* caller, const FileSystemPath& source, const FileSystemPath& destination,
                       const std::string* suffix, PayloadsManagerUtils::CopyCache* cache) {
    if (cache == nullptr) {
        std::unique_ptr<Listing> listing = ListSource(source, suffix);
        return CopyListed(caller, *listing, source, destination, true, nullptr, nullptr);
    }
    CacheState& state = cache->state();
    state.TakeChanges();
    std::unique_ptr<Listing>& listing =
        state.listings[std::make_pair(source.AsUTF8String(), suffix != nullptr ? *suffix : std::string())];
    const bool fresh = !listing;
    if (fresh) listing = ListSource(source, suffix);
    std::unique_ptr<Mirror>& mirror = state.mirrors[std::make_pair(listing.get(), destination.AsUTF8String())];
    if (!mirror) {
        mirror.reset(new Mirror);
        mirror->listing = listing.get();
        mirror->folders.resize(listing->emptyFolders.size());
    }
    return CopyListed(caller, *listing, source, destination, fresh, mirror.get(), &state);
}

}  // namespace SessionFolderCopies
