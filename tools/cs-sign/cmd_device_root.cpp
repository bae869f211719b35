// SPDX-License-Identifier: Apache-2.0
#include "commands.hpp"
#include "envelope_options.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "key_record.hpp"
#include "key_source.hpp"

#include "tools/common/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <sys/stat.h>

namespace cssign {

namespace {

namespace fs = std::filesystem;

// These codes go into the key_type of the records. kRollover also changes how a key is handled:
// load_key demands an exact size for it, and storage_of leaves its record unsigned.
constexpr uint8_t kProduction = 1, kSpecial = 2, kRollover = 3;
// Key records carry 256-byte key signatures made by the rollover key, and the verifier checks
// RSA signatures of keys up to 2048 bits.
constexpr unsigned kRolloverBits = 2048;
constexpr unsigned kMaxKeyBits = 2048;

struct StoredKey {
    RsaKey key;
    uint8_t type;
    std::string product;
};

StoredKey stored_key(RsaKey key, uint8_t type, const std::optional<std::string> &product = std::nullopt) {
    StoredKey k{std::move(key), type, {}};
    k.product = product.value_or(k.key.stem());
    const unsigned bits = k.key.bits();
    if (type == kRollover && bits != kRolloverBits)
        throw Failure("'" + k.key.origin() + "' is a " + std::to_string(bits) +
                      "-bit key: a rollover key signs key records with 256-byte signatures, so it must be a "
                      "2048-bit key");
    if (bits > kMaxKeyBits)
        throw Failure("'" + k.key.origin() + "' is a " + std::to_string(bits) + "-bit key: the verifier checks keys of up to " +
                      std::to_string(kMaxKeyBits) + " bits");
    return k;
}

// The records of `keys` end to end, each signed by `signer` (rollover records are not signed).
Bytes storage_of(std::span<const StoredKey> keys, const RsaKey *signer, uint8_t key_version) {
    Bytes storage;
    for (const auto &k : keys) {
        // Fields not set below, such as the record format and the alignment, keep the defaults of
        // KeyRecordParams.
        KeyRecordParams params;
        params.public_key = k.key.modulus();
        params.pub_exp = k.key.exponent();
        params.key_type = k.type;
        params.key_version = key_version;
        params.product_name.assign(k.product.begin(), k.product.end());
        // Decided per key, so a rollover key gets an unsigned record even if the caller passes a
        // signer. For other types a null signer is passed on as it is.
        params.signer = k.type == kRollover ? nullptr : signer;
        const Bytes record = build_key_record(params).bytes;
        storage.insert(storage.end(), record.begin(), record.end());
    }
    return storage;
}

std::string names_of(const std::vector<StoredKey> &keys) {
    std::string text;
    for (const auto &k : keys) text += (text.empty() ? "" : ", ") + k.product;
    return text;
}

// An open folder, closed when it goes out of scope.
class Folder {
public:
    Folder() = default;
    explicit Folder(int fd) : fd_(fd) {}
    Folder(Folder &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Folder &operator=(Folder &&other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Folder() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// The files of a device root, written inside DIR through the descriptors of its folders, never
// through a link: a link anywhere on the way is refused, by name, before anything is written.
// Each file is written beside its place and renamed there once all of them are complete, so
// that a failure while writing leaves DIR as it was (new folders removed again); a failure
// while renaming names the files already in place.
class RootWriter {
public:
    struct File {
        std::string folder; // relative to DIR: "platform" or "platform/keystore"
        std::string name;
        Bytes bytes;
    };

    // Signals that end the process wait from here until DIR is written or put back.
    RootWriter(std::string root, bool force) : root_(std::move(root)) {
        ignore_file_size_signal();
        // The folders above DIR are the caller's path, made as given when missing.
        if (const fs::path parent = fs::path(root_).parent_path(); !parent.empty()) {
            std::error_code ec;
            fs::create_directories(parent, ec);
            if (ec) throw Failure("cannot create '" + parent.string() + "': " + ec.message());
        }
        created_root_ = ::mkdir(root_.c_str(), 0777) == 0;
        if (!created_root_ && errno != EEXIST) fail_errno("create", root_, errno);
        root_fd_ = Folder(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (root_fd_.fd() < 0) refuse_or_fail(root_, errno);
        if (!force && !created_root_ && !is_empty(root_fd_.fd()))
            throw Failure("'" + root_ + "' is not empty: give a new folder, or --force to write over its files");
    }
    RootWriter(const RootWriter &) = delete;
    RootWriter &operator=(const RootWriter &) = delete;
    ~RootWriter() { undo(); }

    // Writes `files` and the folders they lie in, creates `empty_folders`, and removes the file
    // `remove` (a path relative to DIR) when it is there.
    void write(const std::vector<std::string> &empty_folders, std::vector<File> files, const std::string &remove) {
        // Everything already in DIR that is on the way is looked at first.
        for (const auto &f : empty_folders) check_path(f, true);
        for (const auto &f : files) check_path(f.folder + "/" + f.name, false);
        check_path(remove, false);

        for (const auto &f : empty_folders) open_folder(f);
        for (const auto &f : files) write_beside(f);
        if (const int sig = held_.arrived(); sig != 0) {
            undo();
            HeldSignals::end_of(sig, "interrupted by signal " + std::to_string(sig) + " (" + strsignal(sig) +
                                         "); '" + root_ + "' was left as it was");
        }
        std::string placed;
        for (auto &t : temps_) {
            if (::renameat(t.folder, t.temp.c_str(), t.folder, t.name.c_str()) != 0) {
                const int err = errno;
                throw Failure("cannot write '" + root_ + "/" + t.path + "': " + std::strerror(err) +
                              (placed.empty() ? "; no file was replaced" : "; already in place: " + placed) +
                              "; the others are as they were");
            }
            placed += (placed.empty() ? "" : ", ") + t.path;
            t.temp.clear();
        }
        temps_.clear();
        created_.clear();
        created_root_ = false;
        if (remove.empty()) return;
        const auto slash = remove.rfind('/');
        const Folder &folder = open_folder(remove.substr(0, slash));
        if (::unlinkat(folder.fd(), remove.substr(slash + 1).c_str(), 0) != 0 && errno != ENOENT)
            fail_errno("remove", root_ + "/" + remove, errno);
    }

private:
    struct Temp {
        int folder;
        std::string temp, name, path;
    };

    static bool is_empty(int fd) {
        const int copy = ::dup(fd);
        DIR *dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (dir == nullptr) {
            if (copy >= 0) ::close(copy);
            return false;
        }
        bool empty = true;
        while (const dirent *entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                empty = false;
                break;
            }
        }
        ::closedir(dir);
        return empty;
    }

    [[noreturn]] static void refuse_or_fail(const std::string &path, int err) {
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            throw Failure("'" + path + "' is a symbolic link: refused, nothing was written");
        if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            throw Failure("'" + path + "' is " + std::string(cstool::file_type_name(st.st_mode)) +
                          ", not a folder: nothing was written");
        fail_errno("open", path, err);
    }

    // Refuses a link at any step of `relative` that is in DIR; the last step must be a folder
    // (`folder`) or a regular file, where there is something.
    void check_path(const std::string &relative, bool folder) const {
        std::string at;
        size_t from = 0;
        while (from <= relative.size()) {
            const size_t slash = std::min(relative.find('/', from), relative.size());
            at += (at.empty() ? "" : "/") + relative.substr(from, slash - from);
            const bool last = slash == relative.size();
            struct stat st{};
            if (::fstatat(root_fd_.fd(), at.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return; // missing from here on
            const std::string shown = root_ + "/" + at;
            if (S_ISLNK(st.st_mode)) throw Failure("'" + shown + "' is a symbolic link: refused, nothing was written");
            if ((!last || folder) && !S_ISDIR(st.st_mode))
                throw Failure("'" + shown + "' is " + std::string(cstool::file_type_name(st.st_mode)) +
                              ", not a folder: nothing was written");
            if (last && !folder && !S_ISREG(st.st_mode))
                throw Failure("'" + shown + "' is " + std::string(cstool::file_type_name(st.st_mode)) +
                              ", not a regular file: nothing was written");
            from = slash + 1;
        }
    }

    // The folder at `relative` (made when missing), opened step by step from DIR without
    // following a link.
    const Folder &open_folder(const std::string &relative) {
        if (auto it = folders_.find(relative); it != folders_.end()) return it->second;
        const auto slash = relative.rfind('/');
        const Folder &parent = slash == std::string::npos ? root_fd_ : open_folder(relative.substr(0, slash));
        const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
        const std::string shown = root_ + "/" + relative;
        if (::mkdirat(parent.fd(), name.c_str(), 0777) == 0) {
            created_.push_back({parent.fd(), name});
        } else if (errno != EEXIST) {
            fail_errno("create", shown, errno);
        }
        Folder folder(::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.fd() < 0) {
            const int err = errno;
            struct stat st{};
            if (::fstatat(parent.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                throw Failure("'" + shown + "' is a symbolic link: refused, nothing was written");
            fail_errno("open", shown, err);
        }
        return folders_.emplace(relative, std::move(folder)).first->second;
    }

    // Writes f to a new file beside its place in its folder.
    void write_beside(const File &f) {
        const Folder &folder = open_folder(f.folder);
        const std::string path = f.folder + "/" + f.name;
        const std::string shown = root_ + "/" + path;
        Temp t{folder.fd(), {}, f.name, path};
        int fd = -1;
        for (unsigned attempt = 0; fd < 0; ++attempt) {
            t.temp = "." + f.name + "." + std::to_string(::getpid()) + "." + std::to_string(attempt);
            fd = ::openat(folder.fd(), t.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0 && (errno != EEXIST || attempt > 100)) fail_errno("create", shown, errno);
        }
        temps_.push_back(t);
        std::span<const uint8_t> rest(f.bytes);
        while (!rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int err = n < 0 ? errno : ENOSPC;
                ::close(fd);
                throw Failure("cannot write '" + shown + "': " + std::strerror(err) + "; " + undo_text());
            }
            rest = rest.subspan(static_cast<size_t>(n));
        }
        if (::close(fd) != 0) {
            const int err = errno;
            throw Failure("cannot write '" + shown + "': " + std::strerror(err) + "; " + undo_text());
        }
    }

    std::string undo_text() {
        const std::string left = undo();
        return left.empty() ? "'" + root_ + "' was left as it was" : "left in '" + root_ + "': " + left;
    }

    // Removes the new files not yet in place and the folders made for them; the text names what
    // could not be removed.
    std::string undo() {
        std::string left;
        for (const auto &t : temps_)
            if (!t.temp.empty() && ::unlinkat(t.folder, t.temp.c_str(), 0) != 0 && errno != ENOENT)
                left += (left.empty() ? "" : ", ") + t.temp;
        temps_.clear();
        // Innermost first, while the descriptors of their parents are open.
        for (auto it = created_.rbegin(); it != created_.rend(); ++it)
            if (::unlinkat(it->first, it->second.c_str(), AT_REMOVEDIR) != 0)
                left += (left.empty() ? "" : ", ") + it->second + "/";
        created_.clear();
        folders_.clear();
        if (created_root_ && ::rmdir(root_.c_str()) != 0) left += (left.empty() ? "" : ", ") + std::string(".");
        created_root_ = false;
        return left;
    }

    const HeldSignals held_;
    std::string root_;
    bool created_root_ = false;
    Folder root_fd_;
    std::map<std::string, Folder> folders_;
    std::vector<std::pair<int, std::string>> created_; // folders made, in order (parent descriptor, name)
    std::vector<Temp> temps_;
};

int run_device_root(const ParsedArgs &args) {
    if (args.positionals().size() != 1) throw UsageError("give one device root folder (DIR)");
    const fs::path root = args.positionals()[0];
    const uint8_t key_version = parse_key_version(args.get("key-version").value_or("A"));
    const uint64_t load_status = args.get_uint_or("image-load-status", 0, 0, 0x7FFFFFFF);
    if (args.get("product") && (args.all("production").size() + args.all("special").size() +
                                args.all("backup").size()) > 1)
        throw UsageError("--product names the record of a single key; with several keys each record is named "
                         "after its PEM file");

    const auto product = args.get("product");
    // The rollover key signs the records: a PEM file, a key in a token, or a signing helper's.
    const StoredKey rollover = stored_key(signing_key(args, "rollover", true), kRollover);
    std::vector<StoredKey> primary, backup;
    for (const auto &p : args.all("production")) primary.push_back(stored_key(RsaKey::load(p), kProduction, product));
    for (const auto &p : args.all("special")) primary.push_back(stored_key(RsaKey::load(p), kSpecial, product));
    if (primary.empty()) throw UsageError("give at least one --production or --special key");
    for (const auto &p : args.all("backup")) backup.push_back(stored_key(RsaKey::load(p), kProduction, product));
    std::optional<StoredKey> secondary;
    if (auto p = args.get("secondary-rollover")) secondary.emplace(stored_key(RsaKey::load(*p), kRollover));

    const Bytes primary_storage = storage_of(primary, &rollover.key, key_version);
    const Bytes backup_storage = backup.empty() ? primary_storage : storage_of(backup, &rollover.key, key_version);
    const auto text = [](const std::string &t) { return Bytes(t.begin(), t.end()); };
    std::vector<RootWriter::File> files = {
        {"platform/keystore", "0", primary_storage},
        {"platform/keystore", "1", storage_of(std::span(&rollover, 1), nullptr, key_version)},
        {"platform/keystore", "2", backup_storage},
    };
    if (secondary) files.push_back({"platform/keystore", "4", storage_of(std::span(&*secondary, 1), nullptr, key_version)});
    files.push_back({"platform", "image-load-status", text(std::to_string(load_status) + "\n")});
    files.push_back({"platform", "sec-rollover-supported", text(secondary ? "1\n" : "0\n")});
    RootWriter writer(root.string(), args.has("force"));
    writer.write({"platform/keystore", "bootflash", "tmp"}, std::move(files), secondary ? "" : "platform/keystore/4");

    std::cout << "wrote the device root " << root.string() << ":\n"
              << "  platform/keystore/0             primary: " << names_of(primary) << "\n"
              << "  platform/keystore/1             revocation: the rollover key " << rollover.product << "\n"
              << "  platform/keystore/2             backup: " << names_of(backup.empty() ? primary : backup) << "\n";
    if (secondary) std::cout << "  platform/keystore/4             secondary rollover: " << secondary->product << "\n";
    std::cout << "  platform/image-load-status      " << load_status
              << (load_status == 1 ? " (special-key images may be loaded)" : " (special-key images are refused)")
              << "\n"
              << "  platform/sec-rollover-supported " << (secondary ? 1 : 0) << "\n"
              << "  bootflash/, tmp/\n";
    return 0;
}

} // namespace

// The command as data: summary, usage, help text, options and examples. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command device_root_command() {
    return make_command(
        "build a device root from given keys",
        {"device-root",
         "DIR --rollover PEM (--production PEM | --special PEM)... [options]",
         "Builds a device root for the host platform: the primary key storage (the version-1\n"
         "records of the production and special keys, each signed by the rollover key), the\n"
         "revocation storage (the rollover key's own record), the backup storage, the image-load\n"
         "status, the secondary-rollover flag and an empty bootflash/. Records are named after\n"
         "their PEM files. Each key is a PEM file or a pkcs11: URI: the rollover key signs the\n"
         "records in its token; of the others only the public key is read (no PIN).",
         {
             {"rollover", "PEM", "the rollover key (2048-bit): its record is the revocation storage, and it "
                                 "signs every other record"},
             {"production", "PEM", "a production key for the primary storage", true},
             {"special", "PEM", "a special key for the primary storage", true},
             {"backup", "PEM", "a production key for the backup storage (default: the same records as the "
                               "primary storage)", true},
             {"secondary-rollover", "PEM", "a secondary rollover key (storage 4); also sets the "
                                           "secondary-rollover flag"},
             {"image-load-status", "N", "the image-load status: 1 lets special-key images load (default 0)"},
             {"key-version", "C", "key version letter of every record (default A)"},
             {"product", "NAME", "product name of the record when there is one key besides the rollover key "
                                 "(default: the PEM file name)"},
             {"force", "", "write over the files of an existing device root"},
         },
         "DIR",
         "the device root folder to make (new or empty)"},
        run_device_root,
        {
            "cs-sign device-root dev-device --rollover keys/dev/dev-rollover.pem --production keys/dev/dev-production-1.pem --special keys/dev/dev-special.pem --image-load-status 1",
        });
}

} // namespace cssign
