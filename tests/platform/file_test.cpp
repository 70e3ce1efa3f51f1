// Files: what each open mode does to missing and existing files, record
// I/O at 32-bit offsets, appends, rename and identity.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include "platform/file.h"
#include "platform/replace.h"
#include "platform/resolve.h"
#include "platform/sysio.h"
#include "tests/platform/helpers.h"

namespace {

using pf::open_mode;

TEST(OpenFile, ModesOnMissingAndExistingFiles) {
  struct row {
    const char* what;
    open_mode mode;
    bool exists_before;
    bool opens;
    int64_t length_after;  // -1: the file must not exist afterwards
  } rows[] = {
      {"read missing", open_mode::read, false, false, -1},
      {"write missing does not create", open_mode::write, false, false, -1},
      {"read_write missing", open_mode::read_write, false, false, -1},
      {"create_rw missing", open_mode::create_rw, false, true, 0},
      {"create_new missing", open_mode::create_new, false, true, 0},
      {"append missing creates", open_mode::append, false, true, 0},
      {"read existing", open_mode::read, true, true, 5},
      {"write existing keeps length", open_mode::write, true, true, 5},
      {"read_write existing keeps length", open_mode::read_write, true, true, 5},
      {"create_rw truncates", open_mode::create_rw, true, true, 0},
      {"create_new refuses existing", open_mode::create_new, true, false, 5},
      {"append existing keeps length", open_mode::append, true, true, 5},
  };
  for (const row& r : rows) {
    ptest::scratch s;
    s.dir("dir");
    if (r.exists_before) s.file("dir/data.dat", "hello");
    auto f = pf::open_file(s.path + "\\DIR\\DATA.DAT", r.mode);
    EXPECT_EQ(f.has_value(), r.opens) << r.what;
    if (f) {
      EXPECT_EQ(f->length(), r.length_after) << r.what;
    }
    struct stat st;
    // Whatever exists afterwards sits in the directory found case-blind.
    const bool there = stat((s / "dir/data.dat").c_str(), &st) == 0 ||
                       stat((s / "dir/DATA.DAT").c_str(), &st) == 0;
    EXPECT_EQ(there, r.length_after >= 0) << r.what;
    if (there) {
      EXPECT_EQ(st.st_size, r.length_after) << r.what;
    }
  }
}

TEST(OpenFile, CreatedNameKeepsItsSpellingAndPermissions) {
  ptest::scratch s;
  s.dir("lord");
  mode_t old = umask(022);
  auto f = pf::open_file(s.path + "\\LORD\\MAIL3.DAT", open_mode::create_rw);
  umask(old);
  ASSERT_TRUE(f);
  struct stat st;
  ASSERT_EQ(stat((s / "lord/MAIL3.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Found again whatever case the name is given in.
  EXPECT_TRUE(pf::open_file(s.path + "/LORD/mail3.dat", open_mode::read));
}

TEST(OpenFile, DirectoryIsNoFile) {
  ptest::scratch s;
  s.dir("sub");
  EXPECT_FALSE(pf::open_file(s / "SUB", open_mode::read));
}

TEST(FileIo, RecordsAtOffsetsAndAppends) {
  ptest::scratch s;
  s.file("rec.dat", std::string(10, '.'));
  auto f = pf::open_file(s / "rec.dat", open_mode::read_write);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->write_at(4, "AB", 2));
  char buf[16] = {};
  EXPECT_EQ(f->read_at(3, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), ".AB.");
  EXPECT_EQ(f->read_at(8, buf, 16), 2);  // short at the end
  EXPECT_EQ(f->read_at(10, buf, 4), 0);  // at the end
  EXPECT_EQ(f->read_at(500, buf, 4), 0);  // past it
  f->close();
  EXPECT_EQ(ptest::slurp(s / "rec.dat"), "....AB....");

  // Append mode writes at the end even after a positioned write elsewhere.
  auto a = pf::open_file(s / "REC.DAT", open_mode::append);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->append("xy\r\n", 4));
  EXPECT_TRUE(a->write_at(0, "Z", 1));
  EXPECT_TRUE(a->append("q", 1));
  a->close();
  const std::string got = ptest::slurp(s / "rec.dat");
  EXPECT_EQ(got.substr(0, 14), "....AB....xy\r\n");
  EXPECT_EQ(got.back(), 'q');
}

TEST(FileIo, OffsetsAboveTwoGigabytes) {
  ptest::scratch s;
  auto f = pf::open_file(s / "big.dat", open_mode::create_rw);
  ASSERT_TRUE(f);
  const uint32_t off = 3000000000u;  // beyond a signed 32-bit offset
  if (!f->write_at(off, "xy", 2)) GTEST_SKIP() << "file system refuses a sparse 3 GB file";
  EXPECT_EQ(f->length(), int64_t{3000000002});
  char buf[2] = {};
  EXPECT_EQ(f->read_at(off, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "xy");
}

TEST(FileOps, RemoveRenameAndSameFile) {
  ptest::scratch s;
  s.dir("cfg");
  s.file("cfg/orphan.cfg", "old");
  s.file("cfg/orphan.new", "new");
  const std::string d = s.path + "\\CFG\\";

  EXPECT_TRUE(pf::same_file(d + "ORPHAN.CFG", s / "cfg/orphan.cfg"));
  EXPECT_FALSE(pf::same_file(d + "ORPHAN.CFG", d + "ORPHAN.NEW"));
  EXPECT_FALSE(pf::same_file(d + "ORPHAN.CFG", d + "MISSING"));

  // A rename over, by the names the DOS names lead to.
  const auto rename_dos = [](const std::string& from, const std::string& to) {
    return pf::rename_over(pf::resolve_path(from), pf::resolve_path(to));
  };
  EXPECT_TRUE(rename_dos(d + "ORPHAN.NEW", d + "ORPHAN.CFG"));
  EXPECT_EQ(ptest::slurp(s / "cfg/orphan.cfg"), "new");
  EXPECT_EQ(ptest::slurp(s / "cfg/orphan.new"), "");
  EXPECT_FALSE(rename_dos(d + "ORPHAN.NEW", d + "ORPHAN.CFG"));

  EXPECT_TRUE(pf::remove_file(d + "ORPHAN.CFG"));
  EXPECT_FALSE(pf::remove_file(d + "ORPHAN.CFG"));
  EXPECT_FALSE(pf::find_first(d + "*"));
}

// Reads served from blocks read ahead give the same bytes as direct reads
// for every record of a file with a trailing partial record, in few calls;
// a read past the end looks at the file again (it may have grown), and a
// write through the object drops the block.
TEST(ReadAhead, SameBytesAsDirectReadsInFewCalls) {
  ptest::scratch s;
  std::string data;
  for (int i = 0; i < 1000 * 236 + 100; ++i) data += static_cast<char>(i * 7 + i / 236);
  s.file("P.DAT", data);
  auto f = pf::open_file(s / "P.DAT", open_mode::read_write);
  ASSERT_TRUE(f);
  f->read_ahead(256 * 236);
  pf::install_fault(pf::fault{pf::sys_kind::read, 0, 0, false});  // counts only
  for (uint32_t r = 0; r <= 1000; ++r) {
    char rec[236] = {};
    const size_t want = r < 1000 ? 236 : 100;
    ASSERT_EQ(f->read_at(r * 236, rec, sizeof rec), static_cast<int64_t>(want)) << r;
    ASSERT_EQ(std::string(rec, want), data.substr(r * 236, want)) << r;
  }
  EXPECT_LE(pf::calls_made(pf::sys_kind::read), 5);
  char rec[236];
  EXPECT_EQ(f->read_at(1001 * 236, rec, sizeof rec), 0);
  pf::clear_fault();

  // Grown by another writer: the piece past the old end is read afresh.
  {
    const int fd = ::open((s / "P.DAT").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, std::string(236 * 2, 'g').data(), 236 * 2), 236 * 2);
    ::close(fd);
  }
  ASSERT_EQ(f->read_at(1001 * 236, rec, sizeof rec), 236);
  EXPECT_EQ(std::string(rec, 236), std::string(236, 'g'));
  ASSERT_EQ(f->read_at(1000 * 236, rec, sizeof rec), 236);
  EXPECT_EQ(std::string(rec, 236), data.substr(1000 * 236, 100) + std::string(136, 'g'));

  // A write through the object is seen by the next read.
  ASSERT_TRUE(f->write_at(1001 * 236, std::string(236, 'w').data(), 236));
  ASSERT_EQ(f->read_at(1001 * 236, rec, sizeof rec), 236);
  EXPECT_EQ(std::string(rec, 236), std::string(236, 'w'));
}

}  // namespace
