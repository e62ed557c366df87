// The KMD header and the zlib form of KMD bodies.
#include "models/Vexaris.KMD.Types.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "context/Vexaris.DefTypes.Cache.h"
#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Json.h"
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

namespace {

// Feeds the inflated bytes of the rest of AStream to AEmit(data, size), piece by piece, until the
// zlib stream ends or AEmit returns false.
template <class TEmit>
void InflateInto(TStream& AStream, TEmit&& AEmit) {
  z_stream Z{};
  // 32 + 15: zlib or gzip wrapper, window from the stream header.
  if (inflateInit2(&Z, 32 + MAX_WBITS) != Z_OK) throw EZDecompressionError("KMD body: inflateInit failed");
  // Read in 64 KiB steps: a zeroed megabyte per call cost more than inflating a small body.
  std::vector<std::uint8_t> In(std::size_t(std::clamp<std::int64_t>(AStream.Size() - AStream.Position(), 1, 65536)));
  std::uint8_t Piece[65536];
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
      if (!AEmit(Piece, sizeof(Piece) - Z.avail_out)) break;
    }
  } catch (...) {
    inflateEnd(&Z);
    throw;
  }
  inflateEnd(&Z);
}

constexpr std::int64_t ReadStep = 65536;

// Feeds the next ASize bytes of AStream to AEmit in steps, until AEmit returns false.
template <class TEmit>
void ReadInto(TStream& AStream, std::int64_t ASize, TEmit&& AEmit) {
  std::uint8_t Piece[ReadStep];
  for (std::int64_t Done = 0; Done < ASize;) {
    const std::int64_t N = std::min(ReadStep, ASize - Done);
    AStream.ReadBuffer(Piece, N);
    if (!AEmit(Piece, std::size_t(N))) return;
    Done += N;
  }
}

[[noreturn]] void BSONSizeMismatch() { throw Exception("failed to read bson data: document size does not match its bytes"); }

// Takes a body's bytes as they come and keeps what a reader keeps of them (KMDKeptSize), up to a
// limit; or, given a kept offset to find, only counts until it gets there.
class TBodyKeeper {
public:
  TBodyKeeper(TVexarisKMDFormat AFormat, std::int64_t ALimit, std::vector<std::uint8_t>* AOut, std::function<void()> ATooLarge)
      : FJSON(AFormat == TVexarisKMDFormat::JSONFormat), FLimit(ALimit), FOut(AOut), FTooLarge(std::move(ATooLarge)) {}

  // Looks for the stored offset of the kept byte AKept instead of keeping anything.
  void Find(std::int64_t AKept) { FFind = AKept; }
  std::int64_t Found() const { return FFound; }
  std::int64_t Kept() const { return FKept; }
  std::int64_t Stored() const { return FStored; }

  // False once the offset looked for is found.
  bool Feed(const std::uint8_t* AData, std::size_t ASize) {
    FBase = AData;
    if (FJSON) FeedJSON(AData, AData + ASize);
    else FeedBSON(AData, ASize);
    FStored += std::int64_t(ASize);
    return FFound < 0;
  }

private:
  static bool IsBlank(std::uint8_t C) { return C == ' ' || C == '\n' || C == '\r' || C == '\t'; }
  // A byte of a number or literal: two of them must not meet where blanks stood between them.
  static bool IsWord(std::uint8_t C) {
    return !IsBlank(C) && C != '"' && C != ',' && C != ':' && C != '[' && C != ']' && C != '{' && C != '}';
  }

