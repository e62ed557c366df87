#pragma once
// Saving a file so that a failed save never destroys the old one: the bytes go to a temporary file
// in the target's folder, are synced, and the file is renamed over the target. The temporary file
// has no name another user can reach until it replaces the target: it is made without a name
// (O_TMPFILE) or, where the file system cannot, in a folder of the saver's own (0700). It stays
// the saver's own (owner and mode 0600) until its bytes are whole: only then does it take the
// owner, group, extended attributes and mode of the file the save began with (held open from the
// start, whatever is put at the name later; for a new file what creating it there makes: the
// folder's default ACL limited by 0666, or 0666 less the umask), and it replaces whatever regular
// file holds the name then: of concurrent saves the last rename wins. A link, folder or special
// file put at the name meanwhile refuses the save (but for a short window before the rename). The
// folder is opened once: every step is done in it, whatever is renamed meanwhile. Where the file
// system keeps no modes or owners (FAT, exFAT, NFS with root squashed), the saver's folder is
// used as the file system shows it.
// A file the process may write but cannot give a new file the owner and group of (it is neither
// the superuser nor the owner, or the owner outside the file's group) is never replaced: once the
// temporary file holds all the bytes, they are written over the old file in place, so its owner,
// group, mode, ACL, attributes and hard links stay. That write is not atomic: a save killed during
// it leaves the file partly written (a writer that fails, or a save freed before Commit, leaves it
// untouched). A file deleted, or replaced at its name, since the save began is not written: the
// save refuses and leaves what is there.
// Otherwise a save behaves as writing the file in place would: through a symbolic link it
// replaces the file the link names and keeps the link, following links only as the kernel does
// in shared folders (in a sticky folder anyone may write, only the saver's own links and those of
// the folder's owner), whatever the machine's setting; a file that may not be written is
// refused; errors, write errors of the temporary file included, name the caller's file. One
// difference: the save creates a file in the target's folder, so a folder the process may not
// write refuses the save (Permission denied) even of a file it may write; the old file stays.
// A target that is not a regular file (a device, a FIFO) cannot be replaced, and a name that
// stands for an open descriptor (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, or a link
// to one) writes through that descriptor whatever it has open, a regular file too, at its offset
// and after what stdio holds for it: both are written in place at Commit, with the bytes kept in
// memory until then. Such saves are not atomic. A FIFO is opened without waiting: one that no
// process reads refuses the save; one whose reader leaves fails it ("Broken pipe") without a
// SIGPIPE reaching the program.
#include <functional>
#include <memory>
#include <string>

namespace Vexaris {

class TStream;
struct TSaveTarget;

// A save that spans several calls: the temporary file is made in the target's folder at construction
// and replaces the target on Commit. Freed without a Commit, it is removed and the old file
// stays. Saves of dead processes that left their temporary files are cleaned up first.
class TAtomicFile {
public:
  explicit TAtomicFile(const std::string& AFileName);
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  TStream& Stream() { return *FStream; }
  // Syncs and closes the temporary file, renames it over the target and syncs the folder;
  // raises EFCreateError (and removes the temporary file) when any step fails.
  void Commit();

private:
  void RemoveTemp();

  std::string FFileName;
  std::unique_ptr<TSaveTarget> FTarget;
  std::unique_ptr<TStream> FStream;
  int FInPlace = -1;  // the open target that is written in place, or -1
  int FOverwrite = -1;  // the old file, written over from the temporary file at Commit, or -1
  bool FDone = false;
};

// Calls AWrite with a stream on the temporary file, then renames it over AFileName. An exception
// from AWrite propagates unchanged; a write to the stream that fails raises EWriteError naming
// AFileName and the reason; a failure to create, sync or rename raises EFCreateError.
void SaveFileAtomically(const std::string& AFileName, const std::function<void(TStream&)>& AWrite);
void SaveFileAtomically(const std::string& AFileName, const std::string& ABytes);

// Removes the temporary files that saves of AFileName by this user left behind in processes that
// no longer run (killed mid-save). Those of running processes, and other users' entries, stay.
void RemoveStaleTempFiles(const std::string& AFileName);

}  // namespace Vexaris
