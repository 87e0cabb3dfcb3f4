#include "GenericUtils.h"

#include "Platform/NativeAlert.h"

namespace GenericUtils {

bool DisplayAlert(std::string inMessage, std::string inDefaultButton, std::string inAlternateButton) {
    // The alert service is prepared once per process, at the first alert.
    static bool IsCocoaInitialized = false;
    if (!IsCocoaInitialized) {
        Platform::LoadAlertService();
        IsCocoaInitialized = true;
    }
    return Platform::RunAlert(inMessage, inDefaultButton, inAlternateButton) == Platform::AlertAnswer::kAlternate;
}

}  // namespace GenericUtils
