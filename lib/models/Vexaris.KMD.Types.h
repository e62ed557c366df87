#pragma once
// The KMD model file: a fixed 32-byte header followed by the model document as JSON text or as
// one BSON document, optionally zlib-compressed.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/DateTime.h"
#include "rtl/EnumSet.h"
#include "rtl/Exceptions.h"

namespace Vexaris {

class TStream;
class TJSONObject;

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

// What a reader keeps of a body: BSON as it is; JSON text without the blanks between its tokens
// (one blank stays where two numbers or words would otherwise run together), so that
// indentation, which grows with nesting, costs neither memory nor a share of the limits below.
// Largest body a reader keeps: 1 GiB. A mesh of a million vertices with two million triangles
// (positions, normals, one texture-coordinate set, with or without tangents and binormals) keeps
// 0.14 to 0.29 GB as JSON and 0.31 GB as BSON, whatever the indentation of its file.
constexpr std::int64_t KMDMaxBodySize = std::int64_t(1) << 30;
// A zipped body may keep at most KMDMaxInflateRatio times its compressed size, and always
// KMDMinInflateLimit: a small file that unpacks to far more data than a real model of its size
// holds is refused while it inflates, holding no more than that. Real models keep 5 (BSON) to
// 17 (JSON with constant normals, tangents and colours, at any nesting) times their compressed
// size; the exporter refuses to write a zipped body beyond the limit.
constexpr std::int64_t KMDMaxInflateRatio = 64;
constexpr std::int64_t KMDMinInflateLimit = std::int64_t(64) << 20;

// zlib levels of the header's compression bits: 1 with FastestCompression, else 9 with
// MaxCompression, else zlib's default level (6).
int KMDCompressionLevel(TVexarisKMDOptions AOptions);
// One zlib stream (RFC 1950, window bits 15, memory level 8) of ASize bytes at ALevel.
std::vector<std::uint8_t> KMDCompress(const void* AData, std::size_t ASize, int ALevel);
// Inflates the rest of AStream (zlib or gzip wrapper, window from the stream header). Truncated
// or corrupt data raises EZDecompressionError, and so does a result beyond AMaxSize ("KMD body:
// inflated size exceeds the limit"), as soon as it gets there.
std::vector<std::uint8_t> KMDInflate(TStream& AStream, std::int64_t AMaxSize = KMDMaxBodySize);

// The most bytes a reader keeps of a body: KMDMaxBodySize, or for a zipped body of APacked
// compressed bytes the ratio limit above.
std::int64_t KMDKeptLimit(bool AZipped, std::int64_t APacked);

// What a load may make of a body of APacked stored bytes: the text it keeps, and the values of its
// document with the mesh buffers they declare (KMDLoadCharge). By default the text is limited by
// KMDKeptLimit and the values by twice that, at least KMDMinValuesLimit (192 MiB for any small
// zipped file, 2 GiB for any unzipped one); a program's ALoadLimit above 0 (TVexarisLoadOptions::LoadLimit) sets both, the
// text up to KMDMaxBodySize.
struct TKMDLoadLimits {
  std::int64_t Kept;
  std::int64_t Values;
};
constexpr std::int64_t KMDValuesPerKeptByte = 2;
// And always this much: ordinary scenes zipped small (100,000 group nodes, 40,000 lights, 20,000
// meshes each with its own transform) keep far less text than their values take.
constexpr std::int64_t KMDMinValuesLimit = std::int64_t(192) << 20;
TKMDLoadLimits KMDLoadLimits(bool AZipped, std::int64_t APacked, std::int64_t ALoadLimit = 0);
// What a load makes of ADocument: its values as a reader charges them (JSONCharge) and the
// buffers its meshes declare (JSONMeshBuffersSize), made once a reader has checked it.
std::int64_t KMDLoadCharge(const TJSONObject& ADocument);
// The bytes a reader keeps of the body AData in AFormat.
std::int64_t KMDKeptSize(TVexarisKMDFormat AFormat, const std::uint8_t* AData, std::size_t ASize);
// The same of a body too large to hold whole: AEachPiece hands its pieces, in order, to the
// function it is given.
using TKMDBodyPieces = std::function<void(const std::function<void(std::string_view)>&)>;
std::int64_t KMDKeptSize(TVexarisKMDFormat AFormat, const TKMDBodyPieces& AEachPiece);
// The body that follows the header in AStream, from its position on, as a reader keeps it:
// inflated when the header says Zipped, checked against KMDKeptLimit while it is read ("KMD body
// too large" unzipped, "KMD body: inflated size exceeds the limit" zipped), or against AKeptLimit
// when it is 0 or more. A BSON document whose stated size exceeds what follows is refused before
// its bytes are read.
std::vector<std::uint8_t> KMDReadBody(TStream& AStream, const TVexarisKMDHeader& AHeader, std::int64_t AKeptLimit = -1);
// Where the byte at AKeptOffset of the JSON body KMDReadBody returned lies in the body as stored
// (inflated when zipped), or the body's stored size when AKeptOffset lies at its end; AStream is
// at the body's start. -1 when the body cannot be read again.
std::int64_t KMDStoredOffset(TStream& AStream, const TVexarisKMDHeader& AHeader, std::int64_t AKeptOffset);

}  // namespace Vexaris
