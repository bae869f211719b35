// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Every debug class of the wrappers on for the test's lifetime.
class FileIo : public ::testing::Test {
protected:
    void SetUp() override { cs_enable_debug_flag(CS_DEBUG_VERBOSE | CS_DEBUG_ERRORS, 1); }
    // Clears all six low flag bits, not just the two that SetUp turns on, so a flag set inside a
    // test does not carry over into the next.
    void TearDown() override { cs_enable_debug_flag(0x3F, 0); }

    // A file of size bytes (0, 1, 2, ...) under the temporary folder.
    std::string make_file(const std::string &name, std::size_t size) const {
        // Each byte holds its own offset modulo 256. For files of up to 256 bytes, a byte read
        // back therefore tells where in the file it came from.
        std::vector<uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
        const std::string path = dir_.file(name);
        cstest::write_file(path, bytes);
        return path;
    }

    cstest::TempDir dir_;
};

// Closes a descriptor opened by the test itself.
struct Fd {
    int fd;
    // A failed open leaves -1 here, which is skipped. A copy of an Fd would close the same number
    // twice, so each one stays a local in the test that opened it.
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

TEST_F(FileIo, OpenReportsTheDescriptorOrTheSystemError) {
    const std::string present = make_file("present.bin", 4);
    const std::string missing = dir_.path() + "/missing.bin";

    cstest::StdoutCapture cap;
    const Fd opened{cs_open(present.c_str(), O_RDONLY, 0)};
    const std::string open_out = cap.take();
    ASSERT_GE(opened.fd, 0);
    EXPECT_EQ("\nOpening file " + present + " with flags 0x0\ncs_open: Opened file " + present +
                  " with fd=" + std::to_string(opened.fd),
              open_out);

    cstest::StdoutCapture cap2;
    // Cleared first, so that the ENOENT checked below can only come from this call.
    errno = 0;
    const int failed = cs_open(missing.c_str(), O_RDONLY, 0);
    // Saved at once, since taking the captured output may make system calls that change errno.
    const int saved_errno = errno;
    const std::string missing_out = cap2.take();
    EXPECT_LT(failed, 0);
    EXPECT_EQ(ENOENT, saved_errno) << "errno is left as open set it";
    EXPECT_EQ("\nOpening file " + missing + " with flags 0x0\ncs_open: Error opening file " + missing + "(" +
                  std::strerror(ENOENT) + ")",
              missing_out);
}

TEST_F(FileIo, OpenPassesFlagsAndModeUnchanged) {
    const std::string created = dir_.path() + "/created.txt";
    // With a usual mask of 022 the new file would get mode 0644 and hide what the wrapper passed
    // on. The old mask is put back before the first assertion, because a failing ASSERT leaves the
    // test early and the mask belongs to the whole process.
    const mode_t old_mask = ::umask(0);
    cstest::StdoutCapture cap;
    const Fd fd{cs_open(created.c_str(), 0x41, 0x1B6)}; // write-only, create; mode 0666
    const std::string out = cap.take();
    ::umask(old_mask);
    ASSERT_GE(fd.fd, 0);
    // Position 0 means the output starts with this text; the line about the opened descriptor may
    // follow.
    EXPECT_EQ(0, out.find("\nOpening file " + created + " with flags 0x41\n"));
    struct stat st {};
    ASSERT_EQ(0, ::stat(created.c_str(), &st));
    EXPECT_EQ(0666u, st.st_mode & 0777u);
    EXPECT_EQ(O_WRONLY, ::fcntl(fd.fd, F_GETFL) & O_ACCMODE);
}

TEST_F(FileIo, CloseForwardsTheResultSilently) {
    const Fd fd{::open(make_file("close.bin", 1).c_str(), O_RDONLY)};
    ASSERT_GE(fd.fd, 0);
    // The wrapper closes a duplicate, so fd still owns a valid descriptor for its destructor. The
    // second close must fail because that number is no longer open. Opening anything between the
    // two closes could reuse the number and make the second one succeed.
    const int dup_fd = ::dup(fd.fd);
    cstest::StdoutCapture cap;
    EXPECT_EQ(0, cs_close(dup_fd));
    EXPECT_EQ(-1, cs_close(dup_fd));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ("", cap.take());
}

TEST_F(FileIo, SizeOfFilesDirectoriesAndBadDescriptors) {
    // Rows of this table only: case tables elsewhere share their form, not their columns.
    struct Case {
        const char *what;
        int fd;
        int64_t size;
        std::string output;
    };
    const Fd empty{::open(make_file("empty.bin", 0).c_str(), O_RDONLY)};
    const Fd full{::open(make_file("full.bin", 140).c_str(), O_RDONLY)};
    // fstat succeeds on a directory too, so the -1 expected for this row has to come from a check
    // of the file type. Only the message tells it from the -1 of a bad descriptor.
    const Fd folder{::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY)};
    ASSERT_GE(empty.fd, 0);
    ASSERT_GE(full.fd, 0);
    ASSERT_GE(folder.fd, 0);
    const Case cases[] = {
        {"empty file", empty.fd, 0, "\ncs_fd_get_size:fstat succeeded"},
        {"140-byte file", full.fd, 140, "\ncs_fd_get_size:fstat succeeded"},
        {"directory", folder.fd, -1, "\nError: Trying to find size of a directory"},
        {"bad descriptor", -1, -1,
         std::string("\ncs_fd_get_size:fstat failed with error(") + std::strerror(EBADF) + ")"},
    };
    for (const Case &c : cases) {
        cstest::StdoutCapture cap;
        EXPECT_EQ(c.size, cs_fd_get_size(c.fd)) << c.what;
        EXPECT_EQ(c.output, cap.take()) << c.what;
    }
}

