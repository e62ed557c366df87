#pragma once
// The KMD model file: a fixed 32-byte header followed by the model document as JSON text or as
// one BSON document, optionally zlib-compressed.
#include <cstdint>
#include <string>
#include <vector>

#include "rtl/DateTime.h"
#include "rtl/EnumSet.h"
#include "rtl/Exceptions.h"

namespace Vexaris {

class TStream;

enum class TVexarisKMDFormat : std::int32_t { BSONFormat = 0, JSONFormat = 1 };

enum class TVexarisKMDOption : std::uint8_t { None, Zipped, Beautified, FastestCompression, MaxCompression };
using TVexarisKMDOptions = TEnumSet<TVexarisKMDOption, 8>;

#pragma pack(push, 1)
struct TVexarisKMDHeader {
  char Exporter[10];
  std::uint8_t Reserved1[2];
  std::uint32_t Version;
  double Timestamp;
  std::int32_t Format;
  std::uint8_t Options;
  std::uint8_t Reserved2[3];

  static constexpr std::uint32_t CurrentVersion = 4;
  // Options bits 5 to 7 are zero in every KMD file; a reader refuses a header that sets one.
  static constexpr std::uint8_t ReservedOptionBits = 0xE0;
  static constexpr char Tag[11] = "Vexaris3D ";

  // The tag, version 4, the current local time, AFormat and [Zipped] when AZipped.
  static TVexarisKMDHeader Create(bool AZipped, TVexarisKMDFormat AFormat);

  TVexarisKMDOptions GetOptions() const { return TVexarisKMDOptions::FromBits(Options); }
  void SetOptions(TVexarisKMDOptions AValue) { Options = std::uint8_t(AValue.Bits()); }
  TVexarisKMDFormat GetFormat() const { return TVexarisKMDFormat(Format); }
  void SetFormat(TVexarisKMDFormat AValue) { Format = std::int32_t(AValue); }
};
#pragma pack(pop)
static_assert(sizeof(TVexarisKMDHeader) == 32, "the KMD header is 32 bytes");

// Largest body a reader inflates or takes from a stream: 1 GiB. A mesh of a million vertices
// with two million triangles (positions, normals, one texture-coordinate set, with or without
// tangents and binormals) has a body of 0.14 to 0.29 GB as compact JSON, 0.31 GB as BSON and
// 0.54 to 0.68 GB as indented JSON.
constexpr std::int64_t KMDMaxBodySize = std::int64_t(1) << 30;
// zlib shrinks such bodies 4.6 (BSON) to 19 (indented JSON with constant normals) times. A
// compressed body may inflate to at most KMDMaxInflateRatio times its compressed size (and
// always to KMDMinInflateLimit), so that a small file is refused before it unpacks into far more
// memory than a real model of its size needs.
constexpr std::int64_t KMDMaxInflateRatio = 64;
constexpr std::int64_t KMDMinInflateLimit = std::int64_t(64) << 20;

// zlib levels of the header's compression bits: 1 with FastestCompression, else 9 with
// MaxCompression, else 1 as well (zlib's default level took three to four times as long).
int KMDCompressionLevel(TVexarisKMDOptions AOptions);
// One zlib stream (RFC 1950, window bits 15, memory level 8) of ASize bytes at ALevel.
std::vector<std::uint8_t> KMDCompress(const void* AData, std::size_t ASize, int ALevel);
// Inflates the rest of AStream (zlib or gzip wrapper, window from the stream header). Truncated
// or corrupt data raises EZDecompressionError, and so does a result beyond AMaxSize or beyond
// the ratio limit above ("KMD body: inflated size exceeds the limit"), as soon as it gets there.
std::vector<std::uint8_t> KMDInflate(TStream& AStream, std::int64_t AMaxSize = KMDMaxBodySize);

}  // namespace Vexaris
