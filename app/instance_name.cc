#include "app/instance_name.h"

#include <pwd.h>
#include <unistd.h>

namespace app {

QString instance_name_for(const QString& user) {
    return (QString::fromLatin1(kInstancePrefix) + user).left(256);
}

QString instance_name() {
    QString user;
    if (const passwd* entry = getpwuid(getuid())) user = QString::fromLocal8Bit(entry->pw_name);
    // No passwd entry (containers): the uid still tells users apart.
    if (user.isEmpty()) user = QString::number(getuid());
    return instance_name_for(user);
}

}  // namespace app
