// Comparison of text without regard to case, for the whole of Unicode: the platform's
// case-insensitive string comparison, on which names on case-insensitive volumes are compared.
#pragma once

#include "Platform/UniString.h"

namespace Platform {

// True when the two texts are equal after full Unicode case folding ("Émile" and "émile",
// "Straße" and "STRASSE"). Nothing else is folded: a composed and a decomposed letter differ.
bool EqualIgnoringCase(const UniString& left, const UniString& right);

}  // namespace Platform
