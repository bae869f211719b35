// SPDX-License-Identifier: Apache-2.0
// LDWM envelopes: the first input byte picks the board subtype the parser reads (none,
// "MERIDIAN..." or "MOROK", each under a device root of its own), the rest is the envelope,
// parsed as it is and with an allocation failing.
#include "fuzz_support.hpp"

#include <array>
#include <climits>
#include <string>

namespace {

constexpr std::array<std::string_view, 3> kBoardSubtypes = {"", "MERIDIAN-48P\n", "MOROK\n"};

std::array<std::string, kBoardSubtypes.size()> g_roots;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_and_verbose();
    for (size_t i = 0; i < kBoardSubtypes.size(); ++i) {
        const std::filesystem::path root = fuzz::work_dir() / ("ldwm-board-" + std::to_string(i));
        fuzz::write_file_atomically(root / "sys/bus/platform/devices/cpld/board_subtype", kBoardSubtypes[i]);
        g_roots[i] = root.string();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > INT32_MAX) {
        return 0;
    }
    fuzz::InputReader in(data, size);
    cs_host_set_device_root(g_roots[in.u8() % g_roots.size()].c_str());
    const std::span<const uint8_t> envelope = in.rest();

    fuzz::run_then_fail_an_allocation(data, size, [&](bool) {
        code_sign_ldwm_envelope env{};
        const cs_status status =
            cs_parse_signature_ldwm_envelope(envelope.data(), static_cast<int32_t>(envelope.size()), &env);
        if (status == CS_STATUS_SUCCESS && (env.bitfield & 0xFFFu) != 0xFFFu) {
            fuzz::fail("LDWM envelope parsed without its required tags");
        }
        if (env.ca_serial_num[7] != 0) {
            fuzz::fail("CA serial number not terminated");
        }
        (void)code_sign_ldwm_decode_algo_string(env.ldwm_algo);
        (void)code_sign_ldwm_decode_sig_string(env.ldwm_sig_type);
        (void)code_sign_ldwm_decode_w_parm_string(env.ldwm_w_param);
        (void)code_sign_ldwm_decode_mts_algo_string(env.mts_param);
        (void)code_sign_ldwm_decode_mts_path_string(env.apath_param);
        cs_cleanup_ldwm_signature_envelope(&env);
    });
    return 0;
}
