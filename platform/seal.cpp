// The executable seal. Slot layout, 32 bytes in the program's read-only
// data:
//    0 16 tag (seal_tag(), fixed at build time)
//   16  4 CRC-32C of the loaded bytes, little-endian
//   20  4 number of segment bytes covered (low 32 bits), little-endian
//   24  4 slot format, 2 once sealed (0 in a program never sealed; 1 was
//         a CRC-32 of the same bytes)
//   28  4 reserved, 0
// Bytes 16 to 31 are the slot's value bytes: they count as zero when the
// checksum is computed, so that filling them in does not change it.
//
// What the checksum covers, in this order: every PT_LOAD program header as
// it stands in the file, then the file bytes of every PT_LOAD segment, both
// in program-header order. The ELF header lies in the first segment; its
// section-header fields (e_shoff, e_shentsize, e_shnum, e_shstrndx) count
// as zero, because stripping rewrites the section table and nothing loads
// it. ELF is decoded field by field, little-endian, for both classes.
#include "platform/seal.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define ORPH_CRC32C_SSE42 1
#endif

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/file.h"
#include "platform/replace.h"
#include "platform/sys.h"
#include "platform/sysio.h"

namespace pf {

namespace {

// The slot of this program, in its read-only data: the seal tool fills it
// in the file, and nothing writes it while the program runs. It is read
// through slot_bytes() alone.
[[gnu::used]] const unsigned char seal_slot[seal_slot_size] = {
    'O', 'R', 'P', 'H', 'A', 'N', 'A', 'G', 'E', '-', 'S', 'E', 'A', 'L', 0x1A, 0xA5};

// The slot, through a pointer the compiler cannot see through: it neither
// folds the reads (which would put a second copy of the tag into the code,
// and the tag must occur exactly once in the loaded bytes) nor takes the
// value bytes for what the build wrote.
const unsigned char* slot_bytes() {
  const unsigned char* p = seal_slot;
  __asm__("" : "+r"(p));
  return p;
}

constexpr size_t slot_value_at = 16;
constexpr uint32_t slot_format = 2;

// CRC-32C tables for eight bytes at a time: row 0 is the byte-wise table,
// row k the CRC of a byte followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> make_crc_tables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0x82F63B78u ^ (c >> 1)) : (c >> 1);
    t[0][i] = c;
  }
  for (size_t k = 1; k < 8; ++k)
    for (size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
constexpr std::array<std::array<uint32_t, 256>, 8> crc_tables = make_crc_tables();

#if defined(ORPH_CRC32C_SSE42)
// The processor's CRC-32C instruction (SSE 4.2), eight bytes a step: some
// four times the speed of the tables.
[[gnu::target("sse4.2")]] uint32_t crc32c_sse42(const uint8_t* p, size_t n, uint32_t c) {
  uint64_t c64 = c;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);  // the image is little-endian, as is the processor
    c64 = __builtin_ia32_crc32di(c64, v);
  }
  c = static_cast<uint32_t>(c64);
  for (; n > 0; --n, ++p) c = __builtin_ia32_crc32qi(c, *p);
  return c;
}
// One cpuid (the compiler's own feature test asks a dozen, each a trip to
// the hypervisor in a virtual machine): asked once per checksum, whose
// pieces are handed the answer (crc32c_with).
bool have_sse42() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_SSE4_2) != 0;
}
#else
bool have_sse42() { return false; }
#endif

// The checksum with the processor's instruction when `sse42` (which
// have_sse42() answered), else by tables.
uint32_t crc32c_with(bool sse42, std::string_view bytes, uint32_t crc) {
#if defined(ORPH_CRC32C_SSE42)
  if (sse42)
    return ~crc32c_sse42(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ~crc);
#else
  (void)sse42;
#endif
  return crc32c_by_table(bytes, crc);
}

