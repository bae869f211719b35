// SPDX-License-Identifier: Apache-2.0
// A tool source that reaches into the library for its status names.
#include "tools/common/files.hpp"
#include "src/common/names.hpp"
