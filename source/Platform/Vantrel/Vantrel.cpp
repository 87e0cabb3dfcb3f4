// Stand-in for the update manager's results framework (to be completed).
#include "Vantrel.h"

extern "C" int ZUVGetClientAppPath(unsigned int* length, char* /*buffer*/) {
    if (length != nullptr) *length = 0;
    return 0;
}

extern "C" int ZUVSetVantrel(int /*resultCode*/, const char* /*message*/) { return 1; }
