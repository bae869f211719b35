// SPDX-License-Identifier: Apache-2.0
// Names of the LDWM and MTS parameter codes carried by tags 8 to 12 of an LDWM envelope.
#include <codesign/envelope.h>

#include <array>
#include <cstdint>

namespace {

using NameTable = std::array<const char *, 5>;

// The code is the index, so the order of the entries matters: code 1 gives SHA256_TRUNC_1. Leaving
// one out would still compile, but the array would end in a null pointer, which decode would then
// return for code 4.
constexpr NameTable kAlgorithms = {"ALGO_RSVD", "SHA256_TRUNC_1", "SHA256_TRUNC_2", "SHA256_TRUNC_4",
                                   "SHA256_TRUNC_8"};
constexpr NameTable kSignatureTypes = {"SIGNATURE_RSVD", "SIGNATURE_Y265", "SIGNATURE_Y133", "SIGNATURE_Y67",
                                       "SIGNATURE_Y34"};
constexpr NameTable kWParameters = {"W_RSVD", "W_ONE", "W_TWO", "W_FOUR", "W_EIGHT"};
constexpr NameTable kMtsAlgorithms = {"MTS_ALGO_RSVD", "MTS_K2_H20", "MTS_K4_H10", "MTS_K8_H7", "MTS_K16_H5"};
constexpr NameTable kMtsPaths = {"MTS_PATH_RSVD", "MTS_PATH_T20", "MTS_PATH_T30", "MTS_PATH_T49", "MTS_PATH_T75"};

// The bound comes from the table itself: code 4 gives the last name, code 5 and above give
// "Unknown". The result points to a string literal, so callers must not free it.
constexpr const char *decode(const NameTable &table, std::uint32_t code) noexcept {
    return code < table.size() ? table[code] : "Unknown";
}

} // namespace

extern "C" {

const char *code_sign_ldwm_decode_algo_string(uint32_t code) { return decode(kAlgorithms, code); }
const char *code_sign_ldwm_decode_sig_string(uint32_t code) { return decode(kSignatureTypes, code); }
const char *code_sign_ldwm_decode_w_parm_string(uint32_t code) { return decode(kWParameters, code); }
const char *code_sign_ldwm_decode_mts_algo_string(uint32_t code) { return decode(kMtsAlgorithms, code); }
const char *code_sign_ldwm_decode_mts_path_string(uint32_t code) { return decode(kMtsPaths, code); }

} // extern "C"
