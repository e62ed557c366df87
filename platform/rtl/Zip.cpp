#include "rtl/Zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

namespace Vexaris {
namespace {

constexpr std::uint32_t LocalSignature = 0x04034b50;
constexpr std::uint32_t CentralSignature = 0x02014b50;
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::size_t LocalHeaderSize = 30;
constexpr std::size_t CentralHeaderSize = 46;
constexpr std::size_t EndRecordSize = 22;
constexpr std::size_t MaxCommentSize = 0xFFFF;
constexpr std::size_t ChunkSize = 64 * 1024;

std::uint16_t Get16(const std::uint8_t* P) { return std::uint16_t(P[0] | (P[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* P) {
  return std::uint32_t(P[0]) | (std::uint32_t(P[1]) << 8) | (std::uint32_t(P[2]) << 16) | (std::uint32_t(P[3]) << 24);
}
void Put16(std::vector<std::uint8_t>& AOut, std::uint16_t V) {
  AOut.push_back(std::uint8_t(V));
  AOut.push_back(std::uint8_t(V >> 8));
}
void Put32(std::vector<std::uint8_t>& AOut, std::uint32_t V) {
  for (int I = 0; I < 4; ++I) AOut.push_back(std::uint8_t(V >> (8 * I)));
}
void PutText(std::vector<std::uint8_t>& AOut, const std::string& AText) { AOut.insert(AOut.end(), AText.begin(), AText.end()); }

[[noreturn]] void Damaged(const std::string& AWhy) { throw EZipException("Corrupted or invalid zip archive: " + AWhy); }

void ReadAt(TStream& AStream, std::uint64_t AOffset, void* ABuffer, std::size_t ACount) {
  AStream.SetPosition(std::int64_t(AOffset));
  if (AStream.Read(ABuffer, std::int64_t(ACount)) != std::int64_t(ACount)) Damaged("unexpected end of data");
}

std::uint32_t DosDateTimeNow() {
  const std::time_t Now = std::time(nullptr);
  std::tm Local{};
  localtime_r(&Now, &Local);
  const int Year = std::clamp(Local.tm_year + 1900, 1980, 2107);
  return (std::uint32_t(Year - 1980) << 25) | (std::uint32_t(Local.tm_mon + 1) << 21) |
         (std::uint32_t(Local.tm_mday) << 16) | (std::uint32_t(Local.tm_hour) << 11) |
         (std::uint32_t(Local.tm_min) << 5) | std::uint32_t(Local.tm_sec / 2);
}

bool IsAscii(const std::string& AText) {
  return std::all_of(AText.begin(), AText.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; });
}

void AppendCentralHeader(std::vector<std::uint8_t>& AOut, const TZipHeader& H) {
  Put32(AOut, CentralSignature);
  Put16(AOut, H.MadeByVersion);
  Put16(AOut, H.RequiredVersion);
  Put16(AOut, H.Flag);
  Put16(AOut, H.CompressionMethod);
  Put32(AOut, H.ModifiedDateTime);
  Put32(AOut, H.CRC32);
  Put32(AOut, H.CompressedSize);
  Put32(AOut, H.UncompressedSize);
  Put16(AOut, std::uint16_t(H.FileName.size()));
  Put16(AOut, std::uint16_t(H.ExtraField.size()));
  Put16(AOut, std::uint16_t(H.FileComment.size()));
  Put16(AOut, H.DiskNumberStart);
  Put16(AOut, H.InternalAttributes);
  Put32(AOut, H.ExternalAttributes);
  Put32(AOut, H.LocalHeaderOffset);
  PutText(AOut, H.FileName);
  PutText(AOut, H.ExtraField);
  PutText(AOut, H.FileComment);
}

}  // namespace

bool TZipFile::SameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'A' && X <= 'Z') X = char(X - 'A' + 'a');
    if (Y >= 'A' && Y <= 'Z') Y = char(Y - 'A' + 'a');
    if (X != Y) return false;
  }
  return true;
}

void TZipFile::Open(TStream* AStream, TZipMode AMode) {
  if (FMode != TZipMode::zmClosed) Close();
  if (!AStream) throw EZipException("Zip archive has no stream");
  if (AMode == TZipMode::zmClosed) throw EZipException("Invalid zip open mode");
  FStream = AStream;
  FFiles.clear();
  FEndFileData = 0;
  FComment.clear();
  try {
    ReadCentralDirectory();
  } catch (...) {
    FStream = nullptr;
    FFiles.clear();
    throw;
  }
  FMode = AMode;
  // A new archive gets its end record on Close.
  FModified = AStream->Size() == 0;
}

