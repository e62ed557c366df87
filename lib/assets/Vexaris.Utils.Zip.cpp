#include "assets/Vexaris.Utils.Zip.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace Vexaris {

void ZipDeleteEntry(TZipFile& AArchive, const std::string& AName) {
  const int Index = AArchive.IndexOf(AName);
  if (Index < 0) return;
  if (AArchive.Mode() != TZipMode::zmReadWrite) throw EZipException("Zip archive is not open for writing");
  const std::vector<TZipHeader>& Files = std::as_const(AArchive).CentralDirectory();
  TStream* Stream = AArchive.Stream();
  const std::uint64_t EndData = AArchive.EndFileData();
  const std::uint32_t S = Files[std::size_t(Index)].LocalHeaderOffset;

  // The removed span runs from the entry's local header to the next one in file order.
  std::uint64_t E = EndData;
  for (const TZipHeader& H : Files)
    if (H.LocalHeaderOffset > S && H.LocalHeaderOffset <= E) E = H.LocalHeaderOffset;
  const std::int64_t StreamSize = Stream->Size();
  if (S >= EndData || E <= S || StreamSize < 0 || EndData > std::uint64_t(StreamSize))
    throw EZipException("Corrupted or invalid zip archive: entry offsets out of range");

  const std::uint64_t TailSize = EndData - E;
  const std::uint32_t Shift = std::uint32_t(E - S);
  std::vector<TZipHeader>& Edit = AArchive.CentralDirectory();
  Edit.erase(Edit.begin() + Index);
  for (TZipHeader& H : Edit)
    if (H.LocalHeaderOffset > S) H.LocalHeaderOffset -= Shift;

  // The tail moves down in pieces (front first, so no piece overwrites bytes still to move),
  // then the stream is cut once behind it (growing a stream again after cutting it would copy
  // it). A tail of any size costs one piece of memory.
  constexpr std::uint64_t Piece = 1 << 20;
  std::vector<std::uint8_t> Buffer(std::size_t(std::min(TailSize, Piece)));
  for (std::uint64_t Done = 0; Done < TailSize;) {
    const std::uint64_t N = std::min(TailSize - Done, Piece);
    Stream->SetPosition(std::int64_t(E + Done));
    Stream->ReadBuffer(Buffer.data(), std::int64_t(N));
    Stream->SetPosition(std::int64_t(S + Done));
    Stream->WriteBuffer(Buffer.data(), std::int64_t(N));
    Done += N;
  }
  Stream->SetSize(std::int64_t(S + TailSize));
  AArchive.SetEndFileData(S + TailSize);
}

}  // namespace Vexaris
