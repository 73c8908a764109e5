// stowbox-cli: the command-line front for headless and scripted use.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/context.h"
#include "src/base/exception.h"
#include "src/base/translate.h"
#include "src/platform/thread_priority.h"

namespace cli {
namespace {

// Reached both as the "version" command and from run for a leading --version or -V; in the second
// case it receives the words that follow that flag. finish() is called before printing, so if it
// throws, nothing reaches stdout.
int version(Args& args) {
    args.finish();
    std::printf("stowbox-cli %s\n", STOWBOX_VERSION);
    return 0;
}

// The command table, one entry per command: name, one-line summary, usage text, handler, and
// whether start_up must run before the handler. Only "version" skips start_up. commands() hands
// out this array unchanged, so the order here is the order of the general command list. Summaries
// and usage texts go through backup::tr when listed or shown for --help. The usage printed after a
// UsageError in run is the untranslated text.
constexpr Command kCommands[] = {
    {"version", "print the program version", "usage: stowbox-cli version\n", version, false},
    {"identity", "show, export or join the installation's organisation",
     "usage: stowbox-cli identity                      show organisation, machine, key "
     "fingerprint\n"
     "       stowbox-cli identity export FILE          write the organisation file (mode 0600)\n"
     "       stowbox-cli identity join FILE [--machine DIGITS] [--force]\n"
     "                                                 take another installation's organisation\n",
     run_identity, true},
    {"init", "create a repository folder and make it the default",
     "usage: stowbox-cli init FOLDER [--mail ADDRESS [--password-file FILE]]\n\n"
     "Creates the repository in FOLDER (relative to the working folder when not\n"
     "absolute) and records it as this installation's default repository. FOLDER\n"
     "must be new (it is created, private to you) or empty (its mode is kept), and\n"
     "not inside a backup task's source; a folder that already is a repository is\n"
     "opened again. Every check runs first: a refusal leaves nothing behind.\n"
     "--mail also mirrors it into the mailbox Stowbox of ADDRESS (an address of the\n"
     "mail provider set in global.xml): the password is read from the terminal\n"
     "without echo, or from the first line of FILE, and is kept only enciphered.\n"
     "The mailbox is opened before the folder is made; a refused login is shown in\n"
     "the server's words and changes nothing. After each compression the service\n"
     "copies the backups both ways.\n",
     run_init, true},
    {"backup", "back up a folder or file now",
     "usage: stowbox-cli backup PATH... [--note TEXT] [--json] [--dry-run]\n"
     "                          [--keep-owners | --no-keep-owners]\n"
     "                          [--exclude PATTERN]... [--exclude-file FILE] [--exclude-caches]\n\n"
     "Stores each PATH as a new version in the default repository (files unchanged\n"
     "since the last version are not read again) and prints each backup's id and time\n"
     "and a summary (--json: one JSON object per PATH). Symbolic links are stored as\n"
     "links.\n"
     "  --exclude PATTERN   leave out entries whose path below PATH matches, at any\n"
     "                      depth as in .gitignore (build, build/**, *.o,\n"
     "                      **/cache/*: * and ? within a name, ** across folders);\n"
     "                      only a leading / anchors at PATH; a trailing / takes\n"
     "                      folders only (build/); repeatable\n"
     "  --exclude-file FILE one pattern per line (# starts a comment)\n"
     "  --keep-owners       also keep each entry's owner, group and extended\n"
     "                      attributes (ACLs included), which a restore as root\n"
     "                      puts back; the default when run as root\n"
     "  --no-keep-owners    keep contents, modes, times and links only\n"
     "  --exclude-caches    leave out folders holding .stowbox-exclude or a valid\n"
     "                      CACHEDIR.TAG\n"
     "  --dry-run           say what would be stored and left out, with the exit\n"
     "                      status of the backup; write nothing (-v lists every\n"
     "                      entry, sorted by name within each folder)\n"
     "Excluded entries are not errors; -v lists them.\n"
     "Everything left out (unreadable, fifo, socket, device, a name with a line feed,\n"
     "a path too long) is listed with its reason. Exit status: 0 when everything was\n"
     "stored, 3 when something was left out or stored with a warning, 130 when\n"
     "stopped (nothing is recorded), 1 on failure; with several PATHs, the worst.\n",
     run_backup, true},
    {"versions", "list the stored versions of a path",
     "usage: stowbox-cli versions PATH [--machine MACHINE] [--json]\n\n"
     "Every stored version of PATH (a backed-up folder or file, or a path inside\n"
     "one): time, type, backup id and note, in columns. --machine reads the\n"
     "backups another machine of the organisation made.\n",
     run_versions, true},
    {"restore", "write a stored version back to disk",
     "usage: stowbox-cli restore PATH --to TARGET [--version VERSION] [--machine MACHINE]\n"
     "                           [--json]\n\n"
     "Writes the latest version of PATH as TARGET/<name of PATH>. VERSION is\n"
     "'latest', a date (2026-12-17: the last backup of that day), a time\n"
     "(2026-12-17 10:30), or the start of a backup id. Files already there are\n"
     "overwritten with the stored content; nothing else is deleted.\n",
     run_restore, true},
    {"ls", "list machines, sources, versions and stored folders",
     "usage: stowbox-cli ls [--machine MACHINE] [--json] [SOURCE [VERSION [SUBPATH]]]\n\n"
     "  ls                        machines and their backup sources\n"
     "  ls SOURCE                 the versions of SOURCE\n"
     "  ls SOURCE VERSION [SUB]   the entries of a stored folder, with time and size\n"
     "                            (a link with its target: name -> target)\n",
     run_ls, true},
    {"find", "find stored files by name",
     "usage: stowbox-cli find NAME [--json]\n\n"
     "Lists the stored files and folders whose name contains NAME in every backup\n"
     "of this installation that holds them (unchanged or not), with the backup's\n"
     "time. * and ? are wildcards within one name.\n",
     run_find, true},
    {"mount", "show every stored version as a read-only folder",
     "usage: stowbox-cli mount FOLDER\n\n"
     "Shows the default repository under FOLDER until Ctrl-C (SIGINT, SIGTERM) or\n"
     "'fusermount3 -u FOLDER': FOLDER/MACHINE/SOURCE PATH/VERSION/... with the stored\n"
     "sizes, modes and times, and a link 'latest' beside each source's versions.\n"
     "VERSION is the backup's time and the id start 'versions' prints\n"
     "(2026-12-17_10.30.00_3f9a1c2e5b7d). Files are read when opened, each block\n"
     "checked; one that cannot be read fails alone (EIO) and is named on stderr.\n"
     "The repository is opened only while requests come and let go when another\n"
     "program waits for it; new backups show within seconds.\n",
     run_mount, true},
    {"check", "verify every object the backups reach",
     "usage: stowbox-cli check [--headers-only] [--json]\n\n"
     "Reads every object of every backup of every machine in the default repository\n"
     "and checks it against its id. Each missing or damaged object is listed with\n"
     "the backups and paths it breaks; the exit status is 1 when anything is wrong.\n"
     "--headers-only reads only the headers of file contents (fast).\n",
     run_check, true},
    {"clean", "expire old backups and remove unreferenced data now",
     "usage: stowbox-cli clean [--months N] [--keep-last N] [--keep-daily N]\n"
     "                         [--keep-weekly N] [--keep-monthly N] [--save]\n"
     "                         [--dry-run] [--json]\n\n"
     "Deletes backups older than N months (default: the global clean settings) and\n"
     "removes every object no remaining backup reaches. The keep rules hold older\n"
     "backups back: the newest N (--keep-last), and the newest backup of each of the\n"
     "last N days, ISO weeks or months that have backups (local time). A backup any\n"
     "rule keeps stays, and so does every source's newest backup. Rules not given\n"
     "come from the clean settings (0: off). --save stores the months and the rules\n"
     "as the clean settings, which the service's scheduled clean uses too.\n"
     "--dry-run lists what would expire and how much stored data would go, and\n"
     "changes nothing.\n",
     run_clean, true},
    {"forget", "delete chosen backups (clean then removes their data)",
     "usage: stowbox-cli forget ID... [--dry-run] [--json]\n\n"
     "Deletes the backups whose ids start with each ID (see 'stowbox-cli versions').\n"
     "Each ID must name exactly one backup, else nothing is deleted. The data only\n"
     "they used is removed by the next 'stowbox-cli clean'. --dry-run lists them only.\n"
     "With --json a refusal or failure is a JSON object {\"error\": ...} on stdout too.\n",
     run_forget, true},
    {"compress", "compress the objects of backups not yet compressed",
     "usage: stowbox-cli compress\n\n"
     "Compresses the objects of every backup not yet compressed; then, when a mailbox\n"
     "mirrors the repository (init --mail), copies the backups between them both ways.\n",
     run_compress, true},
    {"repair", "rebuild the index of a pack that lost it",
     "usage: stowbox-cli repair\n\n"
     "Rebuilds the index of every pack whose index is missing or damaged from the\n"
     "envelopes its data file holds: each is taken only when its tag proves it\n"
     "belongs to an object some backup names. The data files are not changed.\n",
     run_repair, true},
    {"tasks", "add, list or remove the service's backup tasks",
     "usage: stowbox-cli tasks list [--json]\n"
     "       stowbox-cli tasks add PATH [--every day|hour|minute|manual] [--exclude PATTERN]...\n"
     "                                  [--exclude-file FILE] [--exclude-caches]\n"
     "       stowbox-cli tasks set PATH ...  (the same options: changes the task)\n"
     "       stowbox-cli tasks remove PATH\n\n"
     "Edits the task file; 'add' on an existing task changes it (default --every: day;\n"
     "the exclusions given replace the task's). A running service picks the change\n"
     "up when it starts next.\n",
     run_tasks, true},
    {"sync", "copy this machine's backups into another repository folder",
     "usage: stowbox-cli sync --to FOLDER|net://ADDRESS[:PORT] [--both-ways] [--create]\n\n"
     "FOLDER may be relative to the working folder; net:// names a peer's repository.\n"
     "Copies the backups of this machine that the repository in FOLDER lacks (or\n"
     "holds less compressed) from the default repository, objects before the\n"
     "records naming them; --both-ways then copies the other way too. Backups about\n"
     "to expire are left out. --create starts a new repository in an empty FOLDER.\n"
     "An interrupted copy is completed by the next run.\n",
     run_sync, true},
    {"usb", "prepare a removable volume for automatic copies",
     "usage: stowbox-cli usb prepare FOLDER\n\n"
     "Creates (or opens) the repository in FOLDER on a mounted removable volume,\n"
     "marks it with the volume's signature and records the volume in repo.xml.\n"
     "While 'stowbox-cli run' runs, mounting that volume copies the backups of this\n"
     "machine into FOLDER.\n",
     run_usb, true},
    {"peers", "list the organisation's installations and where each backup is held",
     "usage: stowbox-cli peers [--json]\n\n"
     "The installations of this organisation the running service has heard on the\n"
     "LAN (machine, address, when last heard), then each backup of this machine with\n"
     "the number of those installations that hold a copy of it (asked now).\n",
     run_peers, true},
    {"replicate", "copy this machine's backups to other installations now",
     "usage: stowbox-cli replicate\n\n"
     "Makes sure every backup of this machine is held by at least 3 (at most 5)\n"
     "installations of the organisation, copying it to more where needed, and fetches\n"
     "back the backups of this machine that only other installations still hold.\n"
     "The service does this after every backup and daily at 10:00 on working days.\n",
     run_replicate, true},
    {"run", "run the service: scheduled backups, clean and compression",
     "usage: stowbox-cli run [--create-default] [--no-lan]\n\n"
     "Runs until SIGINT or SIGTERM: the backup tasks of the task file on their\n"
     "schedules, the clean task on the global clean settings, compression after\n"
     "each backup, and the LAN server that lets the organisation's other\n"
     "installations reach this repository. Logs one line per task state change on\n"
     "standard output.\n"
     "--create-default: with no repository yet, creates one in\n"
     "$XDG_DATA_HOME/Stowbox/repository (~/.local/share/Stowbox/repository) first.\n"
     "--no-lan: take no part in the LAN (also the setting lan_enabled=\"0\" of\n"
     "repo.xml).\n",
     run_service, true},
};

// 1 to 1024 workers; anything else is a usage mistake.
unsigned parse_threads(const std::string& text) {
    // Worked cases: "8" and "08" give 8. "8x" stops parsing early, so end does not reach the end
    // of the string. "0" and "2000" parse but fail the range test. "-1", "+8" and an empty string
    // fail to parse. A number too large for unsigned reports result_out_of_range, which also
    // differs from errc(). All of these throw the same UsageError.
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 1024)
        throw UsageError("--threads takes a number from 1 to 1024");
    return value;
}

// Writes the global usage to out: stdout when help was asked for, stderr when no command was
// given. The option block is printed as written; only the per-command summaries are translated.
void print_general_usage(FILE* out) {
    std::fputs(
        "usage: stowbox-cli [--home DIR] [--no-wait] [--no-lan] [--threads N] [--low-priority]\n"
        "                   [-q|-v] <command> [arguments]\n"
        "       stowbox-cli --version\n\n"
        "  --home DIR   application-data folder (default: $STOWBOX_HOME, "
        "$XDG_CONFIG_HOME/Stowbox,\n"
        "               ~/.config/Stowbox)\n"
        "  --no-wait    fail at once when another process holds the repository folder\n"
        "  --no-lan     no LAN traffic: no discovery, replication or settings push\n"
        "  -q, --quiet  print only errors and results\n"
        "  --threads N  spread backups, restores, checks and compression over N workers\n"
        "               (default: the global setting \"threads\", else one per core)\n"
        "  --low-priority  run at nice 19 and the lowest I/O priority, as the service\n"
        "               and the desktop program always do (a command in the foreground\n"
        "               runs at normal priority)\n"
        "  -v, --verbose  also list what was excluded and other details\n\n"
        "commands:\n",
        out);
    // %-10s left-aligns each name in a ten-character field so that the summaries line up. Every
    // name in the table is shorter than that; the longest, replicate, has nine characters.
    for (const Command& c : commands())
        std::fprintf(out, "  %-10s %s\n", c.name, backup::tr(c.summary));
    std::fputs("\n'stowbox-cli <command> --help' shows a command's usage.\n", out);
}

// Linear, case-sensitive, exact search over the table that returns the first entry with that name,
// or nullptr. The names in the table are distinct, so the first match is the only one.
const Command* find_command(std::string_view name) {
    for (const Command& c : commands())
        if (name == c.name) return &c;
    return nullptr;
}

// Parses the global options, picks the command and calls its handler; the result is the exit
// status. After the global options have been taken from it, the same Args object is what the
// handler receives.
int run(std::vector<std::string> words) {
    // Only in front of everything: `restore --version ID` names a version.
    if (!words.empty() && (words.front() == "--version" || words.front() == "-V")) {
        // The words after the flag go to version() as its arguments, just as "stowbox-cli version
        // ..." would pass them.
        words.erase(words.begin());
        Args rest(words);
        return version(rest);
    }
    // Collects the global settings that start_up receives. A field not set below keeps the value
    // Options starts with.
    Options options;
    Args global(words);
    if (auto home = global.take_option("--home")) options.home = *home;
    options.no_wait = global.take_flag("--no-wait");
    // --threads is checked here, before the command is known and outside the try below. A bad
    // value therefore leaves run, and main reports it as a general usage mistake with exit status
    // 2, not with a command's usage.
    if (auto threads = global.take_option("--threads")) options.threads = parse_threads(*threads);
    options.no_lan = global.take_flag("--no-lan");
    // Before any thread starts: every thread of the run inherits it.
    if (global.take_flag("--low-priority")) backup::lower_current_thread_priority();
    // Both tests run, so when -q and -v are given together, the later one, -v, wins and verbosity
    // ends at 1.
    if (global.take_flag("-q") || global.take_flag("--quiet")) options.verbosity = -1;
    if (global.take_flag("-v") || global.take_flag("--verbose")) options.verbosity = 1;
    // Read as a global flag. When a command name follows, it selects that command's usage instead
    // of running the command.
    const bool help = global.take_flag("--help") || global.take_flag("-h");
    const std::optional<std::string> name = global.take_optional();
    // Cases: with no command and no --help, the usage goes to stderr and the status is 2. With
    // --help alone, or the word help, it goes to stdout and the status is 0. "help" is handled
    // before the table lookup, so it needs no entry in the table.
    if (!name || *name == "help") {
        print_general_usage(help || (name && *name == "help") ? stdout : stderr);
        return help || name ? 0 : 2;
    }
    // An unknown name throws a UsageError outside the try below, so main prints it with the
    // general "(try --help)" hint rather than with a command's usage.
    const Command* command = find_command(*name);
    if (command == nullptr)
        throw UsageError(std::string(backup::tr("unknown command")) + " '" + *name + "'");
    // --help with a command prints that command's translated usage and returns 0, without calling
    // start_up or the handler.
    if (help) {
        std::fputs(backup::tr(command->usage), stdout);
        return 0;
    }
    // Only UsageError is caught here, whether it comes from start_up or from the handler. It is
    // printed with the command's name and untranslated usage and gives exit status 2. Any other
    // exception goes on to main.
    try {
        if (command->needs_start_up) start_up(options);
        return command->run(global);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "stowbox-cli %s: %s\n%s", command->name, e.what(), command->usage);
        return 2;
    }
}

}  // namespace