// Both readers: one read call, and the short-read message whenever the result differs from
// the request.
TEST_F(FileIo, ReadsReportShortReadsEndOfFileAndErrors) {
    using Reader = int (*)(int, void *, uint32_t);
    struct ReaderCase {
        const char *name;
        Reader read;
    };
    // The lambdas give both readers one signature, as cs_read_until takes a signed count.
    const ReaderCase readers[] = {
        {"cs_read", [](int fd, void *buf, uint32_t len) { return cs_read(fd, buf, len); }},
        {"cs_read_until", [](int fd, void *buf, uint32_t len) { return cs_read_until(fd, buf, static_cast<int32_t>(len)); }},
    };
    // Requests of 100 bytes against 140 give 100, then 40, then 0.
    const std::string path = make_file("data.bin", 140);
    for (const ReaderCase &r : readers) {
        // Opened anew for each reader, so that both start at offset 0.
        const Fd fd{::open(path.c_str(), O_RDONLY)};
        ASSERT_GE(fd.fd, 0);
        const std::string prefix = std::string("\n") + r.name + ": Error reading ";
        uint8_t buf[200];
        // The file's bytes run from 0 to 139, so 0xEE (238) never occurs in them and marks places
        // that no read has written.
        std::memset(buf, 0xEE, sizeof buf);

        cstest::StdoutCapture whole;
        EXPECT_EQ(100, r.read(fd.fd, buf, 100)) << r.name;
        EXPECT_EQ("", whole.take()) << r.name;
        EXPECT_EQ(99, buf[99]);
        EXPECT_EQ(0xEE, buf[100]) << "one read of the requested count";

        cstest::StdoutCapture tail;
        EXPECT_EQ(40, r.read(fd.fd, buf, 100)) << r.name;
        EXPECT_EQ(prefix + "100 bytes, actually read 40", tail.take());
        // The second read starts at offset 100, so the 40 bytes hold 100 to 139.
        EXPECT_EQ(100, buf[0]);
        EXPECT_EQ(139, buf[39]);

        cstest::StdoutCapture at_end;
        EXPECT_EQ(0, r.read(fd.fd, buf, 100)) << r.name;
        EXPECT_EQ(prefix + "100 bytes, actually read 0", at_end.take());

        cstest::StdoutCapture nothing;
        EXPECT_EQ(0, r.read(fd.fd, buf, 0)) << r.name;
        EXPECT_EQ("", nothing.take()) << "a read of 0 bytes that gets 0 is not short";

        cstest::StdoutCapture bad;
        errno = 0;
        EXPECT_EQ(-1, r.read(-1, buf, 16)) << r.name;
        EXPECT_EQ(EBADF, errno) << r.name;
        EXPECT_EQ(prefix + "16 bytes, actually read -1", bad.take());
    }
}

