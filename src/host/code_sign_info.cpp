// SPDX-License-Identifier: Apache-2.0
// The code-sign information of the entities of the running software, read from
// platform/entity/E/ (local system) and platform/module/M-S/entity/E/ (another module).
#include <codesign/platform.h>

#include "host/device_files.hpp"

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kEntities = 8;
constexpr uint16_t kNoVerifier = 0xFFFF;

// One record with the bytes it points at.
struct Entry {
    platform_code_sign_info info{};
    std::vector<uint8_t> envelope;
    std::optional<std::string> verifier_version;
};

// A record lives until the next call for the same entity number of the same kind (local or
// module); the slot then releases it. What is left at exit is released with the slots.
std::array<std::optional<Entry>, kEntities> g_local;
std::array<std::optional<Entry>, kEntities> g_module;

std::optional<std::string> read_text(const std::string &path) {
    auto bytes = cs::host::read_file(path);
    if (!bytes) {
        return std::nullopt;
    }
    std::string text(bytes->begin(), bytes->end());
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

const platform_code_sign_info *load(std::optional<Entry> &slot, const std::string &folder) {
    slot.reset();
    if (!cs::host::is_directory(folder)) {
        return nullptr;
    }
    Entry &entry = slot.emplace();
    if (auto envelope = cs::host::read_file(folder + "/envelope"); envelope && envelope->size() <= UINT32_MAX) {
        entry.envelope = std::move(*envelope);
    }
    entry.verifier_version = read_text(folder + "/verifier-version");
    const auto verifier = cs::host::read_decimal(folder + "/verifier-entity");
    entry.info.verifier_entity =
        verifier && *verifier >= 0 && *verifier < kNoVerifier ? static_cast<uint16_t>(*verifier) : kNoVerifier;
    entry.info.verifier_version = entry.verifier_version ? entry.verifier_version->c_str() : nullptr;
    entry.info.envelope = entry.envelope.empty() ? nullptr : entry.envelope.data();
    entry.info.envelope_len = static_cast<uint32_t>(entry.envelope.size());
    return &entry.info;
}

bool is_entity(int entity) noexcept { return entity >= 0 && entity < kEntities; }

} // namespace

extern "C" {

// The record belongs to the host platform (valid until the next call for this entity).
const platform_code_sign_info *platform_get_code_sign_info(int entity) {
    if (!is_entity(entity)) {
        return nullptr;
    }
    return load(g_local[entity], cs::host::under_root("platform/entity/" + std::to_string(entity)));
}

const platform_code_sign_info *platform_get_code_sign_info_from_module(int entity, int module, int submodule) {
    if (!is_entity(entity)) {
        return nullptr;
    }
    char name[48];
    std::snprintf(name, sizeof name, "platform/module/%d-%d/entity/%d", module, submodule, entity);
    return load(g_module[entity], cs::host::under_root(name));
}

} // extern "C"
