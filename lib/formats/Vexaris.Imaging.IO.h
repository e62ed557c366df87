#pragma once
// The I/O tables through which the codecs read and write: named files (through a buffered
// stream), platform streams and blocks of memory. Every thread has an active table of its own,
// which its loads and saves switch, so images are loaded and saved on any number of threads.
#include <cstdint>
#include <string>

namespace Vexaris {

class TStream;

using TImageIOHandle = void*;

struct TImageIOCallbacks {
  // The source or target is a const std::string* (file name), a TStream* or a TMemoryIORec*. The
  // library's own file table saves atomically: it writes beside the named target and replaces it
  // at Close, unless the save the handle belongs to failed (then the old file stays).
  TImageIOHandle (*OpenRead)(const void* ASource);
  TImageIOHandle (*OpenWrite)(const void* ATarget);
  void (*Close)(TImageIOHandle AHandle);
  bool (*Eof)(TImageIOHandle AHandle);
  // Origin 0 from the start, 1 from the position, 2 from the end. Returns the new position,
  // or -1 when the seek was refused.
  std::int32_t (*Seek)(TImageIOHandle AHandle, std::int32_t AOffset, std::int32_t AOrigin);
  std::int32_t (*Tell)(TImageIOHandle AHandle);
  std::int32_t (*Read)(TImageIOHandle AHandle, void* ABuffer, std::int32_t ACount);
  std::int32_t (*Write)(TImageIOHandle AHandle, const void* ABuffer, std::int32_t ACount);
};

struct TMemoryIORec {
  void* Data = nullptr;
  std::int32_t Position = 0;
  std::int32_t Size = 0;
};

TMemoryIORec MakeMemoryIORec(void* AData, std::int32_t ASize);

// A 16 KiB window over a stream, aligned to 16 KiB offsets, so that codecs reading a few bytes
// at a time cost whole-block transfers. It does not own the stream.
class TBufferedStream {
public:
  explicit TBufferedStream(TStream* AStream);
  ~TBufferedStream();
  TBufferedStream(const TBufferedStream&) = delete;
  TBufferedStream& operator=(const TBufferedStream&) = delete;

  std::int32_t Read(void* ABuffer, std::int32_t ACount);
  std::int32_t Write(const void* ABuffer, std::int32_t ACount);
  std::int32_t Seek(std::int32_t AOffset, std::uint16_t AOrigin);
  void Commit();

  std::int32_t Position() const { return FBufStart + FBufPos; }
  std::int32_t Size() const { return FSize; }

private:
  void ReadBuffer();
  void WriteBuffer();
  void NextWindow();

  std::uint8_t* FBuffer = nullptr;
  std::int32_t FBufSize = 0x4000;
  std::int32_t FBufStart = 0;
  std::int32_t FBufPos = 0;
  std::int32_t FBytesInBuf = 0;
  std::int32_t FSize = 0;
  bool FDirty = false;
  bool FLoaded = false;  // the window holds the stream's bytes (or fresh zeros past its end)
  TStream* FStream = nullptr;
};

extern TImageIOCallbacks DefaultFileCallbacks;
// The file table of every thread's file loads and saves; a program installs its own before it
// loads or saves images on other threads.
extern TImageIOCallbacks FileCallbacks;
extern TImageIOCallbacks StreamCallbacks;
extern TImageIOCallbacks MemoryCallbacks;
// The calling thread's active table.
extern thread_local TImageIOCallbacks ActiveCallbacks;

void UseFileIO();
void UseStreamIO();
void UseMemoryIO();
TImageIOCallbacks GetActiveIO();
void RestoreFileIO();

}  // namespace Vexaris
