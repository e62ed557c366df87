#pragma once
// Vertex data as plain byte streams and their zlib compression, for cached animation frames and
// for uploading one attribute of an interleaved vertex buffer tightly packed.
#include <cstdint>
#include <memory>

#include "gfx/MeshData.h"
#include "rtl/Exceptions.h"
#include "rtl/Streams.h"

namespace Vexaris {

// Errors of the zlib streams.
VEXARIS_DECLARE_EXCEPTION(EZLibError, Exception);
VEXARIS_DECLARE_EXCEPTION(EZCompressionError, EZLibError);
VEXARIS_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);

class TAnimationFrameCompression {
public:
  // Writes attribute AFormat of every vertex at AStream's position, then rewinds AStream. A
  // format outside the vertex formats writes nothing.
  static void SetSourceStream(TVertexFormat AFormat, const TVertexBuffer* ABuffer, TMemoryStream* AStream);
  static void SetSourceStream(const void* AData, std::int64_t ASize, TMemoryStream* AStream);
  static std::unique_ptr<TMemoryStream> GetSourceStream(TVertexFormat AFormat, const TVertexBuffer* ABuffer);
  static std::unique_ptr<TMemoryStream> GetSourceStream(const void* AData, std::int64_t ASize);
  // zlib at level 9; the result is positioned at its end.
  static std::unique_ptr<TMemoryStream> Compress(TVertexFormat AFormat, const TVertexBuffer* ABuffer);
  static std::unique_ptr<TMemoryStream> Compress(const void* AData, std::int64_t ASize);
  // Inflates from AStream's position; the result is at position 0. Corrupt or truncated data
  // raises EZDecompressionError.
  static std::unique_ptr<TMemoryStream> Decompress(TMemoryStream* AStream);
};

}  // namespace Vexaris
