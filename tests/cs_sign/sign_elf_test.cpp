// SPDX-License-Identifier: Apache-2.0
// sign-elf: the signature note in 64-bit and 32-bit programs of either byte order, found the way
// the verifier finds it and verified by the library, a digest over the whole signed file, and
// programs that still run.
#include "cs_sign_harness.hpp"
#include "support/elf_fixtures.hpp"

#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cstest {
namespace {

// A field of the ELF file at offset, in the order its EI_DATA byte names.
template <typename T>
T field(const Bytes &file, size_t offset) {
    return get_field<T>(file, offset, elf_order(file));
}

// Checks the note at `note_offset`, the envelope after it and the envelope's signature.
void check_note_and_signature(const Bytes &elf, uint64_t note_offset, const std::string &json,
                              const std::string &key_path) {
    const size_t env_size = *json_number(json, "envelope_size");
    EXPECT_EQ(field<uint32_t>(elf, note_offset), 14u);
    EXPECT_EQ(field<uint32_t>(elf, note_offset + 4), env_size);
    EXPECT_EQ(field<uint32_t>(elf, note_offset + 8), 0xFEEDFACEu);
    EXPECT_EQ(slice(elf, note_offset + 12, 16),
              (Bytes{'T', 'A', 'L', 'V', 'O', ' ', 'S', 'Y', 'S', 'T', 'E', 'M', 'S', 0, 0, 0}));
    const size_t env_offset = note_offset + 28;
    EXPECT_EQ(*json_number(json, "envelope_offset"), env_offset);
    EXPECT_EQ(*json_number(json, "object_size"), elf.size());

    const Bytes digest = verifier_digest(elf, env_offset);
    EXPECT_EQ(json_text(json, "digest"), hex(digest));
    Tlv sig{};
    for (const auto &t : envelope_tlvs(slice(elf, env_offset, env_size)))
        if (t.tag == 11) sig = t;
    Pkey key = load_key(key_path);
    EXPECT_TRUE(verifies_digest_info(key.get(), sig.value, digest));
}

TEST(SignElf, SixtyFourBitProgramGetsANoteSectionAndStillRuns) {
    if (run_program(c_compiler(), {"--version"}).status != 0) GTEST_SKIP() << "no C compiler";
    TempDir dir;
    const std::string src = "#include <stdio.h>\nint main(void) { puts(\"signed hello\"); return 3; }\n";
    write_file(dir.file("p.c"), Bytes(src.begin(), src.end()));
    RunResult cc = run_program(c_compiler(), {"-o", dir.file("prog"), dir.file("p.c")});
    ASSERT_EQ(cc.status, 0) << cc.err;
    const Bytes original = read_file(dir.file("prog"));
    if (original[EI_CLASS] != ELFCLASS64) GTEST_SKIP() << "the configured C compiler builds 32-bit programs";

    const std::string key = dev_key("dev-production-1");
    const std::string json =
        cs_sign_ok({"sign-elf", "--in", dir.file("prog"), "--out", dir.file("signed"), "--key", key, "--json"});
    const Bytes elf = read_file(dir.file("signed"));

    // Only e_shoff and e_shnum change in what was there before; the rest is appended.
    Bytes before = original, now = slice(elf, 0, original.size());
    for (auto *b : {&before, &now}) {
        std::fill_n(b->begin() + offsetof(Elf64_Ehdr, e_shoff), 8, uint8_t{0});
        std::fill_n(b->begin() + offsetof(Elf64_Ehdr, e_shnum), 2, uint8_t{0});
    }
    EXPECT_TRUE(before == now);
    const uint64_t old_shoff = field<uint64_t>(original, offsetof(Elf64_Ehdr, e_shoff));
    const uint64_t shoff = field<uint64_t>(elf, offsetof(Elf64_Ehdr, e_shoff));
    const uint16_t shnum = field<uint16_t>(elf, offsetof(Elf64_Ehdr, e_shnum));
    const uint16_t shstrndx = field<uint16_t>(elf, offsetof(Elf64_Ehdr, e_shstrndx));
    EXPECT_EQ(shnum, field<uint16_t>(original, offsetof(Elf64_Ehdr, e_shnum)) + 1);
    EXPECT_EQ(shoff, *json_number(json, "section_header_offset"));
    EXPECT_EQ(shoff + shnum * sizeof(Elf64_Shdr), elf.size());

    // The old sections are kept (the name table moved), the new one is the signature note.
    auto section = [](const Bytes &, uint64_t table, unsigned i, size_t member) {
        return table + i * sizeof(Elf64_Shdr) + member;
    };
    for (unsigned i = 0; i + 1 < shnum; ++i) {
        EXPECT_EQ(field<uint32_t>(original, section(original, old_shoff, i, offsetof(Elf64_Shdr, sh_type))),
                  field<uint32_t>(elf, section(elf, shoff, i, offsetof(Elf64_Shdr, sh_type))));
        EXPECT_EQ(field<uint64_t>(original, section(original, old_shoff, i, offsetof(Elf64_Shdr, sh_addr))),
                  field<uint64_t>(elf, section(elf, shoff, i, offsetof(Elf64_Shdr, sh_addr))));
        if (i != shstrndx) {
            EXPECT_EQ(field<uint64_t>(original, section(original, old_shoff, i, offsetof(Elf64_Shdr, sh_offset))),
                      field<uint64_t>(elf, section(elf, shoff, i, offsetof(Elf64_Shdr, sh_offset))));
        }
    }
    const unsigned last = shnum - 1u;
    EXPECT_EQ(field<uint32_t>(elf, section(elf, shoff, last, offsetof(Elf64_Shdr, sh_type))),
              static_cast<unsigned>(SHT_NOTE));
    const uint64_t note_offset = field<uint64_t>(elf, section(elf, shoff, last, offsetof(Elf64_Shdr, sh_offset)));
    EXPECT_EQ(note_offset, *json_number(json, "note_offset"));
    EXPECT_EQ(field<uint64_t>(elf, section(elf, shoff, last, offsetof(Elf64_Shdr, sh_size))),
              28 + *json_number(json, "envelope_size"));
    const uint64_t names = field<uint64_t>(elf, section(elf, shoff, shstrndx, offsetof(Elf64_Shdr, sh_offset)));
    const uint32_t note_name = field<uint32_t>(elf, section(elf, shoff, last, offsetof(Elf64_Shdr, sh_name)));
    EXPECT_STREQ(reinterpret_cast<const char *>(elf.data() + names + note_name), ".note.signature");
    check_note_and_signature(elf, note_offset, json, key);

    RunResult run = run_target(dir.file("signed"), {});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "signed hello\n");