void TZipFile::ReadCentralDirectory() {
  const std::int64_t StreamSize = FStream->Size();
  if (StreamSize <= 0) return;  // an empty stream is an empty archive
  const std::uint64_t Size = std::uint64_t(StreamSize);
  if (Size < EndRecordSize) Damaged("too short for an end record");

  // The end record sits at the end, followed only by its comment.
  const std::size_t TailSize = std::size_t(std::min<std::uint64_t>(Size, EndRecordSize + MaxCommentSize));
  std::vector<std::uint8_t> Tail(TailSize);
  ReadAt(*FStream, Size - TailSize, Tail.data(), TailSize);
  std::int64_t EndPos = -1;
  for (std::int64_t I = std::int64_t(TailSize - EndRecordSize); I >= 0; --I) {
    const std::uint8_t* P = Tail.data() + I;
    if (Get32(P) == EndSignature && std::size_t(I) + EndRecordSize + Get16(P + 20) <= TailSize) {
      EndPos = I;
      break;
    }
  }
  if (EndPos < 0) Damaged("end of central directory not found");
  const std::uint8_t* E = Tail.data() + EndPos;
  const std::uint64_t EndOffset = Size - TailSize + std::uint64_t(EndPos);
  const std::uint16_t DiskNumber = Get16(E + 4), CdDisk = Get16(E + 6);
  const std::uint16_t DiskEntries = Get16(E + 8), TotalEntries = Get16(E + 10);
  const std::uint32_t CdSize = Get32(E + 12), CdOffset = Get32(E + 16);
  FComment.assign(reinterpret_cast<const char*>(E + 22), Get16(E + 20));

  // Some writers add ZIP64 records they do not need; only an archive whose classic fields point
  // to them needs ZIP64.
  if (TotalEntries == 0xFFFF || DiskEntries == 0xFFFF || CdSize == 0xFFFFFFFF || CdOffset == 0xFFFFFFFF)
    throw EZipException("ZIP64 archives are not supported");
  if (DiskNumber != 0 || CdDisk != 0 || DiskEntries != TotalEntries)
    throw EZipException("Split zip archives are not supported");
  if (std::uint64_t(CdOffset) + CdSize > EndOffset) Damaged("central directory outside the archive");
  if (std::uint64_t(TotalEntries) * CentralHeaderSize > CdSize) Damaged("central directory too small for its entries");

  std::vector<std::uint8_t> Cd(CdSize);
  if (CdSize) ReadAt(*FStream, CdOffset, Cd.data(), CdSize);
  FFiles.reserve(TotalEntries);
  std::size_t Pos = 0;
  std::uint64_t Total = 0;
  for (std::uint32_t N = 0; N < TotalEntries; ++N) {
    if (Pos + CentralHeaderSize > Cd.size()) Damaged("central directory truncated");
    const std::uint8_t* P = Cd.data() + Pos;
    if (Get32(P) != CentralSignature) Damaged("bad central directory signature");
    TZipHeader H;
    H.MadeByVersion = Get16(P + 4);
    H.RequiredVersion = Get16(P + 6);
    H.Flag = Get16(P + 8);
    H.CompressionMethod = Get16(P + 10);
    H.ModifiedDateTime = Get32(P + 12);
    H.CRC32 = Get32(P + 16);
    H.CompressedSize = Get32(P + 20);
    H.UncompressedSize = Get32(P + 24);
    const std::size_t NameLen = Get16(P + 28), ExtraLen = Get16(P + 30), CommentLen = Get16(P + 32);
    H.DiskNumberStart = Get16(P + 34);
    H.InternalAttributes = Get16(P + 36);
    H.ExternalAttributes = Get32(P + 38);
    H.LocalHeaderOffset = Get32(P + 42);
    if (Pos + CentralHeaderSize + NameLen + ExtraLen + CommentLen > Cd.size()) Damaged("central directory entry truncated");
    const char* Text = reinterpret_cast<const char*>(P + CentralHeaderSize);
    H.FileName.assign(Text, NameLen);
    H.ExtraField.assign(Text + NameLen, ExtraLen);
    H.FileComment.assign(Text + NameLen + ExtraLen, CommentLen);
    Pos += CentralHeaderSize + NameLen + ExtraLen + CommentLen;
    if (H.CompressedSize == 0xFFFFFFFF || H.UncompressedSize == 0xFFFFFFFF || H.LocalHeaderOffset == 0xFFFFFFFF)
      throw EZipException("ZIP64 archives are not supported");
    if (std::uint64_t(H.LocalHeaderOffset) + LocalHeaderSize + NameLen + H.CompressedSize > CdOffset)
      Damaged("entry data outside the archive: " + H.FileName);
    Total += H.UncompressedSize;
    FFiles.push_back(std::move(H));
  }
  if (Total > FLimits.MaxTotalSize) throw EZipException("Zip archive expands beyond the allowed total size");

  // Two entries may not share bytes: each span ends before the next local header begins.
  std::vector<std::size_t> Order(FFiles.size());
  for (std::size_t I = 0; I < Order.size(); ++I) Order[I] = I;
  std::sort(Order.begin(), Order.end(),
            [&](std::size_t A, std::size_t B) { return FFiles[A].LocalHeaderOffset < FFiles[B].LocalHeaderOffset; });
  for (std::size_t I = 0; I + 1 < Order.size(); ++I) {
    const TZipHeader& A = FFiles[Order[I]];
    const TZipHeader& B = FFiles[Order[I + 1]];
    if (std::uint64_t(A.LocalHeaderOffset) + LocalHeaderSize + A.FileName.size() + A.CompressedSize > B.LocalHeaderOffset)
      Damaged("entries overlap: " + A.FileName + ", " + B.FileName);
  }
  FEndFileData = CdOffset;
}

