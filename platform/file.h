// Files with the open modes the programs use. Every name given here is a
// DOS name; it is resolved with resolve_path() before the system sees it.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pf {

enum class open_mode {
  read,        // existing file, read only
  write,       // existing file, write only, no create, no truncate
  read_write,  // existing file, read and write, no truncate
  create_rw,   // create or truncate, read and write
  create_new,  // create only when absent (exclusive), read and write
  append,      // create when absent; every write goes to the end (one write each)
  read_append, // existing file, read and write, every write goes to the end
};

// A file opened by open_file(). Move-only; closes itself.
class file {
 public:
  file() = default;
  explicit file(int fd) : fd_(fd) {}
  file(file&& o) noexcept : fd_(o.fd_), ahead_(std::move(o.ahead_)) { o.fd_ = -1; }
  file& operator=(file&& o) noexcept;
  file(const file&) = delete;
  file& operator=(const file&) = delete;
  ~file();

  // Length in bytes, or -1 when it cannot be had.
  int64_t length() const;
  // Reads up to n bytes at offset; returns the bytes read (0 at or past the
  // end, fewer than n only at the end), or -1 with errno kept when the
  // system failed the read. A read that fails part way is -1 as well: the
  // bytes before the failure are no answer the caller can trust whole.
  int64_t read_at(uint32_t offset, void* buf, size_t n) const;
  // From now on reads are served from blocks of `bytes` read ahead, for a
  // pass over a file read from start to end in small pieces: a piece read
  // gives what the file held when its block was read. Writes through this
  // object drop the block.
  void read_ahead(size_t bytes);
  // Writes n bytes at offset with one call; true when all were written.
  bool write_at(uint32_t offset, const void* buf, size_t n) const;
  // Writes n bytes at the current end (append mode) with one call.
  bool append(const void* buf, size_t n) const;
  // Ends append mode (read_append, append): later writes go where write_at
  // puts them. False with errno when the system refused.
  bool stop_append() const;
  // Flushes to the device (used before a rename replaces a file).
  bool sync() const;
  void close();
  bool is_open() const { return fd_ >= 0; }

 private:
  struct block {
    std::unique_ptr<char[]> data;
    size_t size = 0;      // capacity
    uint32_t start = 0;   // file offset of data[0]
    size_t len = 0;       // bytes held
    bool valid = false;
  };
  int64_t read_direct(uint32_t offset, void* buf, size_t n) const;

  int fd_ = -1;
  std::unique_ptr<block> ahead_;
};

// Opens a file; nullopt when the system refuses (missing file for the
// modes that do not create, a file that exists for create_new, ...).
std::optional<file> open_file(std::string_view dos_name, open_mode mode);

// Opens the file at a native path already resolved (resolve_path), with no
// lookup of its name and, unlike open_file, no look at what it is: for a
// caller that knows (a directory opened so reads with EISDIR).
std::optional<file> open_native(const std::string& native, open_mode mode);

// Deletes a file; true when it was deleted.
bool remove_file(std::string_view dos_name);

// What a DOS name leads to on disk, after resolve_path().
enum class name_kind { none, file, directory, other };
name_kind kind_of(std::string_view dos_name);


// True when both names lead to the same existing file.
bool same_file(std::string_view dos_a, std::string_view dos_b);

// Whether this program may work in the folder a DOS name stands for: list
// it, reach the files in it and make new ones there (read, search and
// write permission), judged without making a file. 0, or the errno that
// tells why not (EACCES, EROFS, ENOENT, ...).
int folder_usable(std::string_view dos_dir);

// DOS find-first: true when at least one regular file (never a directory)
// matches the pattern. The pattern's last component may hold '*' and '?';
// every component is matched case-blind.
bool find_first(std::string_view dos_pattern);

// For a program started as root: a file it has just made (made_here: an
// exclusive create, with permissions `asked` before the umask) in a folder
// it works in as the folder's owner gets the folder's group, and read and
// write for the group when the folder is group-writable, so that the
// nodes, which run as that group's accounts, go on writing it. A file that
// was there already is never changed. Costs no system call when nothing
// is to change (a folder's owner and mode are asked at most once a
// second). False when the change could not be made (errno tells why).
bool give_to_folder_owner(int fd, const char* native_path, bool made_here,
                          mode_t asked = 0666) noexcept;

// Reads a whole plain file at a native path, without following a link
// there or waiting on a FIFO; nullopt, with errno set, on failure (a link
// or anything but a plain file is err_symlink or err_not_regular,
// oserror.h).
std::optional<std::string> read_whole(std::string_view native_path);

}  // namespace pf
