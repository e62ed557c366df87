#pragma once
// What the codecs need on top of the active I/O table: exact reads that fail on truncated
// files, and how many bytes the source still holds (so that no header can make a codec
// allocate more than the file could fill).
#include <cstdint>
#include <string>

#include "Vexaris.Imaging.IO.h"
#include "Vexaris.Imaging.Types.h"

namespace Vexaris {

// One file save of the file-format base on this thread. The library's file table commits a file
// it wrote when its handle closes only when the save succeeded; else the old file stays. A table
// of the program's own that calls the library's routines keeps that, as long as it closes the
// handle on the thread that saves.
class TFileSaveScope {
public:
  TFileSaveScope();
  ~TFileSaveScope();
  TFileSaveScope(const TFileSaveScope&) = delete;
  TFileSaveScope& operator=(const TFileSaveScope&) = delete;
  void Succeeded() { FSucceeded = true; }
  bool HasSucceeded() const { return FSucceeded; }

private:
  TFileSaveScope* FOuter;
  bool FSucceeded = false;
};

class TCodecIO {
public:
  explicit TCodecIO(TImageIOHandle AHandle) : FIO(GetActiveIO()), FHandle(AHandle) {}

  std::int32_t Read(void* ABuffer, std::int32_t ACount) { return FIO.Read(FHandle, ABuffer, ACount); }
  std::int32_t Write(const void* ABuffer, std::int32_t ACount) { return FIO.Write(FHandle, ABuffer, ACount); }
  std::int32_t Seek(std::int32_t AOffset, std::int32_t AOrigin) { return FIO.Seek(FHandle, AOffset, AOrigin); }
  std::int32_t Tell() { return FIO.Tell(FHandle); }

  void ReadExact(void* ABuffer, std::int64_t ACount) {
    if (ACount < 0 || ACount > 0x7FFFFFFF || Read(ABuffer, static_cast<std::int32_t>(ACount)) != ACount)
      throw EImagingError("Unexpected end of image data");
  }
  void WriteExact(const void* ABuffer, std::int64_t ACount) {
    if (ACount < 0 || ACount > 0x7FFFFFFF || Write(ABuffer, static_cast<std::int32_t>(ACount)) != ACount)
      throw EImagingError("Image data could not be written");
  }
  // Bytes between the position and the end of the source. The end is found once: a source does
  // not grow while it is read, and seeking to the end and back would throw away the read buffer
  // of a file on every call.
  std::int64_t Remaining() {
    std::int32_t Pos = Tell();
    if (FEnd < 0) {
      FEnd = Seek(0, 2);
      Seek(Pos, 0);
    }
    return FEnd < Pos ? 0 : std::int64_t(FEnd) - Pos;
  }
  void Require(std::int64_t ACount) {
    if (ACount < 0 || ACount > Remaining()) throw EImagingError("Unexpected end of image data");
  }
  void Skip(std::int64_t ACount) {
    Require(ACount);
    Seek(static_cast<std::int32_t>(ACount), 1);
  }

private:
  TImageIOCallbacks FIO;
  TImageIOHandle FHandle;
  std::int32_t FEnd = -1;
};

}  // namespace Vexaris