const uint8_t* u8(std::string_view s, size_t at) {
  return reinterpret_cast<const uint8_t*>(s.data()) + at;
}
uint64_t get_u64(const uint8_t* p) {
  return static_cast<uint64_t>(orph::get_u32(p)) |
         (static_cast<uint64_t>(orph::get_u32(p + 4)) << 32);
}

// Field positions of the two ELF classes.
struct elf_class {
  bool wide;              // ELF64
  size_t ehdr_size;
  size_t phoff_at, shoff_at, phentsize_at, phnum_at;
  size_t shentsize_at;    // e_shentsize, e_shnum, e_shstrndx follow it
  size_t ph_size;
  size_t ph_offset_at, ph_filesz_at;
};
constexpr elf_class elf32{false, 52, 28, 32, 42, 44, 46, 32, 4, 16};
constexpr elf_class elf64{true, 64, 32, 40, 54, 56, 58, 56, 8, 32};

struct segment {
  size_t header;  // file offset of its program header
  size_t offset;
  size_t size;
};

uint64_t word(const elf_class& c, std::string_view img, size_t at) {
  return c.wide ? get_u64(u8(img, at)) : orph::get_u32(u8(img, at));
}

// The class of an ELF image: its field positions. Null, with `error` set,
// when the image is no little-endian ELF file of a known class with its
// whole header.
const elf_class* elf_class_of(std::string_view img, std::string& error) {
  if (img.size() < 16 || std::memcmp(img.data(), "\x7f" "ELF", 4) != 0) {
    error = "not an ELF file";
    return nullptr;
  }
  if (img[5] != 1) {
    error = "not a little-endian ELF file";
    return nullptr;
  }
  const elf_class* cls = img[4] == 1 ? &elf32 : img[4] == 2 ? &elf64 : nullptr;
  if (cls == nullptr) {
    error = "unknown ELF class";
    return nullptr;
  }
  if (img.size() < cls->ehdr_size) {
    error = "ELF header cut short";
    return nullptr;
  }
  return cls;
}

// The PT_LOAD segments of an image, checked to lie within it.
bool load_segments(std::string_view img, const elf_class*& cls, std::vector<segment>& segs,
                   std::string& error) {
  cls = elf_class_of(img, error);
  if (cls == nullptr) return false;
  const elf_class& c = *cls;
  const uint64_t phoff = word(c, img, c.phoff_at);
  const uint16_t phentsize = orph::get_u16(u8(img, c.phentsize_at));
  const uint16_t phnum = orph::get_u16(u8(img, c.phnum_at));
  if (phnum == 0 || phnum == 0xFFFF || phentsize < c.ph_size) {
    error = "no usable program header table";
    return false;
  }
  if (phoff > img.size() || static_cast<uint64_t>(phnum) * phentsize > img.size() - phoff) {
    error = "program header table runs past the end of the file";
    return false;
  }
  segs.clear();
  for (uint16_t i = 0; i < phnum; ++i) {
    const size_t h = static_cast<size_t>(phoff) + static_cast<size_t>(i) * phentsize;
    if (orph::get_u32(u8(img, h)) != 1) continue;  // PT_LOAD
    const uint64_t off = word(c, img, h + c.ph_offset_at);
    const uint64_t size = word(c, img, h + c.ph_filesz_at);
    if (off > img.size() || size > img.size() - off) {
      error = "a loaded segment runs past the end of the file";
      return false;
    }
    segs.push_back({h, static_cast<size_t>(off), static_cast<size_t>(size)});
  }
  if (segs.empty()) {
    error = "no loaded segment";
    return false;
  }
  return true;
}

