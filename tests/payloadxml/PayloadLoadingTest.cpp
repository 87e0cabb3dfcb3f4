/*
 * Builds small patch folders in a temporary directory and checks what PayloadIteration makes of
 * them: which proxy file stands for a payload folder, which paths are derived from its name, and
 * where a proxy that fails ends up. A test first lays out folders with AddPayload or direct
 * writes, then runs Load or Enumerate, and finally looks at the results. Load passes the fixture's
 * own members as the loader's output lists, so a test can fill them beforehand and inspect them
 * afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "PayloadAccessor.h"
#include "PayloadIteration.h"
#include "PayloadXmlTestFiles.h"
#include "TestSupport.h"

using payloadxmltest::Fixture;
using payloadxmltest::ProxyText;

namespace {

// The first path is the proxy file, the second the .dmg that belongs to it.
typedef std::vector<std::pair<FileSystemPath, FileSystemPath> > Pairs;

// One patch folder's "extensions" folder, and the loader's outputs over it.
class PayloadLoading : public ::testing::Test {
protected:
    // The loader hands out raw pointers, and the fixture owns them from then on. Deleting them
    // here also covers a test that an ASSERT ends early, as the fixture is still destroyed then.
    ~PayloadLoading() override {
        for (PayloadAccessor* accessor : accessors) delete accessor;
    }

    // Only names the folder. It does not exist until a test creates something below it, which the
    // missing-folder test relies on.
    std::string Extensions() const { return root / "extensions"; }

    // A payload folder holding name.proxy.xml (with the given code) and name.dmg.
    void AddPayload(const std::string& folder, const std::string& name, const std::string& code) {
        testsupport::MakeDirs(Extensions() + "/" + folder);
        ProxyText proxy;
        proxy.orvexCode = "<Property name=\"OrvexCode\">" + code + "</Property>";
        testsupport::WriteFile(Extensions() + "/" + folder + "/" + name + ".proxy.xml", proxy.Text());
        // The content is no real disk image; loading succeeds all the same, so these tests cover
        // paths and proxy data, not the image itself.
        testsupport::WriteFile(Extensions() + "/" + folder + "/" + name + ".dmg", "image");
    }

    bool Load(PayloadProxyFileConstants::ProxyFileType type = PayloadProxyFileConstants::kProxyFileTypeFull) {
        return PayloadIteration::LoadPayloadAccessors(FileSystemPath(Extensions()), type, accessors, failed,
                                                      instructionPaths, imagePaths, instructionCodes);
    }

    // A false result is recorded as a failure here but does not stop the test, so callers check
    // the size with ASSERT before they index. A test that expects false has to call the enumerator
    // directly.
    Pairs Enumerate(PayloadProxyFileConstants::ProxyFileType type) {
        Pairs pairs;
        EXPECT_TRUE(PayloadIteration::EnumerateTorvProxyAndPayloadPaths(FileSystemPath(Extensions()), type, pairs));
        return pairs;
    }

    testsupport::TempDir root;
    std::vector<PayloadAccessor*> accessors;
    Pairs failed;
    std::vector<std::string> instructionPaths;
    std::vector<std::string> imagePaths;
    std::vector<std::string> instructionCodes;
};

}  // namespace

TEST_F(PayloadLoading, OneAccessorPerPayloadFolderInListingOrder) {
    // B is created before A, so the expected order A, B can't come from the order of creation.
    AddPayload("B", "PhotoPatch", "{B0000000-0000-4000-8000-00000000000B}");
    AddPayload("A", "SuitePatch", "{A0000000-0000-4000-8000-00000000000A}");
    ASSERT_TRUE(Load());
    ASSERT_EQ(accessors.size(), 2u);
    EXPECT_TRUE(failed.empty());

    const PayloadAccessor& first = *accessors[0];
    EXPECT_EQ(first.mProxyData->orvexCode, "{A0000000-0000-4000-8000-00000000000A}");
    EXPECT_EQ(first.mProxyPath.AsUTF8String(), Extensions() + "/A/SuitePatch.proxy.xml");
    EXPECT_EQ(first.mPayloadPath.AsUTF8String(), Extensions() + "/A/SuitePatch.dmg");
    EXPECT_EQ(first.mImagePath.AsUTF8String(), Extensions() + "/A/SuitePatch.dmg");
    EXPECT_TRUE(first.mUpdateAvailable);
    EXPECT_FALSE(first.mParentNotInstalled);
    EXPECT_FALSE(first.mAlreadyUpdated);
    EXPECT_FALSE(first.mHigherVersionInstalled);
    EXPECT_EQ(accessors[1]->mProxyData->orvexCode, "{B0000000-0000-4000-8000-00000000000B}");
    EXPECT_EQ(imagePaths, (std::vector<std::string>{Extensions() + "/A/SuitePatch.dmg",
                                                    Extensions() + "/B/PhotoPatch.dmg"}));
    // Neither folder holds an Instructions.js, so both instruction lists stay empty although two
    // payloads loaded.
    EXPECT_TRUE(instructionPaths.empty());
    EXPECT_TRUE(instructionCodes.empty());
}

TEST_F(PayloadLoading, FirstProxyOfAFolderCountsAndStrayEntriesAreIgnored) {
    AddPayload("A", "one", "{10000000-0000-4000-8000-000000000001}");
    AddPayload("A", "two", "{20000000-0000-4000-8000-000000000002}");
    // A proxy directly in "extensions", a runtime folder and a folder without a proxy file.
    ProxyText stray;
    // The stray proxy is complete and would load, so an accessor count of 1 shows that it was
    // passed over for its place, not for its content.
    testsupport::WriteFile(Extensions() + "/stray.proxy.xml", stray.Text());
    testsupport::MakeDirs(Extensions() + "/runtime/lib");
    testsupport::WriteFile(Extensions() + "/runtime/lib/x.data", "data");
    testsupport::MakeDirs(Extensions() + "/empty");
    ASSERT_TRUE(Load());
    ASSERT_EQ(accessors.size(), 1u);
    EXPECT_EQ(accessors[0]->mProxyData->orvexCode, "{10000000-0000-4000-8000-000000000001}");
}

TEST_F(PayloadLoading, ProxyFileTypeChoosesFullOrMiniProxies) {
    testsupport::MakeDirs(Extensions() + "/Boot");
    // These proxies lack the required items and have no .dmg beside them. Enumeration still pairs
    // them, so it needs neither a readable proxy nor an existing image.
    testsupport::WriteFile(Extensions() + "/Boot/mini.boot.xml", "<PayloadInfo/>");
    testsupport::MakeDirs(Extensions() + "/Both");
    testsupport::WriteFile(Extensions() + "/Both/a.proxy.xml", "<PayloadInfo/>");
    testsupport::WriteFile(Extensions() + "/Both/b.boot.xml", "<PayloadInfo/>");

    // Boot holds no .proxy.xml and drops out altogether, which leaves one pair for two folders.
    Pairs full = Enumerate(PayloadProxyFileConstants::kProxyFileTypeFull);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].first.AsUTF8String(), Extensions() + "/Both/a.proxy.xml");

    Pairs mini = Enumerate(PayloadProxyFileConstants::kProxyFileTypeMini);
    ASSERT_EQ(mini.size(), 2u);
    EXPECT_EQ(mini[0].first.AsUTF8String(), Extensions() + "/Boot/mini.boot.xml");
    // The image name comes from the proxy name: mini.boot.xml loses ".boot.xml" and gains ".dmg".
    EXPECT_EQ(mini[0].second.AsUTF8String(), Extensions() + "/Boot/mini.dmg");
    // In Both, a.proxy.xml is listed earlier but is of the wrong kind, so the search goes on to
    // b.boot.xml.
    EXPECT_EQ(mini[1].first.AsUTF8String(), Extensions() + "/Both/b.boot.xml");

    // Either kind: the first entry of the listing that is one.
    Pairs any = Enumerate(PayloadProxyFileConstants::kProxyFileTypeAny);
    ASSERT_EQ(any.size(), 2u);
    EXPECT_EQ(any[1].first.AsUTF8String(), Extensions() + "/Both/a.proxy.xml");
    EXPECT_EQ(any[1].second.AsUTF8String(), Extensions() + "/Both/a.dmg");
}

TEST_F(PayloadLoading, ProxyThatFailsGoesToTheFailedListAndTheOthersLoad) {
    AddPayload("A", "a", "{A0000000-0000-4000-8000-00000000000A}");
    AddPayload("B", "b", "{B0000000-0000-4000-8000-00000000000B}");
    AddPayload("C", "c", "{C0000000-0000-4000-8000-00000000000C}");
    ProxyText noVersion;
    noVersion.version = "";
    // Overwrites the valid proxy AddPayload wrote for B. The version is a required item, so
    // reading this one fails.
    testsupport::WriteFile(Extensions() + "/B/b.proxy.xml", noVersion.Text());
    // A proxy that is a link is not followed: it fails like a broken file.
    testsupport::MakeDirs(Extensions() + "/D");
    // The link points to a fixture that loads when opened by its own path, so the failure comes
    // from the link and not from the content behind it.
    ASSERT_EQ(symlink(Fixture("full.proxy.xml").c_str(), (Extensions() + "/D/d.proxy.xml").c_str()), 0);

    // False means that at least one proxy failed, not that nothing was loaded: A and C, on both
    // sides of the failed B, are still in the accessors.
    EXPECT_FALSE(Load());
    ASSERT_EQ(accessors.size(), 2u);
    EXPECT_EQ(accessors[0]->mProxyData->orvexCode, "{A0000000-0000-4000-8000-00000000000A}");
    EXPECT_EQ(accessors[1]->mProxyData->orvexCode, "{C0000000-0000-4000-8000-00000000000C}");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].first.AsUTF8String(), Extensions() + "/B/b.proxy.xml");
    EXPECT_EQ(failed[0].second.AsUTF8String(), Extensions() + "/B/b.dmg");
    EXPECT_EQ(failed[1].first.AsUTF8String(), Extensions() + "/D/d.proxy.xml");
    // Failed payloads add no image path, so the four folders give two.
    EXPECT_EQ(imagePaths.size(), 2u);
}

TEST_F(PayloadLoading, InstructionsFileIsListedWithThePayloadCode) {
    AddPayload("A", "a", "{A0000000-0000-4000-8000-00000000000A}");
    AddPayload("B", "b", "{B0000000-0000-4000-8000-00000000000B}");
    testsupport::WriteFile(Extensions() + "/B/Instructions.js", "// instructions");
    instructionPaths.push_back("earlier");  // the text lists are added to
    ASSERT_TRUE(Load());
    // Only payloads with an Instructions.js add to these lists, so their positions don't match
    // those in accessors: B is accessor 1 but code 0. Here the "earlier" entry also shifts the
    // paths by one against the codes.
    EXPECT_EQ(instructionPaths, (std::vector<std::string>{"earlier", Extensions() + "/B/Instructions.js"}));
    EXPECT_EQ(instructionCodes, (std::vector<std::string>{"{B0000000-0000-4000-8000-00000000000B}"}));
    EXPECT_EQ(accessors[1]->mInstructionsPath.AsUTF8String(), Extensions() + "/B/Instructions.js");
}

TEST_F(PayloadLoading, MissingExtensionsFolderLoadsNothingAndSucceeds) {
    Pairs pairs;
    // The enumerator reports the missing folder as false, while Load treats the same folder as
    // nothing to do and returns true.
    EXPECT_FALSE(PayloadIteration::EnumerateTorvProxyAndPayloadPaths(FileSystemPath(Extensions()),
                                                                    PayloadProxyFileConstants::kProxyFileTypeFull, pairs));
    EXPECT_TRUE(Load());
    EXPECT_TRUE(accessors.empty());
    EXPECT_TRUE(failed.empty());
}

TEST_F(PayloadLoading, ImagePathReplacesOnlyTheLastProxySuffix) {
    // The proxy's full path ends in x.proxy.xml.d/p.proxy.xml.proxy.xml and so holds the suffix
    // three times. Replacing the first match, or every match, would name a different folder or
    // file.
    AddPayload("x.proxy.xml.d", "p.proxy.xml", "{A0000000-0000-4000-8000-00000000000A}");  // folder and stem hold the suffix too
    ASSERT_TRUE(Load());
    ASSERT_EQ(accessors.size(), 1u);
    EXPECT_EQ(accessors[0]->mImagePath.AsUTF8String(), Extensions() + "/x.proxy.xml.d/p.proxy.xml.dmg");
    EXPECT_EQ(accessors[0]->mPayloadPath.AsUTF8String(), Extensions() + "/x.proxy.xml.d/p.proxy.xml.dmg");
}
