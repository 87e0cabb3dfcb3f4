// The statement lists that create and upgrade the three payload database files. The texts are a
// file format shared with the installer host and are kept exactly as they are, blanks included.
#pragma once

#include "MirliDataStore.h"

extern const char* const gMirlSchema_v1[];
extern const char* const gMirlSchema_v2[];
extern const char* const gQdxSchema_v1[];
extern const char* const gHbSchema_v1[];

extern const char* const* const gMirlSchemas[];
extern const char* const* const gQdxSchemas[];
extern const char* const* const gHbSchemas[];
