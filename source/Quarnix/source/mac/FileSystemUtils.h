// File and folder operations on FileSystemPath values: tests, listing, copy, move, delete,
// whole-file and line-wise reading, working directory. Failures are a false result.
#pragma once

#include <string>
#include <vector>

#include "FileSystemPath.h"

namespace FileSystemUtils {

// True when the object itself can be examined (lstat): a dangling symbolic link exists.
bool Exists(const FileSystemPath& path);

// False when the object cannot be examined (isDirectory untouched); otherwise true and
// isDirectory tells whether the object itself is a folder (a link to a folder is not).
bool IsDirectory(const FileSystemPath& path, bool& isDirectory);

// The entries of a folder, "." and ".." left out, as full paths sorted by name (byte order).
// False when the folder cannot be opened (children untouched) or a read fails (children keeps
// what was read).
bool ChildrenForDirectory(const FileSystemPath& directory, std::vector<FileSystemPath>& children);

// Copies a file, a link (as a link) or a whole folder tree to destination. An existing
// destination that is a symbolic link is left alone and the answer is true. Any other existing
// destination is replaced; its own attributes (keepDestinationAttributes) or the source's are
// then applied to the copy: mode, modification time, and owner and group when running as root.
// Never writes through a link planted at the destination or inside the copied tree.
bool CopyFile(const FileSystemPath& source, const FileSystemPath& destination, bool keepDestinationAttributes);

// Moves a regular file to a destination that does not exist: rename, else copy and delete.
bool MoveFile(const FileSystemPath& source, const FileSystemPath& destination);

// Removes one file or one empty folder (POSIX remove). The flag has no effect.
bool DeleteFile(const FileSystemPath& path, bool unused);

// The whole file. An empty file gives an empty vector and true.
bool LoadFileContents(const FileSystemPath& path, std::vector<unsigned char>& contents);

// The file's lines appended to lines, line ends removed (a carriage return stays). A file that
// ends with a line end gives one more, empty, last line. Lines of any length are kept whole.
// A read error fails the load and appends nothing; an empty file empties lines.
bool LoadFileContentsLineWise(const FileSystemPath& path, std::vector<std::string>& lines);

// Changes the working directory of the whole process.
bool SetWorkingDirectory(const FileSystemPath& path);

}  // namespace FileSystemUtils