void TZipFile::Close() {
  if (FMode == TZipMode::zmClosed) return;
  const TZipMode Mode = FMode;
  TStream* Stream = FStream;
  FMode = TZipMode::zmClosed;
  FStream = nullptr;
  std::vector<TZipHeader> Files = std::move(FFiles);
  FFiles.clear();
  if (Mode != TZipMode::zmReadWrite || !FModified) return;

  std::vector<std::uint8_t> Out;
  for (const TZipHeader& H : Files) AppendCentralHeader(Out, H);
  const std::uint64_t CdSize = Out.size();
  if (FEndFileData > 0xFFFFFFFFu || CdSize > 0xFFFFFFFFu) throw EZipException("ZIP64 archives are not supported");
  Put32(Out, EndSignature);
  Put16(Out, 0);
  Put16(Out, 0);
  Put16(Out, std::uint16_t(Files.size()));
  Put16(Out, std::uint16_t(Files.size()));
  Put32(Out, std::uint32_t(CdSize));
  Put32(Out, std::uint32_t(FEndFileData));
  Put16(Out, std::uint16_t(FComment.size()));
  PutText(Out, FComment);
  Stream->SetPosition(std::int64_t(FEndFileData));
  Stream->WriteBuffer(Out.data(), std::int64_t(Out.size()));
  const std::int64_t End = std::int64_t(FEndFileData + Out.size());
  if (Stream->Size() != End) Stream->SetSize(End);
}

std::vector<std::string> TZipFile::FileNames() const {
  std::vector<std::string> Result;
  Result.reserve(FFiles.size());
  for (const TZipHeader& H : FFiles) Result.push_back(H.FileName);
  return Result;
}

int TZipFile::IndexOf(std::string_view AName) const {
  // A scan: every operation opens the archive anew, so an index would cost more to build than
  // the one or two look-ups it serves.
  for (std::size_t I = 0; I < FFiles.size(); ++I)
    if (SameName(FFiles[I].FileName, AName)) return int(I);
  return -1;
}

void TZipFile::CheckWritable() const {
  if (FMode != TZipMode::zmReadWrite) throw EZipException("Zip archive is not open for writing");
}

void TZipFile::Add(TStream* AData, const std::string& AName, TZipCompression ACompression) {
  CheckWritable();
  if (!AData) throw EArgumentNilException("Data");
  const std::int64_t Left = AData->Size() - AData->Position();
  if (Left > std::int64_t(0xFFFFFFFEu)) throw EZipException("ZIP64 archives are not supported");
  std::vector<std::uint8_t> Bytes(std::size_t(std::max<std::int64_t>(Left, 0)));
  if (!Bytes.empty()) AData->ReadBuffer(Bytes.data(), std::int64_t(Bytes.size()));
  WriteEntry(Bytes.data(), Bytes.size(), AName, ACompression);
}

void TZipFile::Add(const void* AData, std::size_t ASize, const std::string& AName, TZipCompression ACompression) {
  CheckWritable();
  WriteEntry(static_cast<const std::uint8_t*>(AData), ASize, AName, ACompression);
}

