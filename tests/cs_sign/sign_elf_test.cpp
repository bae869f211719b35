// sign-elf: the signature note in 64-bit and 32-bit programs, found the way the verifier finds
// it, a digest over the whole signed file, and programs that still run.
#include "cs_sign_harness.hpp"
#include "support/elf_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <sys/stat.h>

namespace cstest {
namespace {

template <typename T>
T read_struct(const Bytes &file, size_t offset) {
    T v;
    std::memcpy(&v, slice(file, offset, sizeof(T)).data(), sizeof(T));
    return v;
}

// Checks the note at `note_offset`, the envelope after it and the envelope's signature.
void check_note_and_signature(const Bytes &elf, uint64_t note_offset, const std::string &json,
                              const std::string &key_path) {
    const size_t env_size = *json_number(json, "envelope_size");
    EXPECT_EQ(read_struct<uint32_t>(elf, note_offset), 14u);
    EXPECT_EQ(read_struct<uint32_t>(elf, note_offset + 4), env_size);
    EXPECT_EQ(read_struct<uint32_t>(elf, note_offset + 8), 0xFEEDFACEu);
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
    if (std::system("cc --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no C compiler";
    TempDir dir;
    const std::string src = "#include <stdio.h>\nint main(void) { puts(\"signed hello\"); return 3; }\n";
    write_file(dir.file("p.c"), Bytes(src.begin(), src.end()));
    RunResult cc = run_program("/bin/sh", {"-c", "cc -o '" + dir.file("prog") + "' '" + dir.file("p.c") + "'"});
    ASSERT_EQ(cc.status, 0) << cc.err;
    const Bytes original = read_file(dir.file("prog"));
    ASSERT_EQ(original[EI_CLASS], ELFCLASS64);

    const std::string key = dev_key("dev-production-1");
    const std::string json =
        cs_sign_ok({"sign-elf", "--in", dir.file("prog"), "--out", dir.file("signed"), "--key", key, "--json"});
    const Bytes elf = read_file(dir.file("signed"));

    // Only e_shoff and e_shnum change in what was there before; the rest is appended.
    const auto old_eh = read_struct<Elf64_Ehdr>(original, 0);
    const auto eh = read_struct<Elf64_Ehdr>(elf, 0);
    Bytes before = original, now = slice(elf, 0, original.size());
    for (auto *b : {&before, &now}) {
        std::fill_n(b->begin() + offsetof(Elf64_Ehdr, e_shoff), 8, uint8_t{0});
        std::fill_n(b->begin() + offsetof(Elf64_Ehdr, e_shnum), 2, uint8_t{0});
    }
    EXPECT_TRUE(before == now);
    EXPECT_EQ(eh.e_shnum, old_eh.e_shnum + 1);
    EXPECT_EQ(eh.e_shoff, *json_number(json, "section_header_offset"));
    EXPECT_EQ(eh.e_shoff + eh.e_shnum * sizeof(Elf64_Shdr), elf.size());

    // The old sections are kept (the name table moved), the new one is the signature note.
    for (unsigned i = 0; i + 1 < eh.e_shnum; ++i) {
        auto a = read_struct<Elf64_Shdr>(original, old_eh.e_shoff + i * sizeof(Elf64_Shdr));
        auto b = read_struct<Elf64_Shdr>(elf, eh.e_shoff + i * sizeof(Elf64_Shdr));
        EXPECT_EQ(a.sh_type, b.sh_type);
        EXPECT_EQ(a.sh_addr, b.sh_addr);
        if (i != eh.e_shstrndx) {
            EXPECT_EQ(a.sh_offset, b.sh_offset);
        }
    }
    const auto note = read_struct<Elf64_Shdr>(elf, eh.e_shoff + (eh.e_shnum - 1) * sizeof(Elf64_Shdr));
    EXPECT_EQ(note.sh_type, static_cast<unsigned>(SHT_NOTE));
    EXPECT_EQ(note.sh_offset, *json_number(json, "note_offset"));
    EXPECT_EQ(note.sh_size, 28 + *json_number(json, "envelope_size"));
    const auto names = read_struct<Elf64_Shdr>(elf, eh.e_shoff + eh.e_shstrndx * sizeof(Elf64_Shdr));
    EXPECT_STREQ(reinterpret_cast<const char *>(elf.data() + names.sh_offset + note.sh_name), ".note.signature");
    check_note_and_signature(elf, note.sh_offset, json, key);

    RunResult run = run_program(dir.file("signed"), {});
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
    const uint32_t shoff = read_struct<uint32_t>(elf, 32);
    const uint16_t shnum = read_struct<uint16_t>(elf, 48);
    ASSERT_EQ(shnum, 2); // the null section and the note
    std::optional<uint32_t> found;
    for (unsigned i = 0; i < shnum && !found; ++i) {
        const size_t sh = shoff + 40 * i;
        if (read_struct<uint32_t>(elf, sh + 4) != 7) continue;
        const uint32_t at = read_struct<uint32_t>(elf, sh + 16);
        if (read_struct<uint32_t>(elf, at + 8) == 0xFEEDFACE) found = at;
    }
    ASSERT_TRUE(found.has_value());
    check_note_and_signature(elf, *found, json, key);
    EXPECT_EQ(slice(elf, 52, 32 + 12), slice(tiny_elf32(), 52, 32 + 12)); // program header and code

    RunResult run = run_program(dir.file("signed"), {});
    if (run.status == 127) GTEST_SKIP() << "this machine cannot run 32-bit programs";
    EXPECT_EQ(run.status, 42);
}

TEST(SignElf, RejectsFilesThatAreNotLittleEndianElf) {
    TempDir dir;
    Bytes big = tiny_elf32();
    big[EI_DATA] = ELFDATA2MSB;
    write_file(dir.file("big"), big);
    write_file(dir.file("text"), {'h', 'e', 'l', 'l', 'o'});
    for (auto [file, message] : {std::pair{"big", "little-endian"}, std::pair{"text", "not an ELF file"}}) {
        RunResult r = run_cs_sign({"sign-elf", "--in", dir.file(file), "--key", dev_key("dev-special")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace cstest
