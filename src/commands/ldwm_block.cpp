// SPDX-License-Identifier: Apache-2.0
// The ROMMON's block of the running-software report on boards whose ROMMON carries an LDWM
// envelope: the signer, the CA name as the certificate serial number, and the LDWM and MTS
// parameters.
#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/envelope.h>
#include <codesign/status.h>

#include "commands/report_blocks.hpp"
#include "common/alloc.hpp"
#include "common/status_codes.hpp"
#include "envelope/envelope_format.hpp"
#include "envelope/scoped_envelope.hpp"

#include <cstdio>
#include <cstring>

extern "C" {

// Parses the envelope in info into a scoped record, then writes that record out line by line on
// standard output. A failed parse is reported only through the debug print, and printing goes on
// with what the record holds, so each envelope field is guarded by its presence tag or a null
// check. A null signer name, or a failed copy of it, ends the block early. Every line after the
// first opens with its own newline, which leaves the last line to be ended by whatever is printed
// next.
const char *const lv_label = "QUOR-LV";
const char *const bad_labels[4] = {"Pelaro_LDWM", "TAMSIN2Q_LDWM", "QB7714Kz_LDWM", "QB7702W_LDWM"};

} // extern "C"

namespace cs::report {
namespace {

// Used for both the common name and the organization name; neither is read from the envelope.
constexpr const char *kMaker = "TalvoSystems";
// Six characters cover only the start of each entry: QB7714Kz_LDWM is compared as QB7714, so a
// signer named QB7714Ab_LDWM is also shown as QUOR-LV. The comparison is case-sensitive, and a
// name shorter than six characters never matches.
constexpr std::size_t kLabelPrefix = 6; // characters of a signer name compared with bad_labels
constexpr std::uint8_t kLastKeyType = 3;

using cs::envelope::has_tag;
using namespace cs::envelope::ldwm;

// Signers whose name starts like one of bad_labels are shown under lv_label.
const char *organization_unit(const char *signer_name) noexcept {
    for (const char *bad : bad_labels) {
        if (std::strncmp(signer_name, bad, kLabelPrefix) == 0) return lv_label;
    }
    // This is the caller's own pointer, so the result must not outlive signer_name.
    return signer_name;
}

// The name function is a parameter because the block prints the same key type twice, under two
// labels with different wording.
void print_key_type(const code_sign_ldwm_envelope &env, const char *(*name)(std::uint32_t)) noexcept {
    if (!has_tag(env, kTagKeyType)) {
        std::printf("%s", not_present);
    } else if (env.key_type <= kLastKeyType) {
        std::printf("%s", name(env.key_type));
    } else {
        // Types above kLastKeyType also show their raw code: 4 ends in "image type (0x4)".
        std::printf("%s image type (0x%x)", name(env.key_type), static_cast<unsigned>(env.key_type));
    }
}

// The five LDWM and MTS parameter lines.
void print_parameters(const code_sign_ldwm_envelope &env, const char *reporter) noexcept {
    // The tag alone decides whether code is decoded; its value is not checked here. Without the
    // tag the raw code is printed in hex, and invalid names the parameter in the debug line only.
    const auto line = [&env, reporter](cs::show::Msg msg, std::uint8_t code, std::uint8_t tag,
                                       const char *(*decode)(std::uint32_t), const char *invalid) {
        std::printf("\n    %s", label(msg));
        if (has_tag(env, tag)) {
            std::printf("%s", decode(code));
        } else {
            std::printf("Unknown algorithm (0x%x)", static_cast<unsigned>(code));
            cs_debug_print(CS_DEBUG_SHOW_CMD, "\n%%Error: %s( ) Invalid %s : 0x%x\n", reporter, invalid,
                           static_cast<unsigned>(code));
        }
    };
    line(kLdwmAlgorithm, env.ldwm_algo, kTagLdwmAlgorithm, code_sign_ldwm_decode_algo_string, "LDWM algorithm");
    line(kLdwmSignatureType, env.ldwm_sig_type, kTagLdwmSignatureType, code_sign_ldwm_decode_sig_string, "LDWM signature type");
    line(kLdwmWParameter, env.ldwm_w_param, kTagLdwmW, code_sign_ldwm_decode_w_parm_string, "LDWM W parmeter");
    line(kLdwmMtsParameter, env.mts_param, kTagMtsParameter, code_sign_ldwm_decode_mts_algo_string, "MTS parmeter");
    line(kLdwmApathParameter, env.apath_param, kTagApathParameter, code_sign_ldwm_decode_mts_path_string, "APATH parmeter");
}

} // namespace

void show_ldwm_block(const platform_code_sign_info &info, const char *reporter) noexcept {
    cs::envelope::ScopedLdwmEnvelope scoped;
    // env refers into scoped, so scoped has to stay alive until the last line is printed.
    code_sign_ldwm_envelope &env = scoped.record;
    // The block shows whatever the parser could read, also after a failure.
    if (const cs_status status = cs_parse_signature_ldwm_envelope(info.envelope, envelope_length(info), &env);
        status != 0 && status != cs::status::kEnvMissingFields) {
        cs_debug_print(CS_DEBUG_ERRORS, "%%Error parsing LDWM signature envelope information: %s\n",
                       code_sign_decode_error_string(status));
    }
    std::printf("%s", label(kImageType));
    print_key_type(env, code_sign_get_key_string);
    // By now the image type line is already out. The function returns nothing, so the caller
    // cannot tell that the remaining lines, verifier included, were left out.
    if (env.signer_name == nullptr) {
        cs_debug_print(CS_DEBUG_SHOW_CMD, "\n%%Error: %s( ) Signer name cannot be null", reporter);
        return;
    }
    std::printf("\n    %s", label(kSignerInformation));
    {
        // The copy is released at the end of this inner block. organization_unit may return a
        // pointer into it, so that line has to be printed before the brace closes.
        const cs::HeapPtr<char> name(cs::strdup(env.signer_name));
        if (!name) {
            cs_debug_print(CS_DEBUG_SHOW_CMD, "\n%%Error: %s( ) Unable to allocate memory for signer name", reporter);
            return;
        }
        std::printf("\n        %s%s", label(kCommonName), kMaker);
        std::printf("\n        %s%s", label(kOrganizationUnit),
                    has_tag(env, CS_ENV_TAG_SIGNER_NAME) ? organization_unit(name.get()) : not_present);
        std::printf("\n        %s%s", label(kOrganizationName), kMaker);
        if (has_tag(env, CS_ENV_TAG_CA_NAME)) {
            std::printf("\n    %s", label(kCertificateSerial));
            // The CA name is shown as hex, two digits a byte: 0x0a 0x1b gives 0a1b. With the tag
            // set but a null pointer or zero length, the label stands alone.
            for (std::size_t i = 0; env.ca_name != nullptr && i < env.ca_name_len; ++i) {
                std::printf("%02x", env.ca_name[i]);
            }
        } else {
            std::printf("\n    %s%s", label(kCertificateSerial), not_present);
        }
    }
    // Hash and signature algorithm are fixed text here, not decoded from the envelope.
    std::printf("\n    %sSHA256", label(kHashAlgorithm));
    std::printf("\n    %sLDWM", label(kSignatureAlgorithm));
    std::printf("\n    %s", label(kKeyType));
    print_key_type(env, code_sign_get_keyname);
    print_parameters(env, reporter);
    std::printf("\n    %s", label(kVerifierInformation));
    std::printf("\n        %s%s", label(kVerifierName), verifier_name(info.verifier_entity));
    std::printf("\n        %s%s", label(kVerifierVersion),
                info.verifier_version != nullptr ? info.verifier_version : "Unknown");
}

} // namespace cs::report
