// Letters to many files of one folder, sent as a block: the mail files in
// LORD's folder, one letter per removal the transfer applied.
#pragma once
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orph {

// The mail files of one folder, for the letters of one block, sent one
// after another. Each letter goes where add_line (data/textfile.h) would
// put it and with the bytes it would write (the lines joined by CR LF and
// ended by CR LF, over a final Ctrl-Z, otherwise in one append-mode write);
// what differs is how often the folder is read to find the names there in
// another spelling.
//
// Where the folder's listing is kept current by change notifications (the
// local file systems, an overlay) each letter is add_line's: the kept
// listing is asked, which costs no look at the folder. Elsewhere (FUSE and
// network mounts) add_line would read the folder again for every new file,
// since the letter before changed it; here the folder is read once, at the
// first letter, and for each letter after:
//   - a name that reading found in some spelling (the exact one first,
//     else the first other in sorted order, as a lookup chooses) is
//     appended to in that spelling;
//   - a name it found in no spelling is made by an exclusive create of the
//     composed spelling; when that fails because another program made it
//     meanwhile, it is opened by that name and appended to, and when that
//     open finds it gone, the letter is add_line's (one lookup);
//   - a file the block made or found so is added to what the reading
//     found, so that a second letter to it in the block appends.
// A file another program makes during the block, under a name the reading
// found in no spelling and in a spelling other than the composed one, is
// not seen: the block makes the composed spelling beside it.
//
// Every open and create is the platform's (open_native): no link
// followed, no FIFO waited on, no file with a second link written, a file
// made as root given to the folder's owner.
class mail_folder {
 public:
  // folder: the folder's text as stored, with its closing separator ("" for
  // the current folder), as world_files::lord holds it. Nothing is looked
  // at before the first letter.
  explicit mail_folder(std::string folder);

  // As add_line(fn, s): s (one line or several joined by CR LF) and CR LF
  // appended to fn, which is created when missing. True when written;
  // false with errno telling why. fn is a name in this value's folder, its
  // text followed by the file's name (world_files::mail); any other name,
  // and a file name with bytes above 127 (which a lookup also seeks in
  // UTF-8), goes to add_line itself.
  bool add_line(std::string_view fn, std::string_view s);

 private:
  // The folder's names as one reading found them, and those added since,
  // found case-blind.
  class view {
   public:
    void fill(std::vector<std::string>&& names);
    // The spelling a lookup chooses for name (see above); "" when the view
    // has none.
    std::string spelling_of(std::string_view name) const;
    void add(std::string_view spelling);
    void drop(std::string_view spelling);

    // Case-blind order, then by bytes; a bare case-blind key (nocase)
    // finds every spelling of a name.
    struct nocase {
      std::string_view name;
    };
    struct order {
      using is_transparent = void;
      bool operator()(std::string_view a, std::string_view b) const;
      bool operator()(nocase a, std::string_view b) const;
      bool operator()(std::string_view a, nocase b) const;
    };

   private:
    std::vector<std::string> listed_;          // in that order
    std::set<std::string, order> added_;
  };

  enum class how { undecided, per_letter, listed };
  void decide(std::string_view first_name);
  bool send_listed(std::string_view fn, std::string_view name, std::string_view s);

  std::string folder_;  // as stored
  how how_ = how::undecided;
  std::string dir_;  // the folder's native path ("" or ending in '/'), once listed
  view names_;
};

}  // namespace orph
