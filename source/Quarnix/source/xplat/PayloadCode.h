// The payload code as a proxy file must carry it: one GUID in braces, such as
// {A1B2C3D4-0000-4000-8000-000000000001}, blanks around it aside. It is the key of the payload
// everywhere and goes to the installer host as its code list, so nothing else may pass for one.
#pragma once

#include <string>

namespace PayloadCode {

// True, with *outCode set to the GUID, when text is one GUID in braces (hexadecimal digits in
// either case) once the blanks at its start and end are dropped: white space, control characters
// and the invisible ones (no-break, zero-width and ideographic spaces, byte-order marks). False,
// *outCode unchanged, for anything else.
bool FromText(const std::string& text, std::string* outCode);

}  // namespace PayloadCode
