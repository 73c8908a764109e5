// stowbox-cli: the command-line front for headless and scripted use.
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "usage: stowbox-cli [--home DIR] <command> [options]\n"
    "\n"
    "commands:\n"
    "  version      print the program version\n"
    "  help         show this text\n"
    "\n"
    "Every command accepts --help.\n";

int print_usage(FILE* out) {
    std::fputs(kUsage, out);
    return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return print_usage(stderr);
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") return print_usage(stdout);
    if (command == "version" || command == "--version") {
        std::printf("stowbox-cli %s\n", STOWBOX_VERSION);
        return 0;
    }
    std::fprintf(stderr, "stowbox-cli: unknown command '%s' (try --help)\n", argv[1]);
    return 2;
}
