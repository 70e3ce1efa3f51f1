// The executable seal: checksum, what the seal covers and what it leaves
// out, refusals, sealing a file, and checking a program file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "platform/base/bytes.h"
#include "platform/seal.h"
#include "tests/platform/helpers.h"

namespace {

// Both ways of computing the checksum: the processor's instruction (where
// there is one) and the tables.
TEST(Crc32c, KnownValues) {
  for (auto crc : {+[](std::string_view s, uint32_t c) { return pf::crc32c(s, c); },
                   +[](std::string_view s, uint32_t c) { return pf::crc32c_by_table(s, c); }}) {
    EXPECT_EQ(crc("", 0), 0u);
    EXPECT_EQ(crc("123456789", 0), 0xE3069283u);
    EXPECT_EQ(crc("The quick brown fox jumps over the lazy dog", 0), 0x22620404u);
    // Continuing a checksum over a split input gives the same result.
    EXPECT_EQ(crc("6789", crc("12345", 0)), 0xE3069283u);
  }
}

// Eight bytes are taken a step: every length and every split of a longer
// input gives what the CRC computed bit by bit gives.
TEST(Crc32c, LongInputsAsComputedBitByBit) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>((i * 151 + 7) & 0xFF));
  const auto bitwise = [](std::string_view s) {
    uint32_t c = 0xFFFFFFFFu;
    for (char ch : s) {
      c ^= static_cast<uint8_t>(ch);
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (0x82F63B78u ^ (c >> 1)) : (c >> 1);
    }
    return ~c;
  };
  const std::string_view all(bytes);
  for (size_t n = 0; n <= all.size(); n += 13) {
    SCOPED_TRACE(n);
    EXPECT_EQ(pf::crc32c(all.substr(0, n)), bitwise(all.substr(0, n)));
    EXPECT_EQ(pf::crc32c_by_table(all.substr(0, n)), bitwise(all.substr(0, n)));
    EXPECT_EQ(pf::crc32c(all.substr(n), pf::crc32c(all.substr(0, n))), bitwise(all));
    EXPECT_EQ(pf::crc32c_by_table(all.substr(n), pf::crc32c_by_table(all.substr(0, n))),
              bitwise(all));
  }
}

// A small executable image laid out as a linker lays one out:
//   0x000 ELF header, program headers (PT_LOAD, PT_NOTE, PT_LOAD)
//   0x100 code            } first loaded segment, 0x000-0x1ff
//   0x200 data with slot  } second loaded segment, 0x200-0x2ff
//   0x300 a comment       } not loaded
//   0x340 section headers }
struct elf_fixture {
  std::string image;
  bool wide = true;
  size_t code = 0x100, data = 0x200, slot = 0x240, comment = 0x300, sections = 0x340;
  size_t loaded_end = 0x300;
  // The ELF header's section-header fields (offset, width).
  std::vector<std::pair<size_t, size_t>> sh_fields;
};

void put_word(std::string& s, size_t at, uint64_t v, bool wide) {
  auto* p = reinterpret_cast<uint8_t*>(s.data()) + at;
  orph::put_u32(p, static_cast<uint32_t>(v));
  if (wide) orph::put_u32(p + 4, static_cast<uint32_t>(v >> 32));
}
void put16(std::string& s, size_t at, uint16_t v) {
  orph::put_u16(reinterpret_cast<uint8_t*>(s.data()) + at, v);
}
void put32(std::string& s, size_t at, uint32_t v) {
  orph::put_u32(reinterpret_cast<uint8_t*>(s.data()) + at, v);
}

