#pragma once
// Independent readers and writers of ZIP archives for the tests: libzip and the unzip and
// Python zipfile tools.
#include <zip.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rtl/Streams.h"
#include "support/Launcher.h"

namespace Vexaris::Testing {

using TZipEntries = std::vector<std::pair<std::string, std::string>>;

// Every entry of the archive file read by libzip, with its consistency check on.
inline std::map<std::string, std::string> LibzipReadAll(const std::string& APath) {
  int Error = 0;
  zip_t* Zip = zip_open(APath.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &Error);
  if (!Zip) throw std::runtime_error("libzip cannot open " + APath + ": error " + std::to_string(Error));
  std::map<std::string, std::string> Result;
  const zip_int64_t Count = zip_get_num_entries(Zip, 0);
  for (zip_int64_t I = 0; I < Count; ++I) {
    zip_stat_t St;
    zip_stat_init(&St);
    if (zip_stat_index(Zip, zip_uint64_t(I), 0, &St) != 0) throw std::runtime_error("libzip stat failed");
    zip_file_t* F = zip_fopen_index(Zip, zip_uint64_t(I), 0);
    if (!F) throw std::runtime_error("libzip cannot open entry " + std::string(St.name));
    std::string Data(St.size, '\0');
    const zip_int64_t Got = Data.empty() ? 0 : zip_fread(F, Data.data(), Data.size());
    zip_fclose(F);
    if (Got != zip_int64_t(Data.size())) throw std::runtime_error("libzip short read of " + std::string(St.name));
    Result[St.name] = Data;
  }
  zip_close(Zip);
  return Result;
}

// Writes an archive file with libzip; AStore keeps the entries uncompressed.
inline void LibzipWrite(const std::string& APath, const TZipEntries& AEntries, bool AStore = false) {
  int Error = 0;
  zip_t* Zip = zip_open(APath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &Error);
  if (!Zip) throw std::runtime_error("libzip cannot create " + APath);
  for (const auto& [Name, Data] : AEntries) {
    zip_source_t* Src = zip_source_buffer(Zip, Data.data(), Data.size(), 0);
    const zip_int64_t Index = zip_file_add(Zip, Name.c_str(), Src, ZIP_FL_ENC_UTF_8);
    if (Index < 0) throw std::runtime_error("libzip cannot add " + Name);
    zip_set_file_compression(Zip, zip_uint64_t(Index), AStore ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(Zip) != 0) throw std::runtime_error("libzip cannot write " + APath);
}

// Runs a shell command (through the tests' launcher); returns its exit status and its output.
inline int RunCommand(const std::string& ACommand, std::string* AOutput = nullptr) {
  int Status = -1;
  const std::string Out = Testing::ProgramOutput(ACommand + " 2>&1", &Status);
  if (AOutput) *AOutput = Out;
  return Status != -1 && WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

inline std::string StreamText(TStream& AStream) {
  std::string Text(std::size_t(AStream.Size()), '\0');
  AStream.SetPosition(0);
  if (!Text.empty()) AStream.ReadBuffer(Text.data(), std::int64_t(Text.size()));
  return Text;
}

inline void SetStreamText(TMemoryStream& AStream, const std::string& AText) {
  AStream.Clear();
  if (!AText.empty()) AStream.WriteBuffer(AText.data(), std::int64_t(AText.size()));
  AStream.SetPosition(0);
}

}  // namespace Vexaris::Testing