TEST_F(FileIo, ReadUntilRefusesANegativeCount) {
    const Fd fd{::open(make_file("neg.bin", 64).c_str(), O_RDONLY)};
    ASSERT_GE(fd.fd, 0);
    // Smaller than the 64-byte file: a count of -1 taken as a huge unsigned length would write
    // past its end.
    uint8_t buf[8] = {};
    cstest::StdoutCapture cap;
    errno = 0;
    EXPECT_EQ(-1, cs_read_until(fd.fd, buf, -1));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ("\ncs_read_until: Error reading -1 bytes, actually read -1", cap.take());
    // Seeking by 0 from the current position reports the offset without moving it.
    EXPECT_EQ(0, ::lseek(fd.fd, 0, SEEK_CUR)) << "nothing was read";
}

TEST_F(FileIo, SeekReturnsTheOffsetOrReportsTheFailure) {
    // Rows of this table only: case tables elsewhere share their form, not their columns.
    struct Case {
        int32_t offset;
        uint32_t whence;
        int result;
        const char *output;
    };
    // The rows share one descriptor and depend on their order: the second steps back 10 from the
    // 100 set by the first and gets 90. The failing rows would land at -10 and at 140 - 200 = -60,
    // or use an unknown whence.
    const Case cases[] = {
        {100, SEEK_SET, 100, ""},
        {-10, SEEK_CUR, 90, ""},
        {0, SEEK_END, 140, ""},
        {-10, SEEK_SET, -1, "\ncs_lseek: Error while performing lseek"},
        {-200, SEEK_END, -1, "\ncs_lseek: Error while performing lseek"},
        {0, 77, -1, "\ncs_lseek: Error while performing lseek"},
    };
    const Fd fd{::open(make_file("seek.bin", 140).c_str(), O_RDONLY)};
    ASSERT_GE(fd.fd, 0);
    for (const Case &c : cases) {
        cstest::StdoutCapture cap;
        errno = 0;
        EXPECT_EQ(c.result, cs_lseek(fd.fd, c.offset, c.whence)) << c.offset << "/" << c.whence;
        // errno is checked for failures only, as a successful call need not set it.
        if (c.result < 0) {
            EXPECT_EQ(EINVAL, errno);
        }
        EXPECT_EQ(c.output, cap.take()) << c.offset << "/" << c.whence;
    }
}

TEST_F(FileIo, MessagesFollowTheirClasses) {
    const std::string present = make_file("classes.bin", 4);
    const std::string missing = dir_.path() + "/none.bin";
    // The successful open below must now print nothing, while the fstat failure still does.
    cs_enable_debug_flag(CS_DEBUG_VERBOSE, 0); // errors only
    {
        cstest::StdoutCapture cap;
        const Fd fd{cs_open(present.c_str(), O_RDONLY, 0)};
        EXPECT_EQ(-1, cs_fd_get_size(-1));
        EXPECT_EQ(std::string("\ncs_fd_get_size:fstat failed with error(") + std::strerror(EBADF) + ")", cap.take());
    }
    cs_enable_debug_flag(CS_DEBUG_VERBOSE | CS_DEBUG_ERRORS, 0);
    cstest::StdoutCapture cap;
    EXPECT_LT(cs_open(missing.c_str(), O_RDONLY, 0), 0);
    EXPECT_EQ(-1, cs_lseek(-1, 0, SEEK_SET));
    EXPECT_EQ("", cap.take());
}

TEST(Hooks, DefaultsDoNothing) {
    cstest::StdoutCapture cap;
    // An arbitrary marker, set after the capture has started so that only the hooks could change
    // it before the check.
    errno = 1234;
    cs_process_suspend();
    cs_fd_set_verbose(0, 1);
    cs_fd_set_verbose(-1, 0);
    EXPECT_EQ(1234, errno);
    EXPECT_EQ("", cap.take());
}

} // namespace
