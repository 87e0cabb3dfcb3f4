// A test root with the stand-in disk-image tool installed at usr/bin/hdiutil, and readers of
// what the tool recorded there.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileSystemPath.h"
#include "TestSupport.h"

namespace diskimagetest {

// One run of the tool as it recorded it.
struct ToolCall {
    size_t inputBytes = 0;           // what it read from standard input before its end
    std::vector<std::string> args;   // the program first
};

// One image the tool has attached and where.
struct Attached {
    std::string image;
    std::string mountFolder;
};

class DiskImageTest : public ::testing::Test {
protected:
    // Points this process's root at a fresh folder and installs the tool there.
    void SetUp() override;

    std::string At(const std::string& relative) const { return mRoot / relative; }
    std::string Tool() const { return At("usr/bin/hdiutil"); }
    void InstallTool() const;
    void RemoveTool() const;

    // A file standing for a disk image (made with its folders); answers its path.
    std::string MakeImage(const std::string& relative) const;

    // Fixture lines of the tool ("<command or *> <action>"), in place of the ones before.
    void SetToolFixture(const std::string& lines) const;
    void ClearToolFixture() const;
    // A file of the root holding text, for "answer FILE" fixtures; answers its path.
    std::string WriteAnswer(const std::string& name, const std::string& text) const;

    // A file of the tool's state folder.
    std::string State(const std::string& name) const;
    std::vector<ToolCall> Calls() const;
    std::vector<Attached> AttachedImages() const;

    testsupport::TempDir mRoot{"quarnix-diskimage"};
};

typedef std::vector<std::string> Args;

bool Exists(const std::string& path);

// "<key>key</key><string>value</string>", and a system entity with a device and a mount folder.
std::string StringItem(const std::string& key, const std::string& value);
std::string Volume(const std::string& device, const std::string& mountFolder);

// The argument lists of calls, each without the program.
std::vector<Args> ArgumentsOf(const std::vector<ToolCall>& calls);

// An attach answer of the tool whose system entities are the given dictionary bodies.
std::string EntitiesAnswer(const std::vector<std::string>& entities);

}  // namespace diskimagetest