elf_fixture make_elf(bool wide) {
  elf_fixture f;
  f.wide = wide;
  std::string& s = f.image;
  s.assign(0x380, '\0');
  for (size_t i = f.code; i < f.data; ++i) s[i] = static_cast<char>(0x90 + i % 7);  // "code"
  for (size_t i = f.data; i < f.loaded_end; ++i) s[i] = static_cast<char>(i * 13);  // "data"
  const std::string tag = pf::seal_tag();
  s.replace(f.slot, tag.size(), tag);
  for (size_t i = f.slot + tag.size(); i < f.slot + pf::seal_slot_size; ++i) s[i] = 0;
  s.replace(f.comment, 20, "GCC: (built by test)");
  for (size_t i = f.sections; i < s.size(); ++i) s[i] = static_cast<char>(0xA0 + i % 5);

  s.replace(0, 4, "\x7f" "ELF");
  s[4] = wide ? 2 : 1;  // class
  s[5] = 1;             // little-endian
  s[6] = 1;             // version
  const size_t ehsize = wide ? 64 : 52, phsize = wide ? 56 : 32;
  put16(s, 16, 2);  // ET_EXEC
  put16(s, 18, wide ? 62 : 3);
  if (wide) {
    put_word(s, 32, ehsize, true);      // e_phoff
    put_word(s, 40, f.sections, true);  // e_shoff
    put16(s, 52, static_cast<uint16_t>(ehsize));
    put16(s, 54, static_cast<uint16_t>(phsize));
    put16(s, 56, 3);   // e_phnum
    put16(s, 58, 64);  // e_shentsize
    put16(s, 60, 1);   // e_shnum
    put16(s, 62, 0);   // e_shstrndx
    f.sh_fields = {{40, 8}, {58, 2}, {60, 2}, {62, 2}};
  } else {
    put_word(s, 28, ehsize, false);
    put_word(s, 32, f.sections, false);
    put16(s, 40, static_cast<uint16_t>(ehsize));
    put16(s, 42, static_cast<uint16_t>(phsize));
    put16(s, 44, 3);
    put16(s, 46, 40);
    put16(s, 48, 1);
    put16(s, 50, 0);
    f.sh_fields = {{32, 4}, {46, 2}, {48, 2}, {50, 2}};
  }
  struct ph {
    uint32_t type;
    uint64_t offset, size;
  };
  const ph phs[] = {{1, 0, f.data}, {4, f.comment, 0x20}, {1, f.data, f.loaded_end - f.data}};
  for (size_t i = 0; i < 3; ++i) {
    const size_t h = ehsize + i * phsize;
    put32(s, h, phs[i].type);
    if (wide) {
      put_word(s, h + 8, phs[i].offset, true);
      put_word(s, h + 16, 0x400000 + phs[i].offset, true);  // p_vaddr
      put_word(s, h + 32, phs[i].size, true);               // p_filesz
      put_word(s, h + 40, phs[i].size + 0x100, true);       // p_memsz
    } else {
      put_word(s, h + 4, phs[i].offset, false);
      put_word(s, h + 8, 0x8048000 + phs[i].offset, false);
      put_word(s, h + 16, phs[i].size, false);
      put_word(s, h + 20, phs[i].size + 0x100, false);
    }
  }
  return f;
}

std::string sealed(const std::string& image) {
  std::string error;
  std::optional<std::string> out = pf::seal_image(image, error);
  EXPECT_TRUE(out) << error;
  return out ? *out : std::string();
}

std::string flipped(std::string s, size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x01);
  return s;
}

class SealElf : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Classes, SealElf, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Elf64" : "Elf32"; });

TEST_P(SealElf, FillsOnlyTheSlotAndResealingChangesNothing) {
  const elf_fixture f = make_elf(GetParam());
  EXPECT_FALSE(pf::seal_ok(f.image));
  const std::string once = sealed(f.image);
  ASSERT_EQ(once.size(), f.image.size());
  for (size_t i = 0; i < once.size(); ++i)
    if (once[i] != f.image[i]) {
      EXPECT_GE(i, f.slot + 16) << "byte " << i << " outside the slot's value changed";
      EXPECT_LT(i, f.slot + pf::seal_slot_size) << "byte " << i;
    }
  EXPECT_TRUE(pf::seal_ok(once));
  EXPECT_EQ(sealed(once), once);
}

// Every byte of the loaded segments counts, the slot included, apart from
// the ELF header's section-header fields.
TEST_P(SealElf, EveryLoadedByteIsCovered) {
  const elf_fixture f = make_elf(GetParam());
  const std::string image = sealed(f.image);
  std::set<size_t> sh;
  for (auto [at, n] : f.sh_fields)
    for (size_t i = 0; i < n; ++i) sh.insert(at + i);
  for (size_t i = 0; i < f.loaded_end; ++i) {
    if (sh.count(i)) continue;
    EXPECT_FALSE(pf::seal_ok(flipped(image, i))) << "byte " << i;
  }
}

