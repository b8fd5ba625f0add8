#pragma once
// A temporary folder per test, removed with everything in it when the test ends.
// The tests that include this header also take the file system headers from it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace orvtest {

using TempDir = support::TempDir;

}  // namespace orvtest
