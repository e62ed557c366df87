// The KMD header and the zlib form of KMD bodies.
#include "models/Vexaris.KMD.Types.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "context/Vexaris.DefTypes.Cache.h"
#include "rtl/Streams.h"

namespace Vexaris {

TVexarisKMDHeader TVexarisKMDHeader::Create(bool AZipped, TVexarisKMDFormat AFormat) {
  TVexarisKMDHeader H;
  std::memset(&H, 0, sizeof(H));
  std::memcpy(H.Exporter, Tag, 10);
  H.Version = CurrentVersion;
  H.Timestamp = Now();
  H.SetFormat(AFormat);
  if (AZipped) H.SetOptions({TVexarisKMDOption::Zipped});
  return H;
}

int KMDCompressionLevel(TVexarisKMDOptions AOptions) {
  if (AOptions.Contains(TVexarisKMDOption::FastestCompression)) return 1;
  if (AOptions.Contains(TVexarisKMDOption::MaxCompression)) return 9;
  return Z_DEFAULT_COMPRESSION;
}

std::vector<std::uint8_t> KMDCompress(const void* AData, std::size_t ASize, int ALevel) {
  z_stream Z{};
  if (deflateInit2(&Z, ALevel, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EZCompressionError("KMD body: deflateInit failed");
  std::vector<std::uint8_t> Out;
  // Room for the worst case up front (untouched pages cost nothing), so the output is not
  // copied again as it grows.
  Out.reserve(deflateBound(&Z, uLong(ASize)));
  std::uint8_t Piece[65536];
  const auto* In = static_cast<const std::uint8_t*>(AData);
  std::size_t Left = ASize;
  int Rc = Z_OK;
  do {
    const std::size_t Chunk = std::min<std::size_t>(Left, 1u << 30);
    Z.next_in = const_cast<Bytef*>(In);
    Z.avail_in = uInt(Chunk);
    In += Chunk;
    Left -= Chunk;
    const int Flush = Left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      Z.next_out = Piece;
      Z.avail_out = sizeof(Piece);
      Rc = deflate(&Z, Flush);
      if (Rc == Z_STREAM_ERROR) {
        deflateEnd(&Z);
        throw EZCompressionError("KMD body: deflate failed");
      }
      Out.insert(Out.end(), Piece, Piece + (sizeof(Piece) - Z.avail_out));
    } while (Z.avail_out == 0);
  } while (Left > 0);
  deflateEnd(&Z);
  if (Rc != Z_STREAM_END) throw EZCompressionError("KMD body: deflate did not finish");
  return Out;
}

std::vector<std::uint8_t> KMDInflate(TStream& AStream, std::int64_t AMaxSize) {
  z_stream Z{};
  // 32 + 15: zlib or gzip wrapper, window from the stream header.
  if (inflateInit2(&Z, 32 + MAX_WBITS) != Z_OK) throw EZDecompressionError("KMD body: inflateInit failed");
  std::vector<std::uint8_t> Out;
  // Read in 64 KiB steps: a zeroed megabyte per call cost more than inflating a small body.
  std::vector<std::uint8_t> In(std::size_t(std::clamp<std::int64_t>(AStream.Size() - AStream.Position(), 1, 65536)));
  std::uint8_t Piece[65536];
  const std::int64_t Packed = std::max<std::int64_t>(AStream.Size() - AStream.Position(), 0);
  const std::int64_t Limit =
      std::min(AMaxSize, Packed > AMaxSize / KMDMaxInflateRatio ? AMaxSize
                                                                : std::max(KMDMinInflateLimit, Packed * KMDMaxInflateRatio));
  int Rc = Z_OK;
  try {
    while (Rc != Z_STREAM_END) {
      if (Z.avail_in == 0) {
        const std::int64_t Got = AStream.Read(In.data(), std::int64_t(In.size()));
        if (Got <= 0) throw EZDecompressionError("KMD body: compressed data truncated");
        Z.next_in = In.data();
        Z.avail_in = uInt(Got);
      }
      Z.next_out = Piece;
      Z.avail_out = sizeof(Piece);
      Rc = inflate(&Z, Z_NO_FLUSH);
      if (Rc == Z_BUF_ERROR && Z.avail_in == 0) continue;
      if (Rc != Z_OK && Rc != Z_STREAM_END)
        throw EZDecompressionError(std::string("KMD body: compressed data invalid") +
                                   (Z.msg ? std::string(" - ") + Z.msg : std::string()));
      const std::size_t N = sizeof(Piece) - Z.avail_out;
      if (std::int64_t(Out.size() + N) > Limit)
        throw EZDecompressionError("KMD body: inflated size exceeds the limit");
      Out.insert(Out.end(), Piece, Piece + N);
    }
  } catch (...) {
    inflateEnd(&Z);
    throw;
  }
  inflateEnd(&Z);
  return Out;
}

}  // namespace Vexaris
