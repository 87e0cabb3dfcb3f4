/*
 * Walks a source folder depth first and turns it into the flat list of steps that a session copy
 * replays. ListSource opens the source, ListFolder appends the steps of each folder in it, and a
 * last pass over them numbers the entered folders and adds up the file sizes. Identities are
 * recorded with the steps so that the copy can tell whether an entry is still the one listed.
 */
#include "SessionCopyListing.h"

#include <fcntl.h>
#include <unistd.h>

#include "FileTreeCopy.h"
#include "PayloadsManagerUtils.h"
#include "Platform/TextHelpers.h"

namespace SessionCopyListing {

namespace {

using FileTreeCopy::FileDescriptor;

bool EndsWithLongerThan(const std::string& name, const std::string& suffix) {
    // For the suffix ".data", "a.data" passes but a file named just ".data" does not.
    return name.size() > suffix.size() && Platform::EndsWith(name, suffix);
}

Step Refused(const std::string& name, const std::string& why) {
    return Step{Step::kRefused, name, PatchFolderEntries::Identity(), why};
}

// Appends the entries of the open folder sourceFd to steps, folders with everything in them.
// False when the folder cannot be read to its end (what was read is appended).
bool ListFolder(int sourceFd, dev_t device, const std::string* suffix, int depth, std::vector<Step>& steps) {
    std::vector<FileTreeCopy::FolderEntry> entries;
    bool complete = FileTreeCopy::SortedEntries(sourceFd, entries);
    for (const FileTreeCopy::FolderEntry& entry : entries) {
        std::string why;
        PatchFolderEntries::Identity identity;
        if (!entry.isFolder) {
            // What the copy does not take is not looked at, whatever it is.
            if (suffix != nullptr && !EndsWithLongerThan(entry.name, *suffix)) continue;
            if (PatchFolderEntries::ListFile(sourceFd, entry.name, device, &identity, &why))
                steps.push_back(Step{Step::kFile, entry.name, identity, std::string()});
            else
                steps.push_back(Refused(entry.name, why));
            continue;
        }
        // The source's own entries have depth 0, so folders down to 256 levels below it are
        // entered. Files in the deepest of them are still taken; a folder there is refused.
        if (depth == kMaxDepth) {
            steps.push_back(Refused(entry.name, "it lies deeper than " + std::to_string(kMaxDepth) + " folders"));
            continue;
        }
        FileDescriptor inner(PatchFolderEntries::OpenFolder(sourceFd, entry.name, device, nullptr, &identity, &why));
        if (!inner.valid()) {
            steps.push_back(Refused(entry.name, why));
            continue;
        }
        // The folder's step goes in before its contents are known; its place is kept so that the
        // outcome can change it.
        const size_t at = steps.size();
        steps.push_back(Step{Step::kFolder, entry.name, identity, std::string()});
        if (!ListFolder(inner.get(), device, suffix, depth + 1, steps)) {
            // Drops the folder's step and all that was read below it, so that one refused step
            // stands for the whole folder and no half-listed tree is copied.
            steps.resize(at);
            steps.push_back(Refused(entry.name, "it cannot be listed"));
        } else if (steps.size() == at + 1) {
            // Nothing was appended after the folder's own step, so it gets no end step. A refused
            // entry or an empty subfolder inside is a step too and keeps the folder an entered
            // one.
            steps.back().kind = Step::kEmptyFolder;
        } else {
            steps.push_back(Step{Step::kEnd, std::string(), PatchFolderEntries::Identity(), std::string()});
        }
    }
    return complete;
}

}  // namespace

std::unique_ptr<Listing> ListSource(const FileSystemPath& source, const std::string* suffix) {
    std::unique_ptr<Listing> listing(new Listing);
    // Slot 0 belongs to the source itself and is there even when nothing is listed.
    listing->emptyFolders.resize(1);
    int opened = -1;
    PatchFolderEntries::TopFolder top = PatchFolderEntries::OpenTopFolder(source.AsNative(), &opened, &listing->refused);
    if (top != PatchFolderEntries::TopFolder::kOpened) return listing;
    FileDescriptor from(opened);
    struct stat info;
    if (fstat(from.get(), &info) != 0) return listing;
    listing->listed = true;
    listing->identity = PatchFolderEntries::IdentityOf(info);
    // The source's device goes down the whole walk, as the file system that entries must lie on.
    if (!ListFolder(from.get(), info.st_dev, suffix, 0, listing->steps)) {
        listing->steps.clear();
        listing->refused = "it cannot be listed";
        return listing;
    }
    // The stack holds the numbers of the folders the pass is in. For a folder a with a file and an
    // empty folder b, a becomes number 1, its end step pops it, and "b" goes into emptyFolders[0].
    std::vector<size_t> entered{0};
    for (const Step& step : listing->steps) {
        if (step.kind == Step::kFolder) {
            entered.push_back(listing->emptyFolders.size());
            listing->emptyFolders.emplace_back();
        } else if (step.kind == Step::kEnd) {
            entered.pop_back();
        } else if (step.kind == Step::kEmptyFolder) {
            listing->emptyFolders[entered.back()].insert(step.name);
        } else if (step.kind == Step::kFile) {
            listing->bytes =
                PayloadsManagerUtils::AddBytes(listing->bytes, static_cast<unsigned long long>(step.identity.size));
        }
    }
    return listing;
}

}  // namespace SessionCopyListing
