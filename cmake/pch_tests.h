// What every test file includes, precompiled once for all test programs.
#pragma once
#include "cmake/pch_std.h"

#include <gtest/gtest.h>