  void FeedJSON(const std::uint8_t* P, const std::uint8_t* AEnd) {
    while (P < AEnd && FFound < 0) {
      if (FInString) {
        const std::uint8_t* const Run = P;
        while (P < AEnd) {
          const std::uint8_t C = *P++;
          if (FEscape) FEscape = false;
          else if (C == '\\') FEscape = true;
          else if (C == '"') {
            FInString = false;
            break;
          }
        }
        Keep(Run, std::size_t(P - Run), Run - FBase);
        FLastWord = false;
        continue;
      }
      if (IsBlank(*P)) {
        // A run may go on in the next piece; a blank kept for it stands for its first byte.
        if (!FInRun) FRunAt = FStored + (P - FBase);
        FInRun = true;
        FBlank |= FLastWord;
        while (P < AEnd && IsBlank(*P)) ++P;
        continue;
      }
      if (FBlank && IsWord(*P)) {
        static constexpr std::uint8_t Blank = ' ';
        Keep(&Blank, 1, FRunAt - FStored, true);
      }
      FBlank = false;
      FInRun = false;
      const std::uint8_t* const Run = P;
      while (P < AEnd && !IsBlank(*P) && *P != '"') ++P;
      if (P < AEnd && *P == '"') {
        ++P;
        FInString = true;
      }
      Keep(Run, std::size_t(P - Run), Run - FBase);
      FLastWord = !FInString && IsWord(P[-1]);
    }
  }

  void FeedBSON(const std::uint8_t* AData, std::size_t ASize) {
    // The stated size, once its four bytes are in: a document stating more than a reader keeps
    // is refused before its bytes arrive, one running past its stated size as soon as it does.
    for (std::size_t I = 0; FKept + std::int64_t(I) < 4 && I < ASize; ++I) FStated[FKept + std::int64_t(I)] = AData[I];
    Keep(AData, ASize, 0);
    if (FKept < 4) return;
    std::uint32_t Stated;
    std::memcpy(&Stated, FStated, sizeof(Stated));
    if (std::int64_t(Stated) > FLimit) FTooLarge();
    if (FKept > std::int64_t(Stated)) BSONSizeMismatch();
  }

  // ASize bytes at AData, stored at AStoredAt of the current piece (before it for a run of blanks
  // that began in an earlier one), are kept; AInserted: the one blank kept for a run, AStoredAt
  // being the run's first.
  void Keep(const std::uint8_t* AData, std::size_t ASize, std::int64_t AStoredAt, bool AInserted = false) {
    if (FFind >= 0) {
      if (FFound < 0 && FFind < FKept + std::int64_t(ASize))
        FFound = FStored + AStoredAt + (AInserted ? 0 : FFind - FKept);
    } else {
      if (FKept + std::int64_t(ASize) > FLimit) FTooLarge();
      // Grown by half its size at a time, never beyond the limit.
      if (FOut->capacity() - FOut->size() < ASize)
        FOut->reserve(std::size_t(std::min<std::int64_t>(
            FLimit, std::max(FKept + std::int64_t(ASize), std::int64_t(FOut->capacity() + FOut->capacity() / 2)))));
      FOut->insert(FOut->end(), AData, AData + ASize);
    }
    FKept += std::int64_t(ASize);
  }

  const bool FJSON;
  const std::int64_t FLimit;
  std::vector<std::uint8_t>* const FOut;
  const std::function<void()> FTooLarge;
  std::int64_t FKept = 0;
  std::int64_t FStored = 0;         // stored bytes fed before the current piece
  const std::uint8_t* FBase = nullptr;  // the current piece
  std::int64_t FFind = -1, FFound = -1;
  bool FInString = false, FEscape = false, FLastWord = false, FBlank = false, FInRun = false;
  std::int64_t FRunAt = 0;  // stored offset of the current run of blanks
  std::uint8_t FStated[4] = {};
};

// Runs the body of AStream (from its position) through AKeeper.
void FeedBody(TStream& AStream, const TVexarisKMDHeader& AHeader, TBodyKeeper& AKeeper) {
  const auto Emit = [&](const std::uint8_t* AData, std::size_t ASize) { return AKeeper.Feed(AData, ASize); };
  if (AHeader.GetOptions().Contains(TVexarisKMDOption::Zipped)) return InflateInto(AStream, Emit);
  ReadInto(AStream, std::max<std::int64_t>(AStream.Size() - AStream.Position(), 0), Emit);
}

}  // namespace