    RunResult again = run_cs_sign({"sign-elf", "--in", dir.file("signed"), "--key", key});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already carries a signature note"), std::string::npos) << again.err;
}

TEST(SignElf, ThirtyTwoBitNoteIsWhereThe32BitReaderLooks) {
    TempDir dir;
    write_file(dir.file("tiny"), tiny_elf32());
    chmod(dir.file("tiny").c_str(), 0755);
    const std::string key = dev_key("dev-special");
    const std::string json = cs_sign_ok({"sign-elf", "--in", dir.file("tiny"), "--out", dir.file("signed"),
                                         "--key", key, "--key-type", "special", "--json"});
    const Bytes elf = read_file(dir.file("signed"));
    EXPECT_EQ(*json_number(json, "elf_class"), 32u);

    // Read as the verifier reads: e_shoff at 32 and e_shnum at 48, 40-byte section headers with
    // sh_type at 4 and sh_offset at 16; the first note section whose note type is 0xFEEDFACE.
    const uint32_t shoff = field<uint32_t>(elf, 32);
    const uint16_t shnum = field<uint16_t>(elf, 48);
    ASSERT_EQ(shnum, 2); // the null section and the note
    std::optional<uint32_t> found;
    for (unsigned i = 0; i < shnum && !found; ++i) {
        const size_t sh = shoff + 40 * i;
        if (field<uint32_t>(elf, sh + 4) != 7) continue;
        const uint32_t at = field<uint32_t>(elf, sh + 16);
        if (field<uint32_t>(elf, at + 8) == 0xFEEDFACE) found = at;
    }
    ASSERT_TRUE(found.has_value());
    check_note_and_signature(elf, *found, json, key);
    EXPECT_EQ(slice(elf, 52, 32 + 12), slice(tiny_elf32(), 52, 32 + 12)); // program header and code

    RunResult run = run_program(dir.file("signed"), {});
    if (run.status == 127) GTEST_SKIP() << "this machine cannot run 32-bit programs";
    EXPECT_EQ(run.status, 42);
}

