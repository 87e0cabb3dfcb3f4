// A child program for the process tests; its first argument chooses what it does:
//   exit N        exit with N
//   kill          end itself with SIGKILL
//   env           print its environment, one entry a line
//   emit N        write N bytes ('a' + i % 26) to standard output
//   cat           copy standard input to standard output
//   closeout FILE close standard output, then read standard input to its end and write the
//                 number of bytes read to FILE
//   sleep MS      sleep MS milliseconds, then exit 0
//   wait-gone FILE  exit 0 once FILE is gone
//   whoami        print "uid euid gid egid"
//   args          print each further argument on a line of its own
//   fds           print its open descriptors, one a line, in order
//   session       print "pid pgid sid"
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string command = argv[1];
    if (command == "exit" && argc > 2) return std::atoi(argv[2]);
    if (command == "kill") {
        raise(SIGKILL);
        return 1;
    }
    if (command == "env") {
        for (char** entry = environ; *entry != nullptr; ++entry) std::printf("%s\n", *entry);
        return 0;
    }
    if (command == "emit" && argc > 2) {
        long count = std::atol(argv[2]);
        std::string data(static_cast<size_t>(count), '\0');
        for (long i = 0; i < count; ++i) data[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
        return std::fwrite(data.data(), 1, data.size(), stdout) == data.size() ? 0 : 1;
    }
    if (command == "cat") {
        char buffer[8192];
        ssize_t n;
        while ((n = read(0, buffer, sizeof buffer)) > 0) {
            if (write(1, buffer, static_cast<size_t>(n)) != n) return 1;
        }
        return n == 0 ? 0 : 1;
    }
    if (command == "closeout" && argc > 2) {
        close(1);
        char buffer[8192];
        long total = 0;
        ssize_t n;
        while ((n = read(0, buffer, sizeof buffer)) > 0) total += n;
        FILE* count = std::fopen(argv[2], "w");
        if (count == nullptr) return 1;
        std::fprintf(count, "%ld", total);
        return std::fclose(count) == 0 && n == 0 ? 0 : 1;
    }
    if (command == "sleep" && argc > 2) {
        usleep(static_cast<useconds_t>(std::atol(argv[2]) * 1000));
        return 0;
    }
    if (command == "wait-gone" && argc > 2) {
        while (access(argv[2], F_OK) == 0) usleep(1000);
        return 0;
    }
    if (command == "whoami") {
        std::printf("%u %u %u %u\n", getuid(), geteuid(), getgid(), getegid());
        return 0;
    }
    if (command == "session") {
        std::printf("%d %d %d\n", getpid(), getpgid(0), getsid(0));
        return 0;
    }
    if (command == "args") {
        for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
        return 0;
    }
    if (command == "fds") {
        DIR* folder = opendir("/proc/self/fd");
        if (folder == nullptr) return 1;
        const int listing = dirfd(folder);
        std::string open;
        for (int fd = 0; fd < 1024; ++fd) {
            if (fd == listing) continue;
            if (fcntl(fd, F_GETFD) != -1) open += std::to_string(fd) + "\n";
        }
        closedir(folder);
        std::fputs(open.c_str(), stdout);
        return 0;
    }
    return 2;
}
