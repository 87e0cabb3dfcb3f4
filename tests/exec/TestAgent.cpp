// Stand-in authorization agent for the tests. "authorize" exits with EXEC_TEST_AGENT_ANSWER
// (0 granted, 1 cancelled, else failed); "execute PROGRAM ARG..." appends its arguments, one a
// line, and its user id to EXEC_TEST_AGENT_RECORD, then becomes PROGRAM; with
// EXEC_TEST_AGENT_EXECUTE_ENDS set to "exit:N" or "signal:N" it ends that way instead, as a
// launcher would whose program ended so (or that could not start it), and with "await-signal" it
// appends "awaiting" to the record and ends with 100 plus the number of the first SIGTERM, SIGINT
// or SIGHUP it receives (99 when none comes within a minute), as a relaunched run would that ends
// on a signal with a status of its own. A set-user-id copy owned by root becomes PROGRAM as root
// for good (user, group and no other groups), as sudo does.
#include <grp.h>
#include <signal.h>
#include <time.h>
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

[[noreturn]] void AwaitSignal(const char* record) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    if (record != nullptr) {
        if (FILE* out = std::fopen(record, "a")) {
            std::fprintf(out, "awaiting\n");
            std::fclose(out);
        }
    }
    const struct timespec minute = {60, 0};
    int number = sigtimedwait(&stops, nullptr, &minute);
    std::exit(number > 0 ? 100 + number : 99);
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
        if (const char* ends = std::getenv("EXEC_TEST_AGENT_EXECUTE_ENDS")) {
            if (std::strcmp(ends, "await-signal") == 0) AwaitSignal(std::getenv("EXEC_TEST_AGENT_RECORD"));
            EndAs(ends);
        }
        if (geteuid() == 0 && getuid() != 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0))
            return 126;
        execv(argv[2], argv + 2);
        return 127;
    }
    return 2;
}