// The slot's offset: the one place in the loaded bytes where the tag
// starts and the whole slot fits in the same segment.
bool find_slot(std::string_view img, const std::vector<segment>& segs, size_t& slot,
               std::string& error) {
  const std::string tag = seal_tag();
  std::set<size_t> found;
  for (const segment& s : segs) {
    const std::string_view data = img.substr(s.offset, s.size);
    for (size_t at = data.find(tag); at != std::string_view::npos; at = data.find(tag, at + 1))
      if (at + seal_slot_size <= data.size()) found.insert(s.offset + at);
  }
  if (found.size() != 1) {
    error = found.empty() ? "no seal slot in the loaded segments"
                          : "the seal slot's tag occurs more than once";
    return false;
  }
  slot = *found.begin();
  return true;
}

std::string slot_value(const seal_layout& m) {
  uint8_t v[seal_slot_size - slot_value_at] = {};
  orph::put_u32(v, m.crc);
  orph::put_u32(v + 4, m.covered);
  orph::put_u32(v + 8, slot_format);
  return std::string(reinterpret_cast<const char*>(v), sizeof v);
}

// A span of the image's bytes.
struct byte_range {
  size_t at;
  size_t size;
};

// The checksum of n zero bytes, continued from crc.
uint32_t crc32c_zeros(bool sse42, size_t n, uint32_t crc) {
  static constexpr char zeros[16] = {};
  for (; n > 0; n -= std::min(n, sizeof zeros))
    crc = crc32c_with(sse42, {zeros, std::min(n, sizeof zeros)}, crc);
  return crc;
}

// The checksum of img's bytes [at, at + n) continued from crc, with every
// byte inside one of the `zero` ranges taken as zero.
template <size_t N>
uint32_t crc32c_zeroed(bool sse42, std::string_view img, size_t at, size_t n,
                      const byte_range (&zero)[N], uint32_t crc) {
  const size_t end = at + n;
  while (at < end) {
    // The first of the zero ranges that still lies ahead, cut to [at, end).
    size_t z_from = end, z_to = end;
    for (const byte_range& r : zero) {
      if (r.size == 0 || r.at + r.size <= at || r.at >= end) continue;
      const size_t from = std::max(r.at, at);
      if (from < z_from) {
        z_from = from;
        z_to = std::min(r.at + r.size, end);
      }
    }
    crc = crc32c_with(sse42, img.substr(at, z_from - at), crc);
    crc = crc32c_zeros(sse42, z_to - z_from, crc);
    at = z_to;
  }
  return crc;
}

}  // namespace

