// Program entry: the log and its banner, the patch folder, the run of InstallerEngine, and the
// result report to the update manager when it launched the program.
#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "InstallerEngine.h"
#include "Platform/Bundle.h"
#include "Platform/Settings.h"
#include "Platform/TextHelpers.h"
#include "QLMLogger.h"
#include "RunEnd.h"
#include "XMLParserNative.h"
#include "ZUVVantrelWrapper.h"

namespace {

const char* const kBannerRow =
    "*************************************************************************************************************";

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);

    // A root that is no folder would have the run make its system folders wherever it points:
    // nothing is written, not even the log.
    std::string rootError;
    if (!Platform::RootIsFolder(&rootError)) {
        std::fprintf(stderr, "Quarnix: %s\n", rootError.c_str());
        InstallerEngine::WriteBeginLine();
        InstallerEngine::WriteEndLine(AppExitCodes::exitException);
        return AppExitCodes::exitException;
    }
    // A "tmp" this user may not make leaves the log off; the command line and the rights are
    // checked all the same, and a driver that goes on to the install ends there (UIDriver).
    (void)Platform::PrepareRootTmp(&rootError);

    QLM_Logger_Start(true);
    XMLParserNative::InitializeLibrary();
    QLM_Logger_Log("%s: %s: %s\n", "QLM", "_info_", kBannerRow);
    QLM_Logger_Log("%s: %s: Starting the Patch Session\n", "QLM", "_info_");
    QLM_Logger_Log("%s: %s: Build#%d.%d.%d.%d\n", "QLM", "_info_", 2, 1, 59, 0);
    QLM_Logger_Log("%s: %s: %s\n", "QLM", "_info_", kBannerRow);
    for (const std::string& line : Platform::UnusableSettingsFiles())
        QLM_Logger_Log("%s: %s: %s\n", "QLM", "_info_", line.c_str());

    int exitCode = AppExitCodes::exitSuccess;
    std::string patchFolder = Platform::FolderOfPath(Platform::MainBundlePath());
    if (!patchFolder.empty()) {
        std::vector<std::string> arguments;
        for (int i = 0; i < argc; ++i)
            if (argv[i] != nullptr) arguments.push_back(argv[i]);

        const bool underZUV = ZUVVantrelWrapper::runningUnderZUV();

        // A patch folder whose path the engine cannot take ends the run as an exception does,
        // with its report, rather than leaving the process without its closing steps.
        std::unique_ptr<InstallerEngine> engine;
        try {
            engine.reset(new InstallerEngine(patchFolder));
        } catch (const std::exception& e) {
            QLM_Logger_Log("%s: %s: Unable to start the run for the patch folder %s: %s\n", "QLM", "_info_",
                           patchFolder.c_str(), e.what());
            exitCode = AppExitCodes::exitException;
            InstallerEngine::WriteBeginLine();
            InstallerEngine::WriteEndLine(exitCode);
        }
        if (underZUV)
            QLM_Logger_Log("%s: %s: Patcher running in ZUV mode\n", "QLM", "_info_");
        else
            QLM_Logger_Log("%s: %s: Patcher running in StandAlone mode\n", "QLM", "_info_");

        if (engine) exitCode = engine->Main(arguments);
        RunEnd::ReportResult(engine.get(), exitCode, underZUV);
        engine.reset();
    }

    RunEnd::CloseSession();
    return exitCode;
}