// The span refers to the static table, so it stays valid for the whole run. print_general_usage
// and find_command both walk it in table order.
std::span<const Command> commands() {
    return kCommands;
}

}  // namespace cli

// Translations start before anything calls backup::tr, including the error texts printed below.
int main(int argc, char** argv) {
    backup::start_translations();
    try {
        // argv[0] is left out, so run sees only the words after the program name.
        return cli::run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const cli::UsageError& e) {
        // The format string itself is translated, so a translation must keep exactly one %s.
        std::fprintf(stderr, backup::tr("stowbox-cli: %s (try --help)\n"), e.what());
        return 2;
    } catch (const cli::Failure& e) {
        std::fprintf(stderr, "stowbox-cli: %s\n", e.what());
        return 1;
    } catch (const backup::Exception& e) {
        // Anything that escaped a command's own wording still names its code.
        std::fprintf(stderr, "stowbox-cli: %s\n",
                     cli::describe_failure(backup::tr("the command"), e.status()).c_str());
        // A status-carrying exception that escaped its command also ends with status 1. Its
        // message is built from its status by describe_failure, with the translated phrase "the
        // command" as the subject.
        return 1;
    } catch (const std::exception& e) {
        // Any other standard exception also exits with status 1 and its own message. Exceptions of
        // types outside std::exception are not caught here.
        std::fprintf(stderr, "stowbox-cli: %s\n", e.what());
        return 1;
    }
}
