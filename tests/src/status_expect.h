// Checks that a Status succeeded, showing its words when it did not. A Status
// is not a truth value (its code 0 is success), so tests say what they mean.
#pragma once

#include <gtest/gtest.h>

#include "src/base/status.h"

#define ASSERT_OK(expr) ASSERT_EQ((expr), ::backup::ok)
#define EXPECT_OK(expr) EXPECT_EQ((expr), ::backup::ok)
