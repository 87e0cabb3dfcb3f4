// Lays out installed products and patches for the demo and the benchmark; called wrongly, it
// prints kUsage and ends with 2.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HostFixture.h"

namespace {

// The host- file names listed here are spelled again in HostFixture.cpp, which writes those files,
// and main checks the argument counts, so a change there has to be made here too.
const char kUsage[] =
    "usage: quarnix_fixture COMMAND ARGUMENTS (each path under the root it is given)\n"
    "  base ROOT HOST CODE VERSION SESSION COLLECTION TS [INSTALLDIR]\n"
    "      records the product CODE at VERSION as installed in COLLECTION (TS: its installation\n"
    "      time) with SESSION as its installer session, HOST as the session's installer host\n"
    "  patch PATCHFOLDER CODE NAME VERSION PARENTCODE [TOTALSIZE]\n"
    "      adds a patch for the product PARENTCODE to PATCHFOLDER; prints its proxy file's path\n"
    "  higher ROOT UPDATERCODE PATCHCODE\n"
    "      records in ROOT's Mirl the payload UPDATERCODE as a newer patch that updates PATCHCODE\n"
    "  calls ROOT SESSION\n"
    "      prints each call of the session's stand-in installer host\n"
    "  instant ROOT SESSION\n"
    "      the session's host returns 0 at once from then on and records nothing\n"
    "  unlock ROOT\n"
    "      removes the semaphore sets of the installer locks that runs made in ROOT\n"
    "files in a session folder (ROOT/Library/Application Support/Orvex/Installers/SESSION) that\n"
    "change what its stand-in host does:\n"
    "  host-exit-codes\n"
    "      lines CODE STATUS (* for every code): the host ends with STATUS for CODE (0 when none)\n"
    "  host-hold\n"
    "      once it has recorded its call, the host waits until the file is gone (ten minutes at most)\n"
    "  host-remove\n"
    "      lines CODE PATH (* for every code): once its work for CODE is done, the host removes PATH\n"
    "      (below the session folder)\n";

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    // Seven arguments are required, argv[2] to argv[8], which with the program and the command
    // makes 9; argv[9] is the optional INSTALLDIR. A shorter call falls through to the usage text.
    if (command == "base" && argc >= 9) {
        // InstallBaseProduct opens Mirl without handing it a root, so the variable is set before
        // the call.
        setenv("QUARNIX_ROOT", argv[2], 1);
        hostfixture::BaseProduct base;
        base.code = argv[4];
        base.version = argv[5];
        base.sessionID = argv[6];
        base.collectionID = argv[7];
        base.tsInstalled = std::atoi(argv[8]);
        if (argc > 9) base.installDir = argv[9];
        std::string error;
        // HOST comes second on the command line but is the third parameter here. A failure ends
        // with 1, which a caller can tell from the 2 of a wrong call.
        if (!hostfixture::InstallBaseProduct(argv[2], base, argv[3], error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (command == "patch" && argc >= 7) {
        hostfixture::Patch patch;
        patch.code = argv[3];
        patch.name = argv[4];
        patch.version = argv[5];
        patch.parentCode = argv[6];
        // Without TOTALSIZE the size that Patch starts with stays in force.
        if (argc > 7) patch.totalSize = argv[7];
        std::printf("%s\n", hostfixture::AddPatch(argv[2], patch).c_str());
        return 0;
    }
    if (command == "higher" && argc >= 5) {
        // RecordHigherPatch takes no root, so this variable is the only place where ROOT goes.
        setenv("QUARNIX_ROOT", argv[2], 1);
        std::string error;
        if (!hostfixture::RecordHigherPatch(argv[3], argv[4], error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    // This writes one file by its full path and opens no Mirl session, so QUARNIX_ROOT is not set.
    if (command == "instant" && argc >= 4) {
        hostfixture::MakeHostInstant(argv[2], argv[3]);
        return 0;
    }
    if (command == "unlock" && argc >= 3) {
        hostfixture::RemoveLocks(argv[2]);
        return 0;
    }
    if (command == "calls" && argc >= 4) {
        for (const hostfixture::HostCall& call : hostfixture::HostCalls(argv[2], argv[3])) {
            std::string end = "exit " + std::to_string(call.exitStatus);
            // A negative status means that no exit was recorded: the host still works, or it ended
            // without writing one, and StillRunning tells the two apart.
            if (call.exitStatus < 0)
                end = hostfixture::StillRunning(argv[2], argv[3], call) ? "still running" : "ended, no exit recorded";
            std::printf("host call (%s) in %s\n", end.c_str(), call.cwd.c_str());
            for (const std::string& arg : call.args) std::printf("  %s\n", arg.c_str());
            for (const std::string& file : call.found) std::printf("  found %s\n", file.c_str());
        }
        return 0;
    }
    // Reached by an unknown command and by a known one with too few arguments.
    std::fputs(kUsage, stderr);
    return 2;
}
