#include "app/command_line.h"

namespace app {

CommandLine read_command_line(const QStringList& arguments) {
    if (arguments.size() == 1) return {CommandLine::show, {}};
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--backup"))
        return {CommandLine::backup, arguments[2]};
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--recover"))
        return {CommandLine::recover, arguments[2]};
    return {};
}

}  // namespace app
