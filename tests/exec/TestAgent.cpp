// Stand-in authorization agent for the tests. "authorize" exits with EXEC_TEST_AGENT_ANSWER
// (0 granted, 1 cancelled, else failed); "execute PROGRAM ARG..." appends its arguments, one a
// line, and its user id to EXEC_TEST_AGENT_RECORD, then becomes PROGRAM; with
// EXEC_TEST_AGENT_EXECUTE_ENDS set to "exit:N" or "signal:N" it ends that way instead, as a
// launcher would whose program ended so (or that could not start it).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Ends the way "exit:N" or "signal:N" says; returns for any other text.
void EndAs(const char* how) {
    if (std::strncmp(how, "exit:", 5) == 0) std::exit(std::atoi(how + 5));
    if (std::strncmp(how, "signal:", 7) == 0) {
        int signalNumber = std::atoi(how + 7);
        signal(signalNumber, SIG_DFL);
        raise(signalNumber);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "authorize") == 0) {
        const char* answer = std::getenv("EXEC_TEST_AGENT_ANSWER");
        return answer != nullptr ? std::atoi(answer) : 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "execute") == 0) {
        if (const char* record = std::getenv("EXEC_TEST_AGENT_RECORD")) {
            if (FILE* out = std::fopen(record, "a")) {
                std::fprintf(out, "uid=%u\n", getuid());
                for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
                std::fclose(out);
            }
        }
        if (const char* ends = std::getenv("EXEC_TEST_AGENT_EXECUTE_ENDS")) EndAs(ends);
        execv(argv[2], argv + 2);
        return 127;
    }
    return 2;
}
