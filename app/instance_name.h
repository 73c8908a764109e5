// The name one user's desktop program is known by: the single-instance lock
// and the local socket a second start hands its command line to.
#pragma once

#include <QString>

namespace app {

inline constexpr char kInstancePrefix[] = "A6D57EC1-622E-415D-A1D1-A9B948136608-";

// The prefix followed by the logged-on user's name, at most 256 characters.
QString instance_name();
QString instance_name_for(const QString& user);

}  // namespace app