// Eight bytes a step (the program's image is checked whole at every
// start), the rest a byte at a time.
uint32_t crc32c_by_table(std::string_view bytes, uint32_t crc) {
  const auto& t = crc_tables;
  uint32_t c = ~crc;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    const uint32_t lo = c ^ orph::get_u32(p);
    const uint32_t hi = orph::get_u32(p + 4);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; n > 0; --n, ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint32_t crc32c(std::string_view bytes, uint32_t crc) {
  return crc32c_with(have_sse42(), bytes, crc);
}

std::string seal_tag() {
  std::string tag(slot_value_at, '\0');
  const unsigned char* slot = slot_bytes();
  for (size_t i = 0; i < slot_value_at; ++i) tag[i] = static_cast<char>(slot[i]);
  return tag;
}

std::optional<seal_layout> seal_measure(std::string_view image, std::string& error) {
  const elf_class* cls = nullptr;
  std::vector<segment> segs;
  if (!load_segments(image, cls, segs, error)) return std::nullopt;
  seal_layout m;
  if (!find_slot(image, segs, m.slot, error)) return std::nullopt;

  // The bytes that do not count, read as zero where they fall in what is
  // covered (the image itself is not copied: at every start it is the
  // program's whole file).
  const size_t sh_fields = cls->wide ? 8 : 4;
  const byte_range zero[] = {{cls->shoff_at, sh_fields},
                             {cls->shentsize_at, 6},
                             {m.slot + slot_value_at, seal_slot_size - slot_value_at}};
  const bool sse42 = have_sse42();
  uint32_t crc = 0;
  uint64_t covered = 0;
  for (const segment& s : segs) crc = crc32c_zeroed(sse42, image, s.header, cls->ph_size, zero, crc);
  for (const segment& s : segs) {
    crc = crc32c_zeroed(sse42, image, s.offset, s.size, zero, crc);
    covered += s.size;
  }
  m.crc = crc;
  m.covered = static_cast<uint32_t>(covered);
  return m;
}

std::optional<std::string> seal_image(std::string_view image, std::string& error) {
  const std::optional<seal_layout> m = seal_measure(image, error);
  if (!m) return std::nullopt;
  std::string out(image);
  const std::string v = slot_value(*m);
  out.replace(m->slot + slot_value_at, v.size(), v);
  return out;
}

bool seal_ok(std::string_view image) {
  std::string error;
  const std::optional<seal_layout> m = seal_measure(image, error);
  return m && image.substr(m->slot + slot_value_at, seal_slot_size - slot_value_at) ==
                  slot_value(*m);
}

namespace {

// A program file's bytes, mapped read-only rather than read into memory:
// the file is in the page cache already (the program runs from it), and a
// copy of it would cost a fresh page of memory per 4 KiB at every start.
// A file that cannot be mapped is read whole instead.
class program_image {
 public:
  // False with errno set when the file cannot be opened or read.
  bool load(const std::string& path) {
    const int fd = sys.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st;
    if (sys.fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* at = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (at != MAP_FAILED) {
        map_ = at;
        size_ = static_cast<size_t>(st.st_size);
        sys.close(fd);
        return true;
      }
    }
    sys.close(fd);
    std::optional<std::string> whole = read_whole(path);
    if (!whole) return false;
    copy_ = std::move(*whole);
    return true;
  }
  ~program_image() {
    if (map_ != nullptr) ::munmap(map_, size_);
  }
  std::string_view bytes() const {
    return map_ != nullptr ? std::string_view(static_cast<const char*>(map_), size_)
                           : std::string_view(copy_);
  }

 private:
  void* map_ = nullptr;
  size_t size_ = 0;
  std::string copy_;
};

}  // namespace

self_check_result check_program_file(const std::string& open_path,
                                     const std::string& shown_path) {
  self_check_result r;
  r.path = shown_path.empty() ? open_path : shown_path;
  program_image image;
  if (!image.load(open_path)) {
    r.state = seal_state::unreadable;
    r.error = errno;
    return r;
  }
  r.state = seal_ok(image.bytes()) ? seal_state::ok : seal_state::altered;
  return r;
}

self_check_result self_check() {
  // Opening /proc/self/exe reaches the very file the process runs from,
  // even when it was replaced or deleted since; the link's text only
  // names it in messages, so it is read only for one.
  self_check_result r = check_program_file("/proc/self/exe", "/proc/self/exe");
  if (r.state != seal_state::ok) {
    const std::string named = self_path();
    if (!named.empty()) r.path = named;
  }
  return r;
}

bool seal_file(const std::string& native_path, std::string& error) {
  std::optional<std::string> image = read_whole(native_path);
  if (!image) {
    error = "cannot read " + native_path;
    return false;
  }
  std::string why;
  std::optional<std::string> sealed = seal_image(*image, why);
  if (!sealed) {
    error = native_path + ": " + why;
    return false;
  }
  if (*sealed == *image) return true;  // already sealed as it is

  struct stat st;
  if (::stat(native_path.c_str(), &st) != 0) {
    error = "cannot stat " + native_path;
    return false;
  }
  const std::string tmp = native_path + ".seal." + std::to_string(::getpid());
  const replace_how how{.exclusive = true, .mode = static_cast<int>(st.st_mode & 07777)};
  replace_step failed_at = replace_step::none;
  if (replace_native(native_path, tmp, *sealed, how, &failed_at) == 0) return true;
  error = failed_at == replace_step::make_temp ? "cannot create " + tmp : "cannot write " + native_path;
  return false;
}

}  // namespace pf
