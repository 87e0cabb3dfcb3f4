// Sending a text to the host's message callback of one hook call, when the host gave one.
#pragma once

#include "Vandril.h"

inline void SendHookMessage(const CHookSession& inSession, const char* inText) {
    if (inSession.mMessageFn != nullptr) inSession.mMessageFn(inText);
}
