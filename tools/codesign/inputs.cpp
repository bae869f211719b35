#include "inputs.hpp"

#include "options.hpp"

#include <codesign/verify.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cstool {
namespace {

std::string system_error(const std::string &what, const std::string &path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Closes a descriptor with the scope.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

std::vector<std::uint8_t> read_file(const std::string &path) {
    const Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw ToolError(system_error("cannot open", path));
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    while (true) {
        const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ToolError(system_error("cannot read", path));
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

MappedFile::MappedFile(const std::string &path) {
    const Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw ToolError(system_error("cannot open", path));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) throw ToolError(system_error("cannot query", path));
    if (!S_ISREG(st.st_mode)) throw ToolError("not a regular file: " + path);
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ == 0) return;
    void *p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (p == MAP_FAILED) throw ToolError(system_error("cannot map", path));
    data_ = static_cast<const std::uint8_t *>(p);
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t *>(data_), size_);
}

std::optional<Digest> library_digest(std::span<const std::uint8_t> object, EnvelopePosition position,
                                     std::uint32_t operation_type) {
    if (object.empty() || object.size() >= 2147483647u) return std::nullopt;
    Digest digest{};
    // Only the bits that shape the hashing or the keys; a boot scenario could stop before hashing.
    const std::uint32_t hashing = operation_type & (CS_OP_ZERO_HEADER | CS_OP_SOFTWARE_KEYS);
    static_cast<void>(cs_verify_digital_signature_buffer_returning_hash(
        object.data(), static_cast<std::int32_t>(object.size()), position.offset, position.size, 0, hashing,
        digest.data(), static_cast<std::int32_t>(digest.size())));
    // The digest is written once, when hashing is done; an untouched buffer means no hashing.
    if (std::all_of(digest.begin(), digest.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    return digest;
}

} // namespace cstool