// What strip and objcopy change: bytes outside the loaded segments, the
// section-header fields, and the file's tail cut off after the segments.
TEST_P(SealElf, WhatStrippingChangesIsNotCovered) {
  const elf_fixture f = make_elf(GetParam());
  const std::string image = sealed(f.image);
  for (size_t i = f.loaded_end; i < image.size(); ++i)
    EXPECT_TRUE(pf::seal_ok(flipped(image, i))) << "byte " << i;

  std::string stripped = image.substr(0, f.loaded_end);
  for (auto [at, n] : f.sh_fields)
    for (size_t i = 0; i < n; ++i) stripped[at + i] = static_cast<char>(0x5A + i);
  EXPECT_TRUE(pf::seal_ok(stripped));
  // Cut inside the last segment, it is refused.
  EXPECT_FALSE(pf::seal_ok(image.substr(0, f.loaded_end - 1)));
}

TEST(Seal, RefusesWhatItCannotSeal) {
  const elf_fixture f = make_elf(true);
  const std::string tag = pf::seal_tag();
  std::string two_slots = f.image;
  two_slots.replace(f.code + 8, tag.size(), tag);
  std::string no_slot = f.image;
  no_slot[f.slot] = 'X';
  std::string slot_outside = no_slot;  // the tag only in the unloaded part
  slot_outside.replace(f.comment, tag.size(), tag);
  std::string big_endian = f.image;
  big_endian[5] = 2;
  std::string no_headers = f.image;
  put16(no_headers, 56, 0);
  std::string past_end = f.image;
  put_word(past_end, 64 + 2 * 56 + 32, 0x1000, true);  // last segment's p_filesz

  const struct {
    const char* name;
    std::string image;
  } cases[] = {
      {"empty", ""},
      {"not ELF", std::string(0x200, 'x')},
      {"big-endian", big_endian},
      {"no program headers", no_headers},
      {"segment past the end", past_end},
      {"cut inside the header", f.image.substr(0, 40)},
      {"no slot", no_slot},
      {"slot only outside the segments", slot_outside},
      {"two slots", two_slots},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(pf::seal_image(c.image, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_FALSE(pf::seal_ok(c.image)) << c.name;
  }
}

TEST(SealFile, SealsInPlaceKeepsModeAndLeavesRefusedFilesAlone) {
  ptest::scratch s;
  const std::string prog = s / "prog";
  const elf_fixture f = make_elf(true);
  s.file("prog", f.image);
  ASSERT_EQ(chmod(prog.c_str(), 0751), 0);

  std::string err;
  ASSERT_TRUE(pf::seal_file(prog, err)) << err;
  const std::string once = ptest::slurp(prog);
  EXPECT_EQ(once, sealed(f.image));
  ASSERT_TRUE(pf::seal_file(prog, err)) << err;
  EXPECT_EQ(ptest::slurp(prog), once);
  struct stat st;
  ASSERT_EQ(stat(prog.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);

  s.file("text", "not a program");
  EXPECT_FALSE(pf::seal_file(s / "text", err));
  EXPECT_NE(err.find("not an ELF file"), std::string::npos) << err;
  EXPECT_EQ(ptest::slurp(s / "text"), "not a program");
  EXPECT_FALSE(pf::seal_file(s / "missing", err));
  // No temporary files are left behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(s.path))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"prog", "text"}));
}

// What a check finds (the programs' refusal of each state is tested with
// the console layer, tests/console/info_request_test.cpp).
TEST(CheckProgramFile, States) {
  ptest::scratch s;
  s.file("good", sealed(make_elf(true).image));
  s.file("bad", flipped(ptest::slurp(s / "good"), 0x150));

  pf::self_check_result r = pf::check_program_file(s / "good", "/usr/bin/x");
  EXPECT_EQ(r.state, pf::seal_state::ok);
  EXPECT_EQ(r.path, "/usr/bin/x");

  r = pf::check_program_file(s / "bad", "/usr/bin/x");
  EXPECT_EQ(r.state, pf::seal_state::altered);
  EXPECT_EQ(r.path, "/usr/bin/x");

  // A missing /proc or a file that cannot be read is not called damaged.
  r = pf::check_program_file(s / "missing", "");
  EXPECT_EQ(r.state, pf::seal_state::unreadable);
  EXPECT_EQ(r.error, ENOENT);
  EXPECT_EQ(r.path, s / "missing");
}

// The test program itself is never sealed, though it carries a slot.
TEST(SelfCheck, UnsealedProgramIsAltered) {
  const pf::self_check_result r = pf::self_check();
  EXPECT_EQ(r.state, pf::seal_state::altered);
  EXPECT_NE(r.path.find("test_platform"), std::string::npos) << r.path;
}

}  // namespace
