/*
 * Turns one attribute of a vertex buffer, or a raw block of memory, into a packed byte stream, and
 * packs or unpacks such streams with zlib. Compressing an attribute first gathers it through
 * GetSourceStream and SetSourceStream into a temporary stream, because DeflateInto reads one
 * contiguous block; raw data goes to DeflateInto directly. Decompress reverses either form.
 * Nothing is shared between calls: each has its own zlib state and returns a new stream owned by
 * the caller.
 */
#include "context/Vexaris.DefTypes.Cache.h"

#include <zlib.h>

#include <vector>

namespace Vexaris {

namespace {

// Size of the deflate output buffer and upper limit of the input handed to zlib at once, which
// keeps 64-bit sizes within zlib's uInt counters.
constexpr std::size_t CopyBufferSize = 1048576;
// Inflating goes through a smaller window: a frame is usually far below a megabyte, and a block
// that size would be mapped and unmapped by the allocator on every call.
constexpr std::size_t InflateStepSize = 65536;

// Bytes per vertex as written to the stream. Float colours count 4, since they are written as
// packed colours, and 0 makes SetSourceStream write nothing.
int AttributeSize(TVertexFormat AFormat) {
  switch (AFormat) {
    case TVertexFormat::Vertex:
    case TVertexFormat::Normal:
    case TVertexFormat::BiNormal:
    case TVertexFormat::Tangent: return 12;
    case TVertexFormat::Color0:
    case TVertexFormat::Color1:
    case TVertexFormat::Color2:
    case TVertexFormat::Color3:
    case TVertexFormat::ColorF0:
    case TVertexFormat::ColorF1:
    case TVertexFormat::ColorF2:
    case TVertexFormat::ColorF3: return 4;
    case TVertexFormat::TexCoord0:
    case TVertexFormat::TexCoord1:
    case TVertexFormat::TexCoord2:
    case TVertexFormat::TexCoord3: return 8;
  }
  return 0;
}

// Deflates AData into ADest at level 9 (zlib format, 15-bit window), in 1 MiB steps.
void DeflateInto(const std::uint8_t* AData, std::int64_t ASize, TMemoryStream* ADest) {
  // Empty input still becomes a complete zlib stream, which Decompress turns back into an empty
  // one; zlib gets a real address instead of null.
  static const std::uint8_t Empty = 0;
  if (!AData || ASize <= 0) {
    AData = &Empty;
    ASize = 0;
  }
  z_stream Z{};
  if (deflateInit(&Z, Z_BEST_COMPRESSION) != Z_OK) throw EZCompressionError("zlib compression could not start");
  std::vector<std::uint8_t> Out(CopyBufferSize);
  std::int64_t Offset = 0;
  int Flush = Z_NO_FLUSH;
  int Rc = Z_OK;
  // The last chunk switches to Z_FINISH: 2621440 bytes go in as 1048576, 1048576 and 524288, and
  // only the third reaches ASize. Empty input finishes in the first round.
  do {
    const std::int64_t Chunk = std::min<std::int64_t>(ASize - Offset, std::int64_t(CopyBufferSize));
    Z.next_in = const_cast<Bytef*>(AData + Offset);
    Z.avail_in = uInt(Chunk);
    Offset += Chunk;
    Flush = Offset >= ASize ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer means deflate may hold more, so it is called again with the same flush
    // mode until it leaves room; by then the chunk is used up.
    do {
      Z.next_out = Out.data();
      Z.avail_out = uInt(Out.size());
      Rc = deflate(&Z, Flush);
      if (Rc == Z_STREAM_ERROR) {
        deflateEnd(&Z);
        throw EZCompressionError("zlib compression failed");
      }
      ADest->WriteBuffer(Out.data(), std::int64_t(Out.size() - Z.avail_out));
    } while (Z.avail_out == 0);
  } while (Flush != Z_FINISH);
  deflateEnd(&Z);
}

}  // namespace

void TAnimationFrameCompression::SetSourceStream(TVertexFormat AFormat, const TVertexBuffer* ABuffer,
                                                 TMemoryStream* AStream) {
  if (!AStream) return;
  const int Size = AttributeSize(AFormat);
  if (ABuffer && Size > 0 && ABuffer->Length() > 0) {
    // If the buffer holds the attribute at all, a stride equal to its size means nothing else is
    // interleaved, so one block copy replaces the loop.
    if (ABuffer->VertexSize() == Size) {
      AStream->WriteBuffer(ABuffer->Buffer(), std::int64_t(ABuffer->Size()));
    } else {
      const int N = ABuffer->Length();
      for (int I = 0; I < N; ++I) {
        switch (AFormat) {
          case TVertexFormat::Vertex: AStream->WriteData(ABuffer->Vertices(I)); break;
          case TVertexFormat::Normal: AStream->WriteData(ABuffer->Normals(I)); break;
          case TVertexFormat::BiNormal: AStream->WriteData(ABuffer->BiNormals(I)); break;
          case TVertexFormat::Tangent: AStream->WriteData(ABuffer->Tangents(I)); break;
          case TVertexFormat::TexCoord0:
          case TVertexFormat::TexCoord1:
          case TVertexFormat::TexCoord2:
          case TVertexFormat::TexCoord3: {
            // The coordinate set is the distance from TexCoord0, so TexCoord2 reads set 2; the
            // four enumerators must stay consecutive.
            const auto T = ABuffer->TexCoord(int(AFormat) - int(TVertexFormat::TexCoord0), I);
            const float XY[2] = {T.X, T.Y};
            AStream->WriteBuffer(XY, sizeof(XY));
            break;
          }
          // Only colour formats arrive here, because AttributeSize returned 0 for unknown ones.
          default: {
            // Packed and float colours alike are written as the 32-bit colour.
            const int Set = int(AFormat) >= int(TVertexFormat::ColorF0) ? int(AFormat) - int(TVertexFormat::ColorF0)
                                                                       : int(AFormat) - int(TVertexFormat::Color0);
            const TAlphaColor C = ABuffer->Color(Set, I);
            AStream->WriteData(C);
            break;
          }
        }
      }
    }
  }
  // Position 0 is the start of the whole stream: if 100 bytes were there before this write,
  // reading begins with those.
  AStream->SetPosition(0);
}

void TAnimationFrameCompression::SetSourceStream(const void* AData, std::int64_t ASize, TMemoryStream* AStream) {
  if (!AStream) return;
  if (AData && ASize > 0) AStream->WriteBuffer(AData, ASize);
  AStream->SetPosition(0);
}

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::GetSourceStream(TVertexFormat AFormat,
                                                                           const TVertexBuffer* ABuffer) {
  auto S = std::make_unique<TMemoryStream>();
  SetSourceStream(AFormat, ABuffer, S.get());
  return S;
}

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::GetSourceStream(const void* AData, std::int64_t ASize) {
  auto S = std::make_unique<TMemoryStream>();
  SetSourceStream(AData, ASize, S.get());
  return S;
}

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::Compress(TVertexFormat AFormat, const TVertexBuffer* ABuffer) {
  const auto Source = GetSourceStream(AFormat, ABuffer);
  auto D = std::make_unique<TMemoryStream>();
  DeflateInto(static_cast<const std::uint8_t*>(Source->Memory()), Source->Size(), D.get());
  return D;
}

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::Compress(const void* AData, std::int64_t ASize) {
  auto D = std::make_unique<TMemoryStream>();
  DeflateInto(static_cast<const std::uint8_t*>(AData), ASize, D.get());
  return D;
}

// A null stream, or one with nothing left after its position, gives an empty result and no error.
std::unique_ptr<TMemoryStream> TAnimationFrameCompression::Decompress(TMemoryStream* AStream) {
  auto R = std::make_unique<TMemoryStream>();
  if (!AStream) return R;
  const std::int64_t Start = AStream->Position();
  const std::int64_t Avail = AStream->Size() - Start;
  if (Avail <= 0) return R;
  z_stream Z{};
  if (inflateInit(&Z) != Z_OK) throw EZDecompressionError("zlib decompression could not start");
  // Frees the inflate state on every way out, including the throws in the loop below.
  struct TEnd {
    z_stream* Z;
    ~TEnd() { inflateEnd(Z); }
  } End{&Z};
  const auto* In = static_cast<const std::uint8_t*>(AStream->Memory()) + Start;
  // The copy buffer needs no zeroing: inflate only writes into it.
  const std::unique_ptr<std::uint8_t[]> Buffer(new std::uint8_t[InflateStepSize]);
  std::uint8_t* const OutData = Buffer.get();
  std::int64_t Offset = 0;
  int Rc = Z_OK;
  while (Rc != Z_STREAM_END) {
    // Input is refilled only once used up; needing more when none is left means the data stopped
    // before its end mark.
    if (Z.avail_in == 0) {
      const std::int64_t Chunk = std::min<std::int64_t>(Avail - Offset, std::int64_t(CopyBufferSize));
      if (Chunk <= 0) throw EZDecompressionError("zlib data is truncated");
      Z.next_in = const_cast<Bytef*>(In + Offset);
      Z.avail_in = uInt(Chunk);
      Offset += Chunk;
    }
    Z.next_out = OutData;
    Z.avail_out = uInt(InflateStepSize);
    Rc = inflate(&Z, Z_NO_FLUSH);
    if (Rc != Z_OK && Rc != Z_STREAM_END && Rc != Z_BUF_ERROR)
      throw EZDecompressionError(std::string("zlib data is corrupt: ") + (Z.msg ? Z.msg : "error"));
    R->WriteBuffer(OutData, std::int64_t(InflateStepSize - Z.avail_out));
    if (Rc == Z_BUF_ERROR && Z.avail_in == 0 && Offset >= Avail) throw EZDecompressionError("zlib data is truncated");
  }
  // Input that inflate did not use is given back, so the position lands just behind the zlib data.
  // With 300 bytes available and 120 of them zlib data, Offset is 300 and avail_in 180, which
  // gives Start + 120. After a throw the position is unchanged.
  AStream->SetPosition(Start + Offset - std::int64_t(Z.avail_in));
  R->SetPosition(0);
  return R;
}

}  // namespace Vexaris
