// The other user of the race tests: changes a patch folder while a root run copies it.
//
//   quarnix_test_swapper exchange A B [A B ...]
//       exchanges each pair of names in turn (one renameat2 with RENAME_EXCHANGE each), over and
//       over, until it is killed
//   quarnix_test_swapper link-when WATCH NAME TARGET
//       waits until WATCH exists, then moves NAME aside (to NAME.moved) and puts a link to TARGET
//       at its name; ends with 0 once done, 1 when a step failed
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

int Exchange(int count, char** names) {
    if (count < 2 || count % 2 != 0) return 2;
    for (;;) {
        for (int i = 0; i + 1 < count; i += 2) renameat2(AT_FDCWD, names[i], AT_FDCWD, names[i + 1], RENAME_EXCHANGE);
    }
}

int LinkWhen(const char* watch, const char* name, const char* target) {
    struct stat info;
    while (lstat(watch, &info) != 0) {
    }
    const std::string moved = std::string(name) + ".moved";
    if (rename(name, moved.c_str()) != 0) return 1;
    return symlink(target, name) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "exchange") return Exchange(argc - 2, argv + 2);
    if (command == "link-when" && argc == 5) return LinkWhen(argv[2], argv[3], argv[4]);
    fprintf(stderr, "usage: %s exchange A B [A B ...] | link-when WATCH NAME TARGET\n", argv[0]);
    return 2;
}
