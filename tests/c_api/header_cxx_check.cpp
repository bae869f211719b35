// SPDX-License-Identifier: Apache-2.0
// The public headers compile as strict C++ and declare C linkage.
#include <codesign/codesign.h>
#include <codesign/host.h>

#include <type_traits>

static_assert(std::is_same_v<decltype(&cs_parse_signature_envelope),
                             cs_status (*)(const uint8_t *, int32_t, code_sign_envelope_ *)>);
static_assert(std::is_standard_layout_v<code_sign_envelope_>);
static_assert(std::is_trivially_copyable_v<code_sign_envelope_>);
static_assert(std::is_standard_layout_v<platform_code_sign_info>);

extern "C" {
// Redeclaring with C linkage is accepted only if the header declared C linkage too.
cs_status cs_parse_signature_envelope(const uint8_t *, int32_t, code_sign_envelope_ *);
void cs_host_set_device_root(const char *);
}
