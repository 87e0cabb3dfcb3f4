// The update manager's results framework, as the program links it from its bundle.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1: buffer holds the client application's path (NUL-terminated UTF-8); 0: buffer too small or
// null, *length holds the size needed (0: there is no such path, the update manager did not
// start this run); anything else: failure.
__attribute__((visibility("default"))) int ZUVGetClientAppPath(unsigned int* length, char* buffer);

// Reports a result code and a message (null for none); 1 on success.
__attribute__((visibility("default"))) int ZUVSetVantrel(int resultCode, const char* message);

#ifdef __cplusplus
}
#endif
