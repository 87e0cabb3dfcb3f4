// Program entry (to be completed).
#include <csignal>

#include "QLMLogger.h"

int main(int, char**) {
    signal(SIGPIPE, SIG_IGN);
    QLM_Logger_Start(true);
    QLM_Logger_End();
    return 0;
}
