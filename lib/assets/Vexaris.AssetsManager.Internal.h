#pragma once
// Helpers shared by the implementation files of the assets unit.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "assets/Vexaris.AssetsManager.h"
#include "rtl/AtomicFile.h"
#include "rtl/Format.h"
#include "rtl/Text.h"
#include "rtl/TryFinally.h"

namespace Vexaris {

// Streams are copied in pieces of at most this many bytes.
constexpr std::int64_t CopyPiece = 1048576;

[[noreturn]] inline void InvalidGroup(int AIndex, const std::string& AWhat) {
  throw EVexarisAssetsException(Format("invalid group name \"%d\" for asset \"%s\"", {AIndex, AWhat}));
}

// Runs AWork and closes the archive reference after it; an error of AWork wins over one of the
// close that follows it.
template <class F>
void TryClose(TVexarisArchiveReference& ARef, F&& AWork) {
  try {
    AWork();
  } catch (...) {
    ARef.CloseFailed();
    throw;
  }
  ARef.Close();
}

// Runs AWork as one operation of the archive: the operations inside it share one opening, and
// for a file reference their changes are saved together.
template <class F>
void InOneOperation(TVexarisArchiveReference& ARef, F&& AWork) {
  ARef.Open();
  TryClose(ARef, std::forward<F>(AWork));
}

// Splits at "/" and the backslash; empty parts count.
std::vector<std::string> SplitArchivePath(const std::string& APath);
// Compact descriptor text: ASCII only, every character above 127 as a \u escape.
std::string DescriptorText(const TJSONObject& AObject);
// Reads an archive entry and parses it as a JSON object; nullptr when it is none.
std::unique_ptr<TJSONObject> ReadDescriptor(TVexarisArchiveReference& AArchive, const std::string& APath);
// Deletes the entry and writes it anew.
void WriteEntry(TVexarisArchiveReference& AArchive, const std::string& APath, TStream& AData);
void WriteDescriptor(TVexarisArchiveReference& AArchive, const std::string& APath, const TJSONObject& AObject);
// Raises when a group name read from a package clashes in case with one already present.
void CheckGroupNameClash(const TVexarisAssetsGroupCollection& AGroups, const std::string& AName, bool ADefaults);
// The same check for many names in a row: the names seen so far are kept by their lower case.
class TGroupNameClashes {
public:
  TGroupNameClashes(const TVexarisAssetsGroupCollection& AGroups, bool ADefaults);
  void Check(const std::string& AName) const;
  void Add(const std::string& AName);

private:
  std::unordered_map<std::string, std::vector<std::string>> FByLowerCase;
};

}  // namespace Vexaris
