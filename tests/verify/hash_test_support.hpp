// SPDX-License-Identifier: Apache-2.0
// Fixtures for the image hashing tests: random objects, OpenSSL digests over kept byte ranges,
// buffer lists with every entry in its own heap block, and files holding an object.
#pragma once

#include <codesign/codesign.h>

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/test_support.hpp"
#include "support/random_bytes.hpp"

namespace hashtest {

using Digest = std::array<uint8_t, 64>;
using Md5 = std::array<uint8_t, 16>;
// [begin, end) of the object.
using Range = std::pair<std::size_t, std::size_t>;

using cstest::random_bytes;

// OpenSSL's digest of the given ranges of data, fed in order, with prefix fed first.
inline std::vector<uint8_t> openssl_digest(const EVP_MD *md, const std::vector<uint8_t> &data,
                                           const std::vector<Range> &ranges,
                                           const std::vector<uint8_t> &prefix = {}) {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, prefix.data(), prefix.size());
    for (const auto &[begin, end] : ranges) EVP_DigestUpdate(ctx, data.data() + begin, end - begin);
    std::vector<uint8_t> out(EVP_MD_size(md));
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    EVP_MD_CTX_free(ctx);
    return out;
}

inline std::vector<uint8_t> sha512_of(const std::vector<uint8_t> &data, const std::vector<Range> &ranges,
                                      const std::vector<uint8_t> &prefix = {}) {
    return openssl_digest(EVP_sha512(), data, ranges, prefix);
}

template <std::size_t N> std::vector<uint8_t> as_vector(const std::array<uint8_t, N> &a) {
    return {a.begin(), a.end()};
}

// An image split into list entries of the given lengths (the last entry takes what is left);
// each entry lives in its own heap block and the list array holds exactly the entries, so a
// read past any of them is caught by the address sanitizer.
class SplitImage {
public:
    SplitImage(const std::vector<uint8_t> &image, const std::vector<std::size_t> &lengths) {
        std::size_t at = 0;
        for (std::size_t n : lengths) {
            pieces_.emplace_back(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + n));
            at += n;
        }
        pieces_.emplace_back(image.begin() + static_cast<long>(at), image.end());
        list_.resize(pieces_.size());
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            list_[i].data = pieces_[i].empty() ? nullptr : pieces_[i].data();
            list_[i].length = static_cast<int32_t>(pieces_[i].size());
        }
    }
    [[nodiscard]] const code_sign_buflist *list() const { return list_.data(); }

private:
    std::vector<std::vector<uint8_t>> pieces_;
    std::vector<code_sign_buflist> list_;
};

// A file holding bytes, open read-only for as long as the object lives.
class OpenFile {
public:
    explicit OpenFile(const std::vector<uint8_t> &bytes, int flags = O_RDONLY) : path_(dir_.file("object.bin")) {
        cstest::write_file(path_, bytes);
        fd_ = ::open(path_.c_str(), flags);
    }
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] const std::string &path() const { return path_; }

private:
    cstest::TempDir dir_;
    std::string path_;
    int fd_ = -1;
};

using cstest::DebugClasses;

// Fills the digest buffers with a sentinel so that tests see whether a call wrote them.
inline Digest sentinel_digest() {
    Digest d;
    d.fill(0xA5);
    return d;
}

} // namespace hashtest
