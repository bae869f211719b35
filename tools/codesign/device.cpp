// SPDX-License-Identifier: Apache-2.0
#include "device.hpp"

#include "library_output.hpp"

#include "tools/common/files.hpp"

#include <codesign/commands.h>
#include <codesign/host.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace cstool {
namespace {

// Checks the device root on disk: which key storages are regular files there, and whether a
// verification rewrote its result file; it also resolves device file names without letting the
// library print. The storage table drives both the check and the messages, and its order matters
// because missing_storages() skips the first entry when built-in keys are used. A ResultFileWatch
// must be constructed before the verification and asked after it, since it compares two states of
// the file.
struct StorageName {
    const char *path;
    const char *what;
};

// A table of the storages the tool names in its messages: data, alike in form to any other
// table of names and texts.
constexpr StorageName kStorages[] = {
    {"platform/keystore/0", "the primary key storage"},
    {"platform/keystore/1", "the revocation key storage (the rollover key)"},
    {"platform/keystore/2", "the backup key storage"},
};

const char *storage_what(const std::string &path) {
    for (const StorageName &s : kStorages) {
        if (path == s.path) return s.what;
    }
    return "a key storage";
}

} // namespace

std::string device_root_path() {
    // "/dev/root//" becomes "/dev/root", while a lone "/" stays as it is.
    std::string root = cs_host_device_root();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::optional<std::string> quiet_linux_path(const std::string &name) {
    // Must be alive during the conversion below; its destructor puts standard output back.
    LibraryOutput quiet(LibraryOutput::Mode::discard);
    const std::unique_ptr<char, decltype(&std::free)> path(convert_filename_from_quor_to_linux(name.c_str()), &std::free);
    if (!path) return std::nullopt;
    return std::string(path.get());
}

std::vector<std::string> missing_storages(bool software_keys) {
    const std::string root = device_root_path();
    std::vector<std::string> missing;
    for (std::size_t i = software_keys ? 1 : 0; i < std::size(kStorages); ++i) {
        // Only a regular file counts as present, so a directory of that name is reported missing.
        if (path_kind(root + "/" + kStorages[i].path) != PathKind::regular) missing.emplace_back(kStorages[i].path);
    }
    return missing;
}

void report_missing_storages(unsigned status, bool software_keys, JsonObject &json, const char *reader) {
    if (status != 0) report_missing_storages(missing_storages(software_keys), json, reader);
}

void report_missing_storages(const std::vector<std::string> &missing, JsonObject &json, const char *reader) {
    if (missing.empty()) return;
    const std::string root = device_root_path();
    JsonArray files;
    // Keeps text already printed ahead of the messages on standard error.
    std::fflush(stdout);
    for (const std::string &path : missing) {
        std::fprintf(stderr, "codesign: the device root %s has no %s (%s), which %s reads\n", root.c_str(),
                     path.c_str(), storage_what(path), reader);
        files.add(json_string(path));
    }
    json.add("missing_files", files.value());
}

ResultFileWatch::ResultFileWatch() : path_(device_root_path() + "/bootflash/cs_verify_rc.txt") {
    struct stat st {};
    // If this fails, existed_ stays false and a file found later counts as new.
    if (::stat(path_.c_str(), &st) == 0) {
        existed_ = true;
        modified_ = st.st_mtim;
        inode_ = st.st_ino;
    }
}

bool ResultFileWatch::written(unsigned status) const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // A file replaced within the same timestamp still shows by its new inode.
    if (existed_ && st.st_ino == inode_ && st.st_mtim.tv_sec == modified_.tv_sec &&
        st.st_mtim.tv_nsec == modified_.tv_nsec) {
        return false; // untouched since before the verification
    }
    try {
        const auto bytes = read_regular_file(path_, 64, "a result file");
        // The match is exact: for status 15 the file must hold "15", with no newline.
        return std::string(bytes.begin(), bytes.end()) == std::to_string(status);
    } catch (const FileError &) {
        return false;
    }
}

} // namespace cstool
