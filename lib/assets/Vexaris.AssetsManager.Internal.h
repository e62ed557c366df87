#pragma once
// Helpers shared by the implementation files of the assets unit.
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "assets/Vexaris.AssetsManager.h"
#include "rtl/AtomicFile.h"
#include "rtl/Text.h"
#include "rtl/TryFinally.h"

namespace Vexaris {

// Runs AWork and closes the archive reference after it; an error of AWork wins over one of the
// close that follows it.
template <class F>
void TryClose(TVexarisArchiveReference& ARef, F&& AWork) {
  TryFinally(std::forward<F>(AWork), [&] { ARef.Close(); });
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

}  // namespace Vexaris
