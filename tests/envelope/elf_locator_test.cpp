// SPDX-License-Identifier: Apache-2.0
// Finding the signature note in 32-bit ELF files written byte by byte and in 64-bit programs
// compiled at test time or built in memory, in both byte orders, and the ELF header and file
// data readers beside it.
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/alloc.hpp"
#include "elf_fixtures.hpp"
#include "support/test_support.hpp"
#include "tlv_fixtures.hpp"
#include "common/status_codes.hpp"

namespace {

using namespace envtest;

// Owns a read-only descriptor for one scope. A failed open is kept as a negative value, which the
// caller must check through get().
class Fd {
public:
    explicit Fd(const std::string &path) : fd_(::open(path.c_str(), O_RDONLY)) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // in between.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Collects what one call to the locator returns. The offset and length start at -1, a value no
// successful search gives, so a test can tell that nothing was reported. The record owns buffers
// after a successful parse, which is why copying is disabled: two destructors would release them
// twice.
struct Located {
    cs_status status = 0;
    code_sign_envelope_ env{};
    int32_t offset = -1;
    int32_t length = -1;
    // Declaring the copy constructor removes the implicit default constructor, so it is asked for
    // here.
    Located() = default;
    Located(const Located &) = delete;
    // Runs after failed calls too, so the record must be either still zeroed or already reset by
    // then.
    ~Located() { cs_cleanup_signature_envelope(&env); }
};

constexpr std::endian kLittle = std::endian::little;
constexpr std::endian kBig = std::endian::big;

// Declared at the top of a test, it switches the debug classes in mask 0x3F off however the test
// ends, including an early return from an ASSERT. The flags are not tied to a file or record, so
// output left on would carry over into later tests.
struct FlagsOff {
    ~FlagsOff() { cs_enable_debug_flag(0x3F, 0); }
};

// Each test gets a fresh fixture object and with it a directory of its own. Tests turn bytes into
// a file with write(), then run the locator through locate, locate_path or, when the printed text
// matters, locate_shown.
class ElfLocatorTest : public ::testing::Test {
protected:
    // The default name is shared, so a second call replaces the first file. A test that needs two
    // files at once must name one of them.
    std::string write(const Bytes &bytes, const std::string &name = "file.elf") const {
        const std::string path = dir_.file(name);
        cstest::write_file(path, bytes);
        return path;
    }
    // Results travel through out because ASSERT macros need a function returning void. A failed
    // ASSERT leaves this helper but not the calling test. The descriptor is closed before the
    // caller looks at the results, so they must not depend on it.
    void locate_path(const std::string &path, Located &out, int trace = 0) const {
        Fd fd(path);
        ASSERT_GE(fd.get(), 0) << path;
        out.status = code_sign_get_elf_envelope(fd.get(), &out.env, &out.offset, &out.length, trace);
    }
    void locate(const Bytes &bytes, Located &out, int trace = 0) const { locate_path(write(bytes), out, trace); }

    struct Shown {
        std::string out; // what the library printed
        int fd;          // the descriptor its lines name
    };
    // Locates with the debug classes `flags` on for the call only, and keeps what it printed.
    Shown locate_shown(const std::string &path, int flags, Located &out, int trace) const {
        // This function returns a value, so it cannot use ASSERT; a file that failed to open shows
        // up as an unexpected status or text instead.
        Fd fd(path);
        cs_enable_debug_flag(flags, 1);
        cstest::StdoutCapture cap;
        out.status = code_sign_get_elf_envelope(fd.get(), &out.env, &out.offset, &out.length, trace);
        // The descriptor number is stored as a plain value for comparison with the trace. It is
        // closed on return and must not be used for reading.
        Shown shown{cap.take(), fd.get()};
        cs_enable_debug_flag(flags, 0);
        return shown;
    }