void TZipFile::WriteEntry(const std::uint8_t* AData, std::size_t ASize, const std::string& AName,
                          TZipCompression ACompression) {
  if (AName.empty() || AName.size() > 0xFFFF) throw EZipException("Invalid zip entry name");
  if (FFiles.size() >= 0xFFFF || ASize > 0xFFFFFFFEu) throw EZipException("ZIP64 archives are not supported");
  TZipHeader H;
  H.MadeByVersion = 20;
  H.RequiredVersion = 20;
  H.Flag = IsAscii(AName) ? 0 : 0x0800;  // bit 11: the name is UTF-8
  H.CompressionMethod = std::uint16_t(ACompression);
  H.ModifiedDateTime = DosDateTimeNow();
  H.CRC32 = std::uint32_t(crc32(0, AData, uInt(ASize)));
  H.UncompressedSize = std::uint32_t(ASize);
  H.FileName = AName;

  std::vector<std::uint8_t> Packed;
  const std::uint8_t* Body = AData;
  std::size_t BodySize = ASize;
  if (ACompression == TZipCompression::zcDeflate) {
    z_stream Z{};
    if (deflateInit2(&Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw EZipException("Zip deflate failed");
    Packed.resize(deflateBound(&Z, uLong(ASize)));
    Z.next_in = const_cast<Bytef*>(AData);
    Z.avail_in = uInt(ASize);
    Z.next_out = Packed.data();
    Z.avail_out = uInt(Packed.size());
    const int Rc = deflate(&Z, Z_FINISH);
    const std::size_t Produced = Z.total_out;
    deflateEnd(&Z);
    if (Rc != Z_STREAM_END) throw EZipException("Zip deflate failed");
    Packed.resize(Produced);
    Body = Packed.data();
    BodySize = Produced;
  } else if (ACompression != TZipCompression::zcStored) {
    throw EZipException("Unsupported zip compression method");
  }
  H.CompressedSize = std::uint32_t(BodySize);
  if (FEndFileData + LocalHeaderSize + AName.size() + BodySize > 0xFFFFFFFFu)
    throw EZipException("ZIP64 archives are not supported");
  H.LocalHeaderOffset = std::uint32_t(FEndFileData);

  std::vector<std::uint8_t> Local;
  Local.reserve(LocalHeaderSize + AName.size());
  Put32(Local, LocalSignature);
  Put16(Local, H.RequiredVersion);
  Put16(Local, H.Flag);
  Put16(Local, H.CompressionMethod);
  Put32(Local, H.ModifiedDateTime);
  Put32(Local, H.CRC32);
  Put32(Local, H.CompressedSize);
  Put32(Local, H.UncompressedSize);
  Put16(Local, std::uint16_t(AName.size()));
  Put16(Local, 0);
  PutText(Local, AName);
  FStream->SetPosition(std::int64_t(FEndFileData));
  FStream->WriteBuffer(Local.data(), std::int64_t(Local.size()));
  if (BodySize) FStream->WriteBuffer(Body, std::int64_t(BodySize));
  FEndFileData += Local.size() + BodySize;
  FFiles.push_back(std::move(H));
  FModified = true;
}

std::uint64_t TZipFile::SpanLimit(std::size_t AIndex) const {
  const std::uint32_t Own = FFiles[AIndex].LocalHeaderOffset;
  std::uint64_t Limit = FEndFileData;
  for (const TZipHeader& H : FFiles)
    if (H.LocalHeaderOffset > Own && H.LocalHeaderOffset < Limit) Limit = H.LocalHeaderOffset;
  return Limit;
}

void TZipFile::Read(const std::string& AName, TStream& AOut, TZipHeader& ALocalHeader) {
  const int Index = IndexOf(AName);
  if (Index < 0) throw EZipException("File \"" + AName + "\" not found in zip archive");
  Read(Index, AOut, ALocalHeader);
}

void TZipFile::Read(int AIndex, TStream& AOut, TZipHeader& ALocalHeader) {
  if (FMode == TZipMode::zmClosed) throw EZipException("Zip archive is not open");
  if (AIndex < 0 || std::size_t(AIndex) >= FFiles.size()) throw EZipException("Zip entry index out of range");
  const TZipHeader& C = FFiles[std::size_t(AIndex)];
  if (C.Flag & 0x0001) throw EZipException("Encrypted zip entries are not supported: " + C.FileName);
  if (C.CompressionMethod != 0 && C.CompressionMethod != 8)
    throw EZipException("Unsupported zip compression method " + std::to_string(C.CompressionMethod) + ": " + C.FileName);
  if (C.UncompressedSize > FLimits.MaxEntrySize)
    throw EZipException("Zip entry expands beyond the allowed size: " + C.FileName);
  if (C.UncompressedSize > std::uint64_t(C.CompressedSize) * FLimits.MaxRatio && C.UncompressedSize > 1024)
    throw EZipException("Zip entry compression ratio out of range: " + C.FileName);
  if (C.CompressionMethod == 0 && C.CompressedSize != C.UncompressedSize) Damaged("stored entry sizes differ: " + C.FileName);

  std::uint8_t L[LocalHeaderSize];
  ReadAt(*FStream, C.LocalHeaderOffset, L, LocalHeaderSize);
  if (Get32(L) != LocalSignature) Damaged("bad local header signature: " + C.FileName);
  const std::size_t NameLen = Get16(L + 26), ExtraLen = Get16(L + 28);
  const std::uint64_t DataStart = std::uint64_t(C.LocalHeaderOffset) + LocalHeaderSize + NameLen + ExtraLen;
  if (DataStart + C.CompressedSize > SpanLimit(std::size_t(AIndex))) Damaged("entry data overlaps the next entry: " + C.FileName);
  TZipHeader H;
  H.RequiredVersion = Get16(L + 4);
  H.Flag = Get16(L + 6);
  H.CompressionMethod = Get16(L + 8);
  H.ModifiedDateTime = Get32(L + 10);
  H.CRC32 = Get32(L + 14);
  H.CompressedSize = Get32(L + 18);
  H.UncompressedSize = Get32(L + 22);
  H.LocalHeaderOffset = C.LocalHeaderOffset;
  std::vector<std::uint8_t> NameBuf(NameLen + ExtraLen);
  if (!NameBuf.empty()) ReadAt(*FStream, C.LocalHeaderOffset + LocalHeaderSize, NameBuf.data(), NameBuf.size());
  H.FileName.assign(reinterpret_cast<const char*>(NameBuf.data()), NameLen);
  H.ExtraField.assign(reinterpret_cast<const char*>(NameBuf.data()) + NameLen, ExtraLen);

  // The central directory's sizes and CRC are the ones trusted (the local ones may be zero when
  // a data descriptor follows).
  FStream->SetPosition(std::int64_t(DataStart));
  std::vector<std::uint8_t> In(std::min<std::size_t>(ChunkSize, std::max<std::size_t>(C.CompressedSize, 1)));
  std::uint64_t LeftIn = C.CompressedSize;
  std::uint64_t Produced = 0;
  uLong Crc = crc32(0, nullptr, 0);
  if (C.CompressionMethod == 0) {
    while (LeftIn > 0) {
      const std::size_t N = std::size_t(std::min<std::uint64_t>(LeftIn, In.size()));
      if (FStream->Read(In.data(), std::int64_t(N)) != std::int64_t(N)) Damaged("unexpected end of data");
      Crc = crc32(Crc, In.data(), uInt(N));
      AOut.WriteBuffer(In.data(), std::int64_t(N));
      LeftIn -= N;
      Produced += N;
    }
  } else {
    z_stream Z{};
    if (inflateInit2(&Z, -MAX_WBITS) != Z_OK) throw EZipException("Zip inflate failed");
    std::vector<std::uint8_t> Out(ChunkSize);
    int Rc = Z_OK;
    try {
      while (Rc != Z_STREAM_END) {
        if (Z.avail_in == 0) {
          if (LeftIn == 0) Damaged("deflate data truncated: " + C.FileName);
          const std::size_t N = std::size_t(std::min<std::uint64_t>(LeftIn, In.size()));
          if (FStream->Read(In.data(), std::int64_t(N)) != std::int64_t(N)) Damaged("unexpected end of data");
          LeftIn -= N;
          Z.next_in = In.data();
          Z.avail_in = uInt(N);
        }
        Z.next_out = Out.data();
        Z.avail_out = uInt(Out.size());
        Rc = inflate(&Z, Z_NO_FLUSH);
        if (Rc != Z_OK && Rc != Z_STREAM_END) Damaged("deflate data invalid: " + C.FileName);
        const std::size_t Got = Out.size() - Z.avail_out;
        Produced += Got;
        if (Produced > C.UncompressedSize) Damaged("entry larger than its stated size: " + C.FileName);
        Crc = crc32(Crc, Out.data(), uInt(Got));
        if (Got) AOut.WriteBuffer(Out.data(), std::int64_t(Got));
      }
    } catch (...) {
      inflateEnd(&Z);
      throw;
    }
    inflateEnd(&Z);
  }
  if (Produced != C.UncompressedSize) Damaged("entry smaller than its stated size: " + C.FileName);
  if (std::uint32_t(Crc) != C.CRC32) throw EZipException("CRC32 mismatch in zip entry: " + C.FileName);
  ALocalHeader = std::move(H);
}

}  // namespace Vexaris
