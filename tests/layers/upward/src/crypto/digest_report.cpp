// A crypto file that reaches up into verify/: the dependency check must reject it.
#include "verify/hash_lines.hpp"
