/*
 * Builds very deep folder trees and takes snapshots of trees that tests can then question.
 * ReadTree walks the disk once and returns a map sorted by relative path; UnsafeEntries and
 * FilesHolding work on that map alone, so they don't see later changes on disk. Their answers
 * follow the map's order, which lets tests compare whole lists.
 */
#include "TreeCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TestSupport.h"

namespace testsupport {

void MakeNested(const std::string& base, const std::string& name, int levels, const std::string& file) {
    int folder = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < levels && folder >= 0; ++level) {
        // The result isn't looked at, since openat below decides: a folder that is already there
        // is entered, and a failure leaves folder at -1, which ends the loop.
        mkdirat(folder, name.c_str(), 0755);
        int inner = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Each parent is closed as soon as its child is open, so depth isn't limited by the number
        // of open descriptors.
        close(folder);
        folder = inner;
    }
    int made = folder >= 0 ? openat(folder, file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
    if (made >= 0) close(made);
    if (folder >= 0) close(folder);
}

std::map<std::string, TreeEntry> ReadTree(const std::string& root) {
    std::map<std::string, TreeEntry> tree;
    std::error_code failed;
    for (auto it = std::filesystem::recursive_directory_iterator(root, failed);
         !failed && it != std::filesystem::recursive_directory_iterator(); it.increment(failed)) {
        const std::string path = it->path().string();
        struct stat info {};
        // lstat describes a link itself, not its target; an entry that has vanished since it was
        // listed is left out.
        if (lstat(path.c_str(), &info) != 0) continue;
        TreeEntry entry;
        // Drops the file type bits: 0100644 becomes 0644.
        entry.mode = info.st_mode & 07777;
        entry.owner = info.st_uid;
        entry.group = info.st_gid;
        if (S_ISLNK(info.st_mode)) {
            entry.kind = TreeEntry::kLink;
            entry.text = std::filesystem::read_symlink(path, failed).string();
            // The loop stops on this same error code, so an unreadable link would otherwise cut
            // the walk short; it is kept with an empty target.
            failed.clear();
        } else if (S_ISDIR(info.st_mode)) {
            entry.kind = TreeEntry::kFolder;
        } else if (S_ISREG(info.st_mode)) {
            entry.kind = TreeEntry::kFile;
            entry.text = ReadFile(path);
        }
        tree[it->path().lexically_relative(root).string()] = entry;
    }
    return tree;
}

// Gives at most one reason for each entry, the first that applies. Links come first because Linux
// reports mode 0777 for them, which would otherwise read as writable by others.
std::vector<std::string> UnsafeEntries(const std::map<std::string, TreeEntry>& tree, uid_t owner) {
    std::vector<std::string> unsafe;
    for (const auto& item : tree) {
        const TreeEntry& entry = item.second;
        std::string why;
        if (entry.kind == TreeEntry::kLink)
            why = "a link to " + entry.text;
        else if (entry.kind == TreeEntry::kOther)
            why = "neither file nor folder";
        else if (entry.owner != owner)
            why = "owned by " + std::to_string(entry.owner);
        else if ((entry.mode & (S_IWGRP | S_IWOTH)) != 0)
            why = "writable by group or others";
        else if ((entry.mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0)
            why = "set-id or sticky";
        if (!why.empty()) unsafe.push_back(item.first + ": " + why);
    }
    return unsafe;
}

// An empty text is found in every file.
std::vector<std::string> FilesHolding(const std::map<std::string, TreeEntry>& tree, const std::string& text) {
    std::vector<std::string> files;
    for (const auto& item : tree)
        if (item.second.kind == TreeEntry::kFile && item.second.text.find(text) != std::string::npos)
            files.push_back(item.first);
    return files;
}

}  // namespace testsupport
