// PayloadsManager: the run's error code, its name for the page and its localized message.
#include "PayloadsManager.h"

int PayloadsManager::GetErrorCode() { return mErrorCode.load(); }

int PayloadsManager::CheckOptionalPayloadFailure() { return 0; }

void PayloadsManager::MapErrorCodeToJSError(ProgressResult& ioProgress, int inCode) {
    mErrorCode = inCode;
    std::lock_guard<std::mutex> guard(sStateMutex);
    if (inCode != 26 && inCode != 27 && inCode != 29) ioProgress.errorName.clear();
}

std::string PayloadsManager::GetLocalizedErrorString(std::map<std::string, std::string>) { return std::string(); }
