// The storage tests' old name for the watched Env (tests/src/watching_env.h).
#pragma once

#include "tests/src/watching_env.h"

namespace backup::test {

using WatchingFileSystem = WatchingEnv;

}  // namespace backup::test
