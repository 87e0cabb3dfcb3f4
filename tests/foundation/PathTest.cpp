#include <gtest/gtest.h>

#include "FileSystemPath.h"

TEST(FileSystemPath, TrailingSlashesAreStripped) {
    EXPECT_EQ(FileSystemPath("/a/b///").AsUTF8String(), "/a/b");
    EXPECT_EQ(FileSystemPath("/").AsUTF8String(), "/");
}
