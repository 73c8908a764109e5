// The command lines the program understands: none, "--backup PATH" with an
// optional "--note TEXT" (or "--note=TEXT"; a bare "--note" asks for it),
// and "--recover PATH" (options compared case-sensitively). Anything else
// is handed over like the others and answered as a usage error.
#pragma once

#include <QString>
#include <QStringList>

namespace app {

struct CommandLine {
    enum Kind { show, backup, recover, nothing };
    Kind kind = nothing;
    QString path;
    QString note;
    bool ask_note = false;  // "--note" without its text
};

// `arguments` counts the program itself, as QCoreApplication::arguments() does.
CommandLine read_command_line(const QStringList& arguments);

// The same command line with the paths of "--backup" and "--recover" made
// absolute against this process's folder, before another process reads it.
QStringList with_absolute_paths(const QStringList& arguments);

}  // namespace app