// Each class in each byte order: what cs-sign adds is in the file's order, the library finds the
// note where cs-sign put it and verifies the signed file, and the program is otherwise unchanged.
TEST(SignElf, EachClassAndByteOrderVerifiesWithTheLibrary) {
    struct Case {
        const char *name;
        unsigned elf_class;
        std::endian order;
        const char *emulator; // runs the signed program where it is installed
    };
    const Case cases[] = {{"32-bit little-endian", 32, std::endian::little, "/usr/bin/qemu-i386-static"},
                          {"32-bit big-endian", 32, std::endian::big, "/usr/bin/qemu-ppc-static"},
                          {"64-bit little-endian", 64, std::endian::little, "/usr/bin/qemu-x86_64-static"},
                          {"64-bit big-endian", 64, std::endian::big, "/usr/bin/qemu-s390x-static"}};
    // The demo device's key storages hold the development keys.
    const DeviceRoot device;
    std::filesystem::copy(CODESIGN_SOURCE_DIR "/examples/device/platform", device.file("platform"),
                          std::filesystem::copy_options::recursive);
    const std::string key = dev_key("dev-production-1");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes original = tiny_elf(c.elf_class, c.order);
        const std::string in = device.file(std::string("in-") + std::to_string(c.elf_class) +
                                           (c.order == std::endian::big ? "be" : "le"));
        const std::string out = in + ".signed";
        write_file(in, original);
        ::chmod(in.c_str(), 0755);
        const std::string json = cs_sign_ok({"sign-elf", "--in", in, "--out", out, "--key", key, "--json"});
        const Bytes elf = read_file(out);
        ASSERT_EQ(elf_order(elf), c.order);
        EXPECT_EQ(*json_number(json, "elf_class"), c.elf_class);

        // Program headers and code are untouched.
        const size_t ehsize = c.elf_class == 64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
        EXPECT_EQ(slice(elf, ehsize, original.size() - ehsize), slice(original, ehsize, original.size() - ehsize));

        // The header, read in the file's order, points at a table of the null section and the note.
        const bool wide = c.elf_class == 64;
        const uint64_t shoff = wide ? field<uint64_t>(elf, offsetof(Elf64_Ehdr, e_shoff))
                                    : field<uint32_t>(elf, offsetof(Elf32_Ehdr, e_shoff));
        const size_t shentsize = wide ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
        EXPECT_EQ(field<uint16_t>(elf, wide ? offsetof(Elf64_Ehdr, e_shnum) : offsetof(Elf32_Ehdr, e_shnum)), 2);
        EXPECT_EQ(field<uint16_t>(elf, wide ? offsetof(Elf64_Ehdr, e_shentsize) : offsetof(Elf32_Ehdr, e_shentsize)),
                  shentsize);
        EXPECT_EQ(shoff, *json_number(json, "section_header_offset"));
        const uint64_t note_header = shoff + shentsize;
        EXPECT_EQ(field<uint32_t>(elf, note_header + offsetof(Elf32_Shdr, sh_type)), static_cast<unsigned>(SHT_NOTE));
        const uint64_t note_offset = wide ? field<uint64_t>(elf, note_header + offsetof(Elf64_Shdr, sh_offset))
                                          : field<uint32_t>(elf, note_header + offsetof(Elf32_Shdr, sh_offset));
        EXPECT_EQ(note_offset, *json_number(json, "note_offset"));
        check_note_and_signature(elf, note_offset, json, key);

        if (::access(c.emulator, X_OK) == 0) {
            EXPECT_EQ(run_program(c.emulator, {out}).status, 42) << "the signed program no longer runs";
        }

        // The library's locator and file verification.
        const int fd = ::open(out.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        code_sign_envelope_ env{};
        int32_t offset = -1, length = -1;
        EXPECT_EQ(0u, code_sign_get_elf_envelope(fd, &env, &offset, &length, 0));
        ::close(fd);
        cs_cleanup_signature_envelope(&env);
        EXPECT_EQ(static_cast<uint64_t>(offset), note_offset + 28);
        EXPECT_EQ(static_cast<uint64_t>(length), *json_number(json, "envelope_size"));
        EXPECT_EQ(0u, cs_verify_digital_signature_file(out.c_str(), offset, length, 0, 0, 0));

        // One changed code byte is a signature mismatch.
        Bytes tampered = elf;
        tampered[ehsize + (wide ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr))] ^= 1;
        write_file(out, tampered);
        EXPECT_EQ(19u, cs_verify_digital_signature_file(out.c_str(), offset, length, 0, 0, 0));
    }
}

TEST(SignElf, RejectsFilesThatAreNotElfOfAKnownEncoding) {
    TempDir dir;
    Bytes unknown = tiny_elf32();
    unknown[EI_DATA] = ELFDATANONE;
    write_file(dir.file("unknown"), unknown);
    write_file(dir.file("text"), {'h', 'e', 'l', 'l', 'o'});
    for (auto [file, message] :
         {std::pair{"unknown", "unknown ELF data encoding 0"}, std::pair{"text", "not an ELF file"}}) {
        RunResult r = run_cs_sign({"sign-elf", "--in", dir.file(file), "--key", dev_key("dev-special")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace cstest
