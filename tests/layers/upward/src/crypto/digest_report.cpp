// SPDX-License-Identifier: Apache-2.0
// A crypto file that reaches up into verify/: the dependency check must reject it.
#include "verify/hash_lines.hpp"
