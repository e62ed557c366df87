#include "assets/Vexaris.Utils.Zip.h"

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

  std::vector<std::uint8_t> Tail(std::size_t(EndData - E));
  if (!Tail.empty()) {
    Stream->SetPosition(std::int64_t(E));
    Stream->ReadBuffer(Tail.data(), std::int64_t(Tail.size()));
  }
  const std::uint32_t Shift = std::uint32_t(E - S);
  std::vector<TZipHeader>& Edit = AArchive.CentralDirectory();
  Edit.erase(Edit.begin() + Index);
  for (TZipHeader& H : Edit)
    if (H.LocalHeaderOffset > S) H.LocalHeaderOffset -= Shift;

  // The tail moves down first and the stream is cut once behind it (growing a stream again
  // after cutting it would copy it).
  Stream->SetPosition(std::int64_t(S));
  if (!Tail.empty()) Stream->WriteBuffer(Tail.data(), std::int64_t(Tail.size()));
  Stream->SetSize(std::int64_t(S + Tail.size()));
  AArchive.SetEndFileData(S + Tail.size());
}

}  // namespace Vexaris
