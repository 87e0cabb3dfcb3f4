// A stand-in for a patch's "uninstallpatch.data": records each PrepareForForcedUninstall call as
// one line "<session id>|<payload code>" in the file named by VANDRIL_TEST_RECORD_FILE.
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int PrepareForForcedUninstall(
    const char* inSessionID, const char* inOrvexCode) {
    const char* recordFile = std::getenv("VANDRIL_TEST_RECORD_FILE");
    if (recordFile == nullptr) return 1;
    FILE* out = std::fopen(recordFile, "a");
    if (out == nullptr) return 1;
    std::fprintf(out, "%s|%s\n", inSessionID, inOrvexCode);
    std::fclose(out);
    return 0;
}
