// Where a restore writes, the same rule for both fronts: the chosen folder
// receives the stored entry under its own name (TARGET/<name>), as
// `stowbox-cli restore --to TARGET` does. The proposed folder is the one the
// entry came from, so accepting it puts the entry back in its place.
#pragma once

#include <QString>

namespace app {

// "/restore" and "/home/ann/docs" -> "/restore/docs"; "/" and "/a" -> "/a".
QString restore_destination(const QString& target_folder, const QString& source_path);
// The folder `source_path` lies in ("/home/ann/docs" -> "/home/ann"; "/a" -> "/").
QString proposed_restore_folder(const QString& source_path);

}  // namespace app
