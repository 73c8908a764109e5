/*
 * Reads the program's arguments into one CommandLine, and makes path arguments absolute before
 * they are handed to another process. Any argument list that is not fully understood yields the
 * default kind, nothing.
 */
#include "app/command_line.h"

#include <QFileInfo>

namespace app {
namespace {

bool is_option(const QString& word) {
    return word.startsWith(QLatin1String("--"));
}

// "--backup PATH" with its note options in any order; nothing else.
CommandLine read_backup(const QStringList& arguments) {
    CommandLine line{CommandLine::backup, {}, {}, false};
    bool have_path = false, have_note = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        // A path must follow "--backup" and must not start with "--". A second "--backup" or a
        // second note option falls to the final branch and gives nothing.
        if (word == QLatin1String("--backup") && !have_path && i + 1 < arguments.size() &&
            !is_option(arguments[i + 1])) {
            line.path = arguments[++i];
            have_path = true;
        } else if (word.startsWith(QLatin1String("--note=")) && !have_note) {
            // "--note=" takes the rest of the word, which may be empty: a bare "--note=" gives an
            // empty note, not a question.
            line.note = word.mid(7);
            have_note = true;
        } else if (word == QLatin1String("--note") && !have_note) {
            have_note = true;
            // When "--note" is followed by another option or by nothing, the note is asked for
            // instead.
            if (i + 1 < arguments.size() && !is_option(arguments[i + 1]))
                line.note = arguments[++i];
            else
                line.ask_note = true;
        } else {
            return {};
        }
    }
    return have_path ? line : CommandLine{};
}

}  // namespace

CommandLine read_command_line(const QStringList& arguments) {
    if (arguments.size() == 1) return {CommandLine::show, {}, {}, false};
    // "--recover" is understood only as the single option, followed by its path.
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--recover"))
        return {CommandLine::recover, arguments[2], {}, false};
    if (arguments.contains(QLatin1String("--backup"))) return read_backup(arguments);
    return {};
}

QStringList with_absolute_paths(const QStringList& arguments) {
    QStringList result = arguments;
    // For example, "--recover data" run in /srv becomes "--recover /srv/data"; an option in the
    // path's place is left as it is.
    for (qsizetype i = 1; i + 1 < result.size(); ++i)
        if (result[i] == QLatin1String("--backup") || result[i] == QLatin1String("--recover"))
            if (!is_option(result[i + 1]))
                result[i + 1] = QFileInfo(result[i + 1]).absoluteFilePath();
    return result;
}

}  // namespace app