    cstest::TempDir dir_;
};

TEST_F(ElfLocatorTest, FindsTheSignatureNoteOfA32BitFile) {
    const Bytes envelope = signature_envelope('C', 0x11);
    // The text starts at 52, right after the header, and is padded to 68, where the note begins.
    // The envelope follows the note's 28 bytes, at 96.
    const ElfFile f = elf32({{kSectionProgBits, text("code and data")}, {kSectionNote, note(kSignatureNoteType, envelope)}});
    Located r;
    locate(f.bytes, r);
    ASSERT_EQ(cs::status::kOk, r.status);
    // The reported offset is that of the descriptor, not of the note: 12 bytes of note header and
    // 16 of name come first.
    EXPECT_EQ(static_cast<int32_t>(f.offsets[1] + 28), r.offset);
    EXPECT_EQ(static_cast<int32_t>(envelope.size()), r.length);
    // Offset and length together must cut exactly the envelope out of the file.
    EXPECT_EQ(Bytes(f.bytes.begin() + r.offset, f.bytes.begin() + r.offset + r.length), envelope);
    EXPECT_EQ('C', r.env.key_version);
    EXPECT_EQ(256, r.env.signature_length);
    ASSERT_NE(nullptr, r.env.signature);
    // Index 255 is the last of the 256 signature bytes, so a copy that stops short is noticed.
    EXPECT_EQ(0x11, r.env.signature[255]);
    EXPECT_STREQ("CN=Fixture;OU=Build;O=Maker", r.env.signer_name);
}

// Each class in each byte order, with a note of another type before the signature note: the
// headers, section headers and note headers are read in the order the file names.
TEST_F(ElfLocatorTest, ReadsEachClassInItsOwnByteOrder) {
    struct Case {
        const char *name;
        unsigned elf_class;
        std::endian order;
    };
    for (const Case &c : {Case{"32-bit little-endian", 32, kLittle}, Case{"32-bit big-endian", 32, kBig},
                          Case{"64-bit little-endian", 64, kLittle}, Case{"64-bit big-endian", 64, kBig}}) {
        const Bytes envelope = signature_envelope('Q', 0x5A);
        // The descriptor size differs from its byte-swapped self, so a header read in the wrong
        // order cannot pass for the right one.
        const std::vector<Section> sections = {{kSectionProgBits, text("code")},
                                               {kSectionNote, note(1, text("other"), "TALVO SYSTEMS", -1, c.order)},
                                               {kSectionNote, note(kSignatureNoteType, envelope, "TALVO SYSTEMS", -1, c.order)}};
        const ElfFile f = c.elf_class == 32 ? elf32(sections, c.order)
                                            : append_sections_elf64(cstest::tiny_elf(64, c.order), sections);
        // Checks the fixture itself first: were the file not in the order the case names, the
        // results below would prove nothing about that order.
        ASSERT_EQ(c.order, cstest::elf_order(f.bytes)) << c.name;
        Located r;
        locate(f.bytes, r);
        ASSERT_EQ(cs::status::kOk, r.status) << c.name;
        // Index 2 is the signature note; the note of type 1 at index 1 has the same name and must
        // be passed over.
        EXPECT_EQ(static_cast<int32_t>(f.offsets[2] + 28), r.offset) << c.name;
        EXPECT_EQ(static_cast<int32_t>(envelope.size()), r.length) << c.name;
        EXPECT_EQ('Q', r.env.key_version) << c.name;

        // The same bytes labelled with the other order are not a signed file.
        Bytes relabelled = f.bytes;
        // Byte 5 of an ELF file names the byte order, 1 for little-endian and 2 for big-endian.
        // The remaining bytes stay as they were, so the fields now read byte-swapped. Which status
        // results is left open; it just must not be success.
        relabelled[5] = c.order == kBig ? 1 : 2;
        Located wrong;
        locate(relabelled, wrong);
        EXPECT_NE(cs::status::kOk, wrong.status) << c.name;
    }
}

// A 32-bit offset is unsigned: one at or above 2 GiB lies beyond any file of this size, and is
// neither taken as "where the file is" nor allowed to size an allocation. The file is 320 bytes:
// header, one note section, its section table, and after the table a note header whose
// descriptor claims 2 GiB and more.
TEST_F(ElfLocatorTest, OffsetsFromTwoGiBUpAreBeyondTheFile) {
    const ElfFile base = elf32({{kSectionNote, note(kSignatureNoteType, text("none"))}});
    // The table starts with the 40-byte null section header, so the note's header is the second
    // entry.
    const uint32_t note_shdr = base.shoff + 40;
    // Read as signed numbers these are negative. 0xFFFFFFE4 is -28, and adding the 28 bytes before
    // a descriptor in 32 bits wraps round to 0, the start of the file.
    for (const uint32_t offset : {0x80000000u, 0x80000010u, 0xFFFFFFE4u, 0xFFFFFFFFu}) {
        Bytes b(base.bytes.begin(), base.bytes.begin() + static_cast<long>(base.shoff + 80));
        const Bytes lure = note(kSignatureNoteType, {}, "TALVO SYSTEMS", 0x80000000 + 200);
        // The extra note header sits directly behind the section table, where the file position is
        // once the table has been read. A reader that took a negative offset to mean the current
        // position would find this note and try to allocate the size it claims.
        b.insert(b.end(), lure.begin(), lure.end());
        ASSERT_LE(b.size(), 320u);
        b.resize(320, 0);
        // Byte 16 of a 32-bit section header is sh_offset, so only the place of the note changes,
        // not its type or size.
        put_field<uint32_t>(b, note_shdr + 16, offset, kLittle);
        Located r;
        // The 1000th allocation is far beyond what this call makes, so none fails and the hook
        // serves purely as a counter.
        cs::test::fail_allocation(1000);
        locate(b, r);
        // The count is read before the hook is switched off.
        const unsigned allocations = cs::test::allocations();
        cs::test::fail_allocation(0);
        EXPECT_EQ(cs::status::kSignatureNotPresent, r.status) << std::hex << offset;
        EXPECT_EQ(1u, allocations) << std::hex << offset << ": only the section table";
        EXPECT_EQ(-1, r.offset) << "nothing reported";
    }
}

// Offsets near 2^31 and 2^32 in files that really are that large (sparse): only the limits of
// the offsets themselves can refuse them. A note is reachable while its descriptor starts at
// 2^31 - 1 at most, so that the envelope offset reported stays positive; a 64-bit offset at 2^32
// and above is refused, never cut to its low 32 bits.
TEST_F(ElfLocatorTest, OffsetsAtTheLimitsInLargeFiles) {
    if (sizeof(off_t) < 8) GTEST_SKIP() << "this build has no large-file offsets";
    struct Piece {
        uint64_t at;
        Bytes bytes;
    };
    const auto sparse = [&](const Bytes &start, const std::vector<Piece> &pieces) {
        const std::string path = dir_.file("large.elf");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(static_cast<ssize_t>(start.size()), ::pwrite(fd, start.data(), start.size(), 0));
        for (const Piece &p : pieces) {
            EXPECT_EQ(static_cast<ssize_t>(p.bytes.size()), ::pwrite(fd, p.bytes.data(), p.bytes.size(), static_cast<off_t>(p.at)));
        }
        ::close(fd);
        return path;
    };
    const Bytes envelope = signature_envelope('K', 0x33);
    constexpr uint64_t kTwo31 = uint64_t{1} << 31;
    constexpr uint64_t kTwo32 = uint64_t{1} << 32;

    // 32-bit: the note section's sh_offset (at shoff + 40 + 16) moved to a copy of the note.
    const ElfFile f32 = elf32({{kSectionNote, note(kSignatureNoteType, envelope)}});
    const Bytes note32(f32.bytes.begin() + f32.offsets[0], f32.bytes.begin() + f32.offsets[0] + 28 + static_cast<long>(envelope.size()));
    struct Case32 {
        uint64_t note_at;
        cs_status expected;
    };
    for (const Case32 c : {Case32{kTwo31 - 1 - 28, cs::status::kOk}, Case32{kTwo31 - 28, cs::status::kSignatureNotPresent},
                           Case32{kTwo31 - 1, cs::status::kSignatureNotPresent}, Case32{kTwo31, cs::status::kSignatureNotPresent}}) {
        SCOPED_TRACE(c.note_at);
        Bytes start = f32.bytes;
        put_field<uint32_t>(start, f32.shoff + 40 + 16, static_cast<uint32_t>(c.note_at), kLittle);
        Located r;
        locate_path(sparse(start, {{c.note_at, note32}}), r);
        EXPECT_EQ(c.expected, r.status);
        if (c.expected == cs::status::kOk) {
            EXPECT_EQ(INT32_MAX, r.offset);
            EXPECT_EQ(static_cast<int32_t>(envelope.size()), r.length);
            EXPECT_EQ('K', r.env.key_version);
        } else {
            EXPECT_EQ(-1, r.offset);
        }
    }

    // 64-bit: the section table (e_shoff at 40) and the note (sh_offset at 24 of the last
    // section header) each moved to a copy above a limit, the original left where it was.
    const ElfFile f64 = append_sections_elf64(cstest::tiny_elf(64, kLittle), {{kSectionNote, note(kSignatureNoteType, envelope)}});
    const size_t shnum = get_field<uint16_t>(f64.bytes, 60, kLittle);
    const Bytes table(f64.bytes.begin() + f64.shoff, f64.bytes.begin() + f64.shoff + static_cast<long>(shnum * 64));
    const size_t last_shdr = f64.shoff + (shnum - 1) * 64;
    const Bytes note64(f64.bytes.begin() + f64.offsets[0], f64.bytes.begin() + f64.offsets[0] + 28 + static_cast<long>(envelope.size()));
    struct Case64 {
        const char *name;
        size_t field;
        uint64_t at;
        const Bytes *copy;
        cs_status expected;
    };
    const Case64 cases[] = {
        {"section table at 2^31 - 1", 40, kTwo31 - 1, &table, cs::status::kOk},
        {"section table at 2^31", 40, kTwo31, &table, cs::status::kFileReadFailure},
        {"section table at 2^32 + its offset", 40, kTwo32 + f64.shoff, &table, cs::status::kFileReadFailure},
        {"note at 2^31 - 29", last_shdr + 24, kTwo31 - 1 - 28, &note64, cs::status::kOk},
        {"note at 2^31 - 28", last_shdr + 24, kTwo31 - 28, &note64, cs::status::kSignatureNotPresent},
        {"note at 2^32 + its offset", last_shdr + 24, kTwo32 + f64.offsets[0], &note64, cs::status::kSignatureNotPresent},
    };
    for (const Case64 &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes start = f64.bytes;
        put_field<uint64_t>(start, c.field, c.at, kLittle);
        Located r;
        locate_path(sparse(start, {{c.at, *c.copy}}), r);
        EXPECT_EQ(c.expected, r.status);
    }
}

// The class byte picks the layout: 2 is 64-bit, any other value 32-bit.
TEST_F(ElfLocatorTest, EveryClassButTwoReadsAs32Bit) {
    const ElfFile f32 = elf32({{kSectionNote, note(kSignatureNoteType, signature_envelope())}});
    const ElfFile f64 = append_sections_elf64(cstest::tiny_elf(64, kLittle), {{kSectionNote, note(kSignatureNoteType, signature_envelope())}});
    struct Case {
        const ElfFile *file;
        uint8_t elf_class;
        bool found;
    };
    for (const Case c : {Case{&f32, 0, true}, Case{&f32, 1, true}, Case{&f32, 2, false}, Case{&f32, 3, true},
                         Case{&f32, 0xFF, true}, Case{&f64, 1, false}, Case{&f64, 2, true}, Case{&f64, 3, false}}) {
        SCOPED_TRACE(std::to_string(c.file == &f32 ? 32 : 64) + "-bit file of class " + std::to_string(c.elf_class));
        Bytes b = c.file->bytes;
        b[4] = c.elf_class;
        Located r;
        locate(b, r);
        EXPECT_EQ(c.found, r.status == cs::status::kOk) << r.status;
    }
}

// Each envelope carries its own key version, so the letter tells which note was taken. 'A' has the
// wrong note type, 'B' has the right type but lies in a section that is not a note section, and
// 'D' comes after the first match, which leaves 'C'.
TEST_F(ElfLocatorTest, TakesTheFirstNoteOfTheSignatureTypeInSectionOrder) {
    const ElfFile f = elf32({{kSectionNote, note(1, signature_envelope('A', 0x01))},
                             {kSectionProgBits, note(kSignatureNoteType, signature_envelope('B', 0x02))},
                             {kSectionNote, note(kSignatureNoteType, signature_envelope('C', 0x03))},
                             {kSectionNote, note(kSignatureNoteType, signature_envelope('D', 0x04))}});
    Located r;
    locate(f.bytes, r);
    ASSERT_EQ(cs::status::kOk, r.status);
    EXPECT_EQ('C', r.env.key_version);
    EXPECT_EQ(static_cast<int32_t>(f.offsets[2] + 28), r.offset);
}

// A valid 32-bit file with one signature note, edited by each case.
struct BrokenCase {
    const char *name;
    // The file is built when its case runs, not when the table is set up. The lambdas capture the
    // test's local variables by reference, so the table must not outlive them.
    std::function<Bytes()> build;
    cs_status expected;
};

// Takes its own copy of the bytes, so the valid file the cases start from stays unchanged.
Bytes with_le32(Bytes b, size_t at, uint32_t v) {
    put_field<uint32_t>(b, at, v, kLittle);
    return b;
}

TEST_F(ElfLocatorTest, StatusOfEachFaultIn32BitFiles) {
    const Bytes envelope = signature_envelope();
    const ElfFile good = elf32({{kSectionProgBits, text("text")}, {kSectionNote, note(kSignatureNoteType, envelope)}});
    const uint32_t note_offset = good.offsets[1];
    // Two headers of 40 bytes, the null section and the text section, come before the note's
    // header.
    const uint32_t second_shdr = good.shoff + 2 * 40;
    // Counts everything behind the note's name field, padding and section table included, so it
    // exceeds the envelope size. It is the largest descriptor size that still fits in the file:
    // rest is accepted, rest + 1 is refused.
    const uint32_t rest = static_cast<uint32_t>(good.bytes.size()) - (note_offset + 28);
    // The edits address fields by position: in the file header 32 is e_shoff and 48 is e_shnum, in
    // a section header 16 is sh_offset, and in a note 4 is descsz. A table too big for the file is
    // a malformed image, as with 0xFFFF entries of 40 bytes, 2621400 in all. A table of fitting
    // size placed past the end is a read failure instead.
    const BrokenCase cases[] = {
        {"name differs in its last letter",
         [&] { return elf32({{kSectionNote, note(kSignatureNoteType, envelope, "TALVO SYSTEMT")}}).bytes; }, cs::status::kMalformedImage},
        {"name with one more letter",
         [&] { return elf32({{kSectionNote, note(kSignatureNoteType, envelope, "TALVO SYSTEMSX")}}).bytes; }, cs::status::kMalformedImage},
        {"e_shnum 0", [&] { Bytes b = good.bytes; put_field<uint16_t>(b, 48, 0, kLittle); return b; }, cs::status::kMalformedImage},
        {"section table larger than the file",
         [&] { Bytes b = good.bytes; put_field<uint16_t>(b, 48, 0xFFFF, kLittle); return b; }, cs::status::kMalformedImage},
        {"header cut short", [&] { return Bytes(good.bytes.begin(), good.bytes.begin() + 51); }, cs::status::kMalformedImage},
        {"section table beyond the end", [&] { return with_le32(good.bytes, 32, 0x10000); }, cs::status::kFileReadFailure},
        {"only a note of another type", [&] { return elf32({{kSectionNote, note(3, envelope)}}).bytes; }, cs::status::kSignatureNotPresent},
        {"no note section", [&] { return elf32({{kSectionProgBits, note(kSignatureNoteType, envelope)}}).bytes; }, cs::status::kSignatureNotPresent},
        {"note section beyond the end", [&] { return with_le32(good.bytes, second_shdr + 16, 0x7FFFFF00); }, cs::status::kSignatureNotPresent},
        {"note name beyond the end",
         [&] {
             // Puts a copy of the 12-byte note header at the very end of the file and points the
             // section there. The header can then be read in full, but the name that should follow
             // it cannot, which gives a read failure and not the "not present" of an unreachable
             // note header.
             Bytes b = good.bytes;
             const Bytes header(b.begin() + note_offset, b.begin() + note_offset + 12);
             const uint32_t at = static_cast<uint32_t>(b.size());
             b.insert(b.end(), header.begin(), header.end());
             return with_le32(b, second_shdr + 16, at);
         },
         cs::status::kFileReadFailure},
        {"descriptor larger than the rest of the file",
         [&] { return with_le32(good.bytes, note_offset + 4, rest + 1); }, cs::status::kMalformedImage},
        {"descriptor of all the rest of the file", [&] { return with_le32(good.bytes, note_offset + 4, rest); }, cs::status::kOk},
        {"descriptor of 0xFFFFFFFF bytes", [&] { return with_le32(good.bytes, note_offset + 4, 0xFFFFFFFF); }, cs::status::kMalformedImage},
        {"envelope of an unsupported version",
         [&] { return elf32({{kSectionNote, note(kSignatureNoteType, {1, 0, 2, 2, 1, 2, 0, 4, 0, 0, 0, 0})}}).bytes; },
         cs::status::kEnvUnsupportedVersion},
        {"empty descriptor", [&] { return elf32({{kSectionNote, note(kSignatureNoteType, {})}}).bytes; }, cs::status::kEnvVersionNotFound},
        {"envelope without a key version (usable)",
         [&] { return elf32({{kSectionNote, note(kSignatureNoteType, signature_envelope(0))}}).bytes; }, cs::status::kOk},
        {"section table at 2 GiB", [&] { return with_le32(good.bytes, 32, 0x80000000); }, cs::status::kFileReadFailure},
        {"section table at 4 GiB - 1", [&] { return with_le32(good.bytes, 32, 0xFFFFFFFF); }, cs::status::kFileReadFailure},
        {"class byte of another kind", [&] { Bytes b = good.bytes; b[4] = 0; return b; }, cs::status::kOk},
        {"little-endian file labelled big-endian", [&] { Bytes b = good.bytes; b[5] = 2; return b; }, cs::status::kMalformedImage},
    };
    // Two outcomes are easy to misjudge. A class byte of 0 is handled like a 32-bit file and
    // succeeds. In the file relabelled as big-endian, the section count 3 is read as 0x0300 = 768,
    // and a table of 768 * 40 = 30720 bytes does not fit.
    for (const BrokenCase &c : cases) {
        Located r;
        locate(c.build(), r);
        EXPECT_EQ(c.expected, r.status) << c.name;
        // After a failure the pointers must be null and not merely freed, because the destructor
        // of Located runs the cleanup on the same record again.
        if (r.status != cs::status::kOk) {
            EXPECT_EQ(nullptr, r.env.signer_name) << c.name << ": buffers released after a failure";
            EXPECT_EQ(nullptr, r.env.signature) << c.name;
        }
    }
}

TEST_F(ElfLocatorTest, EveryTruncationIsRefused) {
    const ElfFile f = elf32({{kSectionNote, note(kSignatureNoteType, signature_envelope())}});
    // The section table is the last thing in the file, so each shorter length, from the empty file
    // to one byte missing, loses at least a part of it. Where the cut falls decides between the
    // two statuses accepted below.
    for (size_t length = 0; length < f.bytes.size(); ++length) {
        Located r;
        locate(Bytes(f.bytes.begin(), f.bytes.begin() + static_cast<long>(length)), r);
        ASSERT_TRUE(r.status == cs::status::kMalformedImage || r.status == cs::status::kFileReadFailure) << "length " << length << " status " << r.status;
    }
}

TEST_F(ElfLocatorTest, FindsTheNoteAppendedToA64BitProgram) {
    const std::string program = compile_program(dir_, 42);
    const Bytes original = cstest::read_file(program);
    // Byte 4 is the ELF class, 2 for 64-bit. append_sections_elf64 throws for other files, so the
    // test is skipped rather than failed.
    if (original[4] != 2) GTEST_SKIP() << "the configured C compiler builds 32-bit programs";
    {
        // Its own notes (build ID, ABI tag) are of other types.
        Located r;
        locate_path(program, r);
        EXPECT_EQ(cs::status::kSignatureNotPresent, r.status);
    }
    const Bytes envelope = signature_envelope('E', 0x42);
    // The notes in the program's own byte order (the configured compiler's target).
    const std::endian order = cstest::elf_order(original);
    // The first appended note has the right name but type 1 and key version 'X', so matching by
    // name alone would return the wrong envelope.
    const ElfFile signed_program = append_sections_elf64(
        original, {{kSectionNote, note(1, signature_envelope('X'), "TALVO SYSTEMS", -1, order)},
                   {kSectionNote, note(kSignatureNoteType, envelope, "TALVO SYSTEMS", -1, order)}});
    const std::string path = write(signed_program.bytes, "signed-program");
    Located r;
    locate_path(path, r);
    ASSERT_EQ(cs::status::kOk, r.status);
    EXPECT_EQ('E', r.env.key_version);
    // The offsets list holds just the two appended sections, not those the compiler made, so the
    // signature note is index 1.
    EXPECT_EQ(static_cast<int32_t>(signed_program.offsets[1] + 28), r.offset);
    EXPECT_EQ(static_cast<int32_t>(envelope.size()), r.length);
    // The exit status 42 comes from the compiled main, which shows that the appended notes and the
    // new table leave the program runnable.
    EXPECT_EQ(42, run_program(path)) << "the signed program no longer runs";
}

TEST_F(ElfLocatorTest, StatusOfEachFaultIn64BitPrograms) {
    const Bytes original = cstest::read_file(compile_program(dir_, 0));
    if (original[4] != 2) GTEST_SKIP() << "the configured C compiler builds 32-bit programs";
    const ElfFile good = append_sections_elf64(
        original, {{kSectionNote, note(kSignatureNoteType, signature_envelope(), "TALVO SYSTEMS", -1,
                                       cstest::elf_order(original))}});
    const uint64_t size = good.bytes.size();
    const std::endian order = good.order;
    const size_t shnum = get_field<uint16_t>(good.bytes, 60, order);
    // The appended header is the last entry of the new table, since the program's own headers are
    // copied in front of it.
    const size_t last_shdr = good.shoff + (shnum - 1) * 64;
    const uint32_t note_offset = good.offsets[0];
    // Every call starts again from the valid file, so edits do not add up from case to case.
    auto edit64 = [&](size_t at, uint64_t v) {
        Bytes b = good.bytes;
        put_field<uint64_t>(b, at, v, order);
        return b;
    };
    // In the 64-bit header 40 is e_shoff and 60 is e_shnum; in a section header 24 is sh_offset.
    // Adding 2^32 to an offset keeps its low 32 bits, so a reader that cut it to 32 bits would
    // find the real table or note and succeed. A note at size - 8 leaves 8 bytes, fewer than the
    // 12 of a note header. The count size / 64 + 1 is the smallest whose table exceeds the file.
    const BrokenCase cases[] = {
        {"as appended", [&] { return good.bytes; }, cs::status::kOk},
        {"e_shnum 0", [&] { Bytes b = good.bytes; put_field<uint16_t>(b, 60, 0, order); return b; }, cs::status::kMalformedImage},
        {"section table larger than the file",
         [&] { Bytes b = good.bytes; put_field<uint16_t>(b, 60, static_cast<uint16_t>(size / 64 + 1), order); return b; },
         cs::status::kMalformedImage},
        {"section table beyond the end", [&] { return edit64(40, size - 64); }, cs::status::kFileReadFailure},
        {"section table above 4 GiB", [&] { return edit64(40, good.shoff + (uint64_t{1} << 32)); }, cs::status::kFileReadFailure},
        {"note beyond the end", [&] { return edit64(last_shdr + 24, size - 8); }, cs::status::kSignatureNotPresent},
        {"note above 4 GiB", [&] { return edit64(last_shdr + 24, note_offset + (uint64_t{1} << 32)); }, cs::status::kSignatureNotPresent},
        {"descriptor larger than the rest of the file",
         [&] {
             Bytes b = good.bytes;
             // One byte more than what follows the note's 28 bytes of header and name, so this is
             // the smallest descriptor size that does not fit.
             put_field<uint32_t>(b, note_offset + 4, static_cast<uint32_t>(size - note_offset - 28 + 1), order);
             return b;
         },
         cs::status::kMalformedImage},
        {"name differs", [&] { Bytes b = good.bytes; b[note_offset + 12] = 't'; return b; }, cs::status::kMalformedImage},
    };
    for (const BrokenCase &c : cases) {
        Located r;
        locate(c.build(), r);
        EXPECT_EQ(c.expected, r.status) << c.name;
    }
}

TEST_F(ElfLocatorTest, VerboseTrace) {
    // Stands before the first call that turns a flag on, so the flags are cleared even if that
    // call does not return normally.
    FlagsOff reset;
    const Bytes envelope = signature_envelope();
    const std::string path =
        write(elf32({{kSectionProgBits, text("text")}, {kSectionNote, note(kSignatureNoteType, envelope)}}).bytes);
    const std::string n = std::to_string(envelope.size());
    Located r;
    const Shown shown = locate_shown(path, CS_DEBUG_VERBOSE, r, 1);
    const std::string &out = shown.out;
    EXPECT_EQ(cs::status::kOk, r.status);
    // Each line is searched for by itself, so other output may come between them. The note section
    // is reported at iteration 2 because the null section counts as 0 and the text section as 1.
    // The name length 14 is the 13 letters of the name plus its terminating zero.
    for (const std::string &line :
         {"\ncode_sign_get_elf_envelope Start, fd(" + std::to_string(shown.fd) + ") ",
          std::string("\ncode_sign_get_elf_envelope:SHA2 Note Section found at iter: 2"),
          "\ncode_sign_get_elf_envelope: Note name len(n_namesz): 14, Signature Env Len(n_descz): " + n + "\n",
          std::string("\ncode_sign_get_elf_envelope: sizeof elf_note_hdr: 12, size of Elf32_Nhdr: 12"),
          std::string("\ncode_sign_get_elf_envelope: Note Name:(TALVO SYSTEMS) found."),
          std::string("\n\t\t\t\t##################\n")}) {
        EXPECT_NE(std::string::npos, out.find(line)) << line << "\nin:\n" << out;
    }
}

TEST_F(ElfLocatorTest, ErrorLines) {
    FlagsOff reset;
    const Bytes envelope = signature_envelope();
    struct Case {
        Bytes file;
        std::string line;
    };
    const ElfFile good = elf32({{kSectionNote, note(kSignatureNoteType, envelope)}});
    // Both edited files differ from the good one in the section count alone, so the two messages
    // can be traced to that field.
    Bytes no_sections = good.bytes;
    put_field<uint16_t>(no_sections, 48, 0, kLittle);
    Bytes too_many = good.bytes;
    put_field<uint16_t>(too_many, 48, 0xFFFF, kLittle);
    // The size message names the claimed 5000 bytes and the room that is left: file size minus
    // note offset minus 28. The file of 20 bytes still contains the class byte, so the message can
    // name the 52 bytes of a 32-bit header as the expected amount.
    const Case cases[] = {
        {no_sections, "\ncode_sign_get_elf_envelope: Invalid file. Number of sections cannot be zero"},
        {too_many, "\ncode_sign_get_elf_envelope: Invalid file. Too many sections for file size"},
        {elf32({{kSectionNote, note(kSignatureNoteType, envelope, "TALVO")}}).bytes,
         "\ncode_sign_get_elf_envelope: (TALVO SYSTEMS) does not match the note name in the envelope."},
        {with_le32(good.bytes, good.offsets[0] + 4, 5000),
         "\ncode_sign_get_elf_envelope: envelope size (5000), should not be greater than filesize - envelope offet (" +
             std::to_string(good.bytes.size() - good.offsets[0] - 28)},
        {Bytes(good.bytes.begin(), good.bytes.begin() + 20),
         "code_sign_get_number_of_sections: Failed to read the file properly. Bytes read 20, instead of 52"},
    };
    for (const Case &c : cases) {
        Located r;
        // Tracing is off here, so the text looked for has to come from the error class by itself.
        const std::string out = locate_shown(write(c.file), CS_DEBUG_ERRORS, r, 0).out;
        EXPECT_NE(std::string::npos, out.find(c.line)) << c.line << "\nin:\n" << out;
    }
}

// Makes one chosen allocation fail per case and checks the status that comes back. The locator's
// own two allocations share one status, while a failure inside the parser is passed on with the
// parser's status.
TEST_F(ElfLocatorTest, AllocationFailures) {
    const std::string path = write(elf32({{kSectionNote, note(kSignatureNoteType, signature_envelope())}}).bytes);
    struct Case {
        unsigned fail_at;
        cs_status expected;
    };
    // 1: the section table, 2: the envelope copy, 3: the parser's first buffer.
    for (const Case &c : {Case{1, 17}, Case{2, 17}, Case{3, 2}}) {
        Located r;
        cs::test::fail_allocation(c.fail_at);
        locate_path(path, r);
        // Disarmed directly after the call, so a failure that was not reached cannot strike in the
        // next case.
        cs::test::fail_allocation(0);
        EXPECT_EQ(c.expected, r.status) << c.fail_at;
    }

    // A descriptor too large for the file is refused before anything is allocated for it.
    const ElfFile f = elf32({{kSectionNote, note(kSignatureNoteType, signature_envelope(), "TALVO SYSTEMS", 100000)}});
    Located r;
    cs::test::fail_allocation(1000);
    locate(f.bytes, r);
    const unsigned allocations = cs::test::allocations();
    cs::test::fail_allocation(0);
    EXPECT_EQ(cs::status::kMalformedImage, r.status);
    EXPECT_EQ(1u, allocations) << "only the section table";
}

TEST_F(ElfLocatorTest, BadDescriptorsAndArguments) {
    Located closed;
    // A descriptor of -1 cannot be read, and the result is a status like that of an unusable file,
    // not a separate one.
    closed.status = code_sign_get_elf_envelope(-1, &closed.env, &closed.offset, &closed.length, 0);
    EXPECT_EQ(cs::status::kMalformedImage, closed.status);

    // A directory can be opened for reading, but its contents cannot be read as file data, so this
    // reaches the locator with an open descriptor that yields no header.
    const int folder = ::open(dir_.path().c_str(), O_RDONLY);
    ASSERT_GE(folder, 0);
    Located directory;
    directory.status = code_sign_get_elf_envelope(folder, &directory.env, &directory.offset, &directory.length, 0);
    ::close(folder);
    EXPECT_EQ(cs::status::kMalformedImage, directory.status);

    // The file is a valid signed one, which leaves the null record as the one reason for the call
    // to fail.
    Fd fd(write(elf32({{kSectionNote, note(kSignatureNoteType, signature_envelope())}}).bytes));
    int32_t offset = 0, length = 0;
    EXPECT_EQ(cs::status::kBadCallerArgument, code_sign_get_elf_envelope(fd.get(), nullptr, &offset, &length, 0));
}

TEST_F(ElfLocatorTest, NumberOfSectionsReadsTheHeaderOfEitherClass) {
    const Bytes elf32_bytes = elf32({{kSectionProgBits, text("x")}, {kSectionProgBits, text("y")}}).bytes;
    // A compiled program where the configured C compiler builds 64-bit ones, else one made here.
    Bytes elf64_bytes = cstest::read_file(compile_program(dir_, 0));
    // Keeps a 64-bit case in the table even where the compiler builds 32-bit programs.
    if (elf64_bytes[4] != 2) {
        elf64_bytes = append_sections_elf64(cstest::tiny_elf(64, kLittle), {{kSectionProgBits, text("x")}}).bytes;
    }
    struct Case {
        const char *name;
        Bytes file;
        cs_status expected;
        uint32_t count;
        off_t position; // where the header read leaves the file
    };
    // The count includes the null section that elf32 adds, so two given sections make 3. The built
    // 64-bit big-endian file gives 1: its starting program has no section headers, and one is
    // appended. A header cut short leaves the position at the end of the file, 51 or 60, and the
    // count at 0.
    const Case cases[] = {
        {"32-bit", elf32_bytes, cs::status::kOk, 3, 52},
        {"64-bit", elf64_bytes, cs::status::kOk, get_field<uint16_t>(elf64_bytes, 60, cstest::elf_order(elf64_bytes)), 64},
        {"32-bit big-endian", elf32({{kSectionProgBits, text("x")}}, kBig).bytes, cs::status::kOk, 2, 52},
        {"64-bit big-endian", append_sections_elf64(cstest::tiny_elf(64, kBig), {{kSectionProgBits, text("x")}}).bytes, cs::status::kOk, 1,
         64},
        {"32-bit cut short", Bytes(elf32_bytes.begin(), elf32_bytes.begin() + 51), cs::status::kFileReadFailure, 0, 51},
        {"64-bit cut short", Bytes(elf64_bytes.begin(), elf64_bytes.begin() + 60), cs::status::kFileReadFailure, 0, 60},
    };
    for (const Case &c : cases) {
        Fd fd(write(c.file));
        // The buffer is 8 bytes longer than the library requires, and a known fill value makes a
        // write past the header visible.
        uint8_t header[CS_ELF_HEADER_BUFFER_SIZE + 8];
        std::memset(header, 0xA5, sizeof header);
        uint32_t count = 0;
        EXPECT_EQ(c.expected, code_sign_get_number_of_sections(fd.get(), &count, header)) << c.name;
        EXPECT_EQ(c.count, count) << c.name;
        // Seeking by 0 from the current position reports where the file stands without moving it.
        EXPECT_EQ(c.position, ::lseek(fd.get(), 0, SEEK_CUR)) << c.name;
        const size_t filled = c.expected == cs::status::kOk ? static_cast<size_t>(c.position) : 0;
        if (filled != 0) {
            EXPECT_EQ(0, std::memcmp(header, c.file.data(), filled)) << c.name;
        }
        // After a success, each byte behind the header must still hold the fill value: from 52 on
        // for a 32-bit file, from 64 on for a 64-bit one. After a failure the loop starts at its
        // end and checks nothing, because the buffer contents are left open in that case.
        for (size_t i = c.expected == cs::status::kOk ? filled : sizeof header; i < sizeof header; ++i) {
            ASSERT_EQ(0xA5, header[i]) << c.name << ": byte " << i << " written";
        }
    }
}

TEST_F(ElfLocatorTest, ReadFileDataOffsetRule) {
    Bytes bytes(256);
    // Each byte equals its own position, so a value that was read tells where it was read from.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    Fd fd(write(bytes, "data"));
    ASSERT_EQ(10, ::lseek(fd.get(), 10, SEEK_SET));
    // The steps share one descriptor, and each starts where the one before stopped. From 10,
    // offset 0 reads 10 to 13 and offset -5 goes on at 14. Offset 100 seeks and reads 100 to 103,
    // the next 0 continues at 104, and offset 1 seeks back to byte 1.
    struct Step {
        int32_t offset;
        uint32_t length;
        cs_status expected;
        uint8_t first; // value of the first byte read
    };
    // 0 and negative offsets read from wherever the file position is.
    for (const Step &s : {Step{0, 4, 0, 10}, Step{-5, 4, 0, 14}, Step{100, 4, 0, 100}, Step{0, 2, 0, 104},
                          Step{1, 1, 0, 1}}) {
        uint8_t buffer[8] = {};
        EXPECT_EQ(s.expected, code_sign_read_file_data(fd.get(), s.offset, buffer, s.length)) << s.offset;
        EXPECT_EQ(s.first, buffer[0]) << s.offset;
        // The last byte must follow from the first, for example 10 + 4 - 1 = 13, which shows that
        // the whole length was read in one run.
        EXPECT_EQ(static_cast<uint8_t>(s.first + s.length - 1), buffer[s.length - 1]) << s.offset;
    }

    FlagsOff reset;
    cs_enable_debug_flag(CS_DEBUG_ERRORS, 1);
    uint8_t buffer[16];
    {
        // The inner block ends this capture before the next one begins.
        cstest::StdoutCapture cap;
        // The file has 256 bytes, so 6 are left from position 250 when 10 are asked for. A partial
        // read counts as a failure.
        EXPECT_EQ(cs::status::kFileReadFailure, code_sign_read_file_data(fd.get(), 250, buffer, 10));
        EXPECT_NE(std::string::npos,
                  cap.take().find("\ncode_sign_read_file_data: File read failure. Actual bytes: 6, Bytes to read: 10, "
                                  "offset: 250"));
    }
    cstest::StdoutCapture cap;
    // The offset has to be positive to reach the seek. With 0 or a negative one the function reads
    // from the current position, so the seek message would not be expected.
    EXPECT_EQ(cs::status::kFileReadFailure, code_sign_read_file_data(-1, 5, buffer, 1));
    EXPECT_NE(std::string::npos, cap.take().find("code_sign_read_file_data: lseek failure"));
}

// Has no assertions and passes when both calls return. The second call hands over a block from
// malloc, which the cleanup function then owns; the test does not release it itself.
TEST(SectionTable, CleanupAcceptsNull) {
    code_sign_cleanup_section_hdrs(nullptr);
    code_sign_cleanup_section_hdrs(std::malloc(40));
}

} // namespace
