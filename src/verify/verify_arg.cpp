// SPDX-License-Identifier: Apache-2.0
// The verification options record and its setters.
#include <codesign/diag.h>
#include <codesign/verify.h>

#include "common/status_codes.hpp"

namespace {

// Stores value through set when arg is not null; fn names the caller in the error line.
template <typename Set> cs_status update(const char *fn, cs_verify_arg *arg, Set set) {
    if (arg == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Invalid argument", fn);
        return cs::status::kBadCallerArgument;
    }
    set(*arg);
    return cs::status::kOk;
}

} // namespace

extern "C" {

cs_status cs_verify_arg_initialize(cs_verify_arg *arg) {
    return update(__func__, arg, [](cs_verify_arg &a) { a = cs_verify_arg{0, 0, nullptr}; });
}

cs_status cs_verify_arg_enable_kvo_md5(cs_verify_arg *arg, uint32_t enable) {
    return update(__func__, arg, [enable](cs_verify_arg &a) { a.kvo_md5 = enable; });
}

cs_status cs_verify_arg_set_operation_type(cs_verify_arg *arg, uint32_t operation_type) {
    return update(__func__, arg, [operation_type](cs_verify_arg &a) { a.operation_type = operation_type; });
}

// The text is not copied: it must outlive the record's use.
cs_status cs_verify_arg_set_desc_name(cs_verify_arg *arg, const char *name) {
    return update(__func__, arg, [name](cs_verify_arg &a) { a.desc_name = name; });
}

} // extern "C"
