// The native two-button alert of the silent road.
#pragma once

#include <string>

namespace GenericUtils {

// Shows the message (literally, never as a format) with the two buttons; true when the user
// chose the alternate button, false for the default one.
bool DisplayAlert(std::string inMessage, std::string inDefaultButton, std::string inAlternateButton);

}  // namespace GenericUtils