std::vector<std::uint8_t> KMDInflate(TStream& AStream, std::int64_t AMaxSize) {
  std::vector<std::uint8_t> Out;
  InflateInto(AStream, [&](const std::uint8_t* AData, std::size_t ASize) {
    if (std::int64_t(Out.size() + ASize) > AMaxSize) throw EZDecompressionError("KMD body: inflated size exceeds the limit");
    Out.insert(Out.end(), AData, AData + ASize);
    return true;
  });
  return Out;
}

std::int64_t KMDKeptLimit(bool AZipped, std::int64_t APacked) {
  if (!AZipped || APacked > KMDMaxBodySize / KMDMaxInflateRatio) return KMDMaxBodySize;
  return std::max(KMDMinInflateLimit, std::max<std::int64_t>(APacked, 0) * KMDMaxInflateRatio);
}

TKMDLoadLimits KMDLoadLimits(bool AZipped, std::int64_t APacked, std::int64_t ALoadLimit) {
  if (ALoadLimit > 0) return {std::min(ALoadLimit, KMDMaxBodySize), ALoadLimit};
  const std::int64_t Kept = KMDKeptLimit(AZipped, APacked);
  return {Kept, std::max(KMDMinValuesLimit, KMDValuesPerKeptByte * Kept)};
}

std::int64_t KMDLoadCharge(const TJSONObject& ADocument) { return JSONCharge(ADocument) + JSONMeshBuffersSize(ADocument); }

std::int64_t KMDKeptSize(TVexarisKMDFormat AFormat, const std::uint8_t* AData, std::size_t ASize) {
  return KMDKeptSize(AFormat, [&](const std::function<void(std::string_view)>& APiece) {
    APiece(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  });
}

std::int64_t KMDKeptSize(TVexarisKMDFormat AFormat, const TKMDBodyPieces& AEachPiece) {
  TBodyKeeper Keeper(AFormat, std::numeric_limits<std::int64_t>::max(), nullptr, [] {});
  Keeper.Find(std::numeric_limits<std::int64_t>::max());
  AEachPiece([&](std::string_view APiece) {
    if (!APiece.empty()) Keeper.Feed(reinterpret_cast<const std::uint8_t*>(APiece.data()), APiece.size());
  });
  return Keeper.Kept();
}

std::vector<std::uint8_t> KMDReadBody(TStream& AStream, const TVexarisKMDHeader& AHeader, std::int64_t AKeptLimit) {
  const bool Zipped = AHeader.GetOptions().Contains(TVexarisKMDOption::Zipped);
  const std::int64_t Left = std::max<std::int64_t>(AStream.Size() - AStream.Position(), 0);
  const std::int64_t Limit = AKeptLimit >= 0 ? AKeptLimit : KMDKeptLimit(Zipped, Left);
  std::vector<std::uint8_t> Body;
  TBodyKeeper Keeper(AHeader.GetFormat(), Limit, &Body, [Zipped] {
    if (Zipped) throw EZDecompressionError("KMD body: inflated size exceeds the limit");
    throw EReadError("KMD body too large");
  });
  if (!Zipped) {
    if (AHeader.GetFormat() == TVexarisKMDFormat::BSONFormat && Left >= 4) {
      // The stated size is checked against what follows before anything is read.
      std::int32_t Stated;
      const std::int64_t At = AStream.Position();
      AStream.ReadBuffer(&Stated, sizeof(Stated));
      AStream.SetPosition(At);
      if (std::int64_t(std::uint32_t(Stated)) != Left) BSONSizeMismatch();
    }
    Body.reserve(std::size_t(std::min(Left, Limit)));
  }
  FeedBody(AStream, AHeader, Keeper);
  return Body;
}

std::int64_t KMDStoredOffset(TStream& AStream, const TVexarisKMDHeader& AHeader, std::int64_t AKeptOffset) {
  TBodyKeeper Keeper(AHeader.GetFormat(), std::numeric_limits<std::int64_t>::max(), nullptr, [] {});
  Keeper.Find(AKeptOffset);
  try {
    FeedBody(AStream, AHeader, Keeper);
  } catch (const Exception&) {
    return -1;
  }
  // Reading stopped at the end of the text.
  return Keeper.Found() >= 0 ? Keeper.Found() : Keeper.Stored();
}

}  // namespace Vexaris
