// The command lines the program understands: none, "--backup PATH" and
// "--recover PATH" (the option compared case-sensitively). Anything else is
// handed over like the others and then ignored.
#pragma once

#include <QString>
#include <QStringList>

namespace app {

struct CommandLine {
    enum Kind { show, backup, recover, nothing };
    Kind kind = nothing;
    QString path;
};

// `arguments` counts the program itself, as QCoreApplication::arguments() does.
CommandLine read_command_line(const QStringList& arguments);

}  // namespace app
