// Median-cut colour reduction. The work tables, which keep a histogram between calls, belong to
// the calling thread: conversions to indexed formats run on any number of threads.
#include <algorithm>
#include <vector>

#include "Vexaris.Imaging.Formats.h"
#include "Vexaris.Imaging.h"

namespace Vexaris {

namespace {

// Reduces the colours of 32-bit readable pixels to a small palette in stages that the caller
// selects by action flags. Counting hashes the masked colours into chained nodes. Map building
// moves those nodes into one box, splits boxes until enough exist, averages each into a palette
// entry and leaves its ranges behind. Mapping then looks up each pixel in those ranges. The stages
// share one set of tables per thread, so a run spread over several calls must stay on one thread
// and keep the order count, build, map.
constexpr std::int32_t HashSize = 32768;
constexpr std::int32_t MaxBoxes = 4096;
constexpr std::int32_t Nil = -1;

struct TColorNode {
  std::uint8_t B, G, R, A;
  std::int32_t Count;
  std::int32_t Next;
};

// Ranges are inclusive on both ends. List heads a chain through the nodes' Next, the same link the
// hash buckets use, so a node sits in a bucket or in a box but not in both.
struct TColorBox {
  std::int32_t AMin, AMax, RMin, RMax, GMin, GMax, BMin, BMax;
  std::int64_t Total;
  TColor32Rec Color;
  std::int32_t List;
};

struct TReductionTables {
  // Nodes live in a pool and link by index; the pool is emptied when the boxes are averaged
  // or the histogram is reset, so nothing leaks between runs.
  std::vector<TColorNode> Nodes;
  std::vector<std::int32_t> Buckets = std::vector<std::int32_t>(HashSize, Nil);
  std::vector<TColorBox> Boxes = std::vector<TColorBox>(MaxBoxes);
  std::int32_t BoxCount = 0;
};

TReductionTables& Tables() {
  thread_local TReductionTables Instance;
  return Instance;
}

void EmptyBox(TColorBox& B) {
  // Inverted limits outside 0..255 make the first colour added set both ends of each range.
  B.AMin = B.RMin = B.GMin = B.BMin = 256;
  B.AMax = B.RMax = B.GMax = B.BMax = -1;
  B.Total = 0;
  B.Color.Color = 0;
  B.List = Nil;
}

void AddToBox(TColorBox& B, const TColorNode& N) {
  auto Widen = [](std::int32_t& Min, std::int32_t& Max, std::int32_t V) {
    if (V < Min) Min = V;
    if (V > Max) Max = V;
  };
  Widen(B.AMin, B.AMax, N.A);
  Widen(B.RMin, B.RMax, N.R);
  Widen(B.GMin, B.GMax, N.G);
  Widen(B.BMin, B.BMax, N.B);
  B.Total += N.Count;
}

// Weighted extents in the order A, R, G, B.
void Extents(const TColorBox& B, std::int64_t AOut[4]) {
  // The weights decide which channel is split: a green range of 100 gives 120200 and beats a red
  // range of 190, which gives 116280.
  AOut[0] = std::int64_t(B.AMax - B.AMin) * 1024;
  AOut[1] = std::int64_t(B.RMax - B.RMin) * 612;
  AOut[2] = std::int64_t(B.GMax - B.GMin) * 1202;
  AOut[3] = std::int64_t(B.BMax - B.BMin) * 234;
}

std::int32_t Channel(const TColorNode& N, int AChannel) {
  switch (AChannel) {
    case 0: return N.A;
    case 1: return N.R;
    case 2: return N.G;
    default: return N.B;
  }
}

void CountColors(TReductionTables& T, std::int32_t ANumPixels, const std::uint8_t* ASrc,
                 const TImageDataFormatInfo* ASrcInfo, std::uint8_t AMask) {
  for (std::int32_t I = 0; I < ANumPixels; ++I, ASrc += ASrcInfo->BytesPerPixel) {
    TColor32Rec C;
    C.Color = GenericReadPixel32(ASrc, ASrcInfo, nullptr);
    // Masking merges near colours before counting: with a mask of 0xF8, the values 200 to 207 all
    // count as 200.
    std::uint8_t B = C.B & AMask, G = C.G & AMask, R = C.R & AMask, A = C.A & AMask;
    // The weighted sum can reach 190 * 255 = 48450, so the mask wraps it into the 32768 buckets.
    // Different colours may share a bucket, hence the full comparison below.
    std::int32_t Bucket = (11 * B + A + 59 * R + 119 * G) & 0x7FFF;
    std::int32_t N = T.Buckets[static_cast<std::size_t>(Bucket)];
    while (N != Nil) {
      TColorNode& Node = T.Nodes[static_cast<std::size_t>(N)];
      if (Node.B == B && Node.G == G && Node.R == R && Node.A == A) break;
      N = Node.Next;
    }
    if (N != Nil) {
      ++T.Nodes[static_cast<std::size_t>(N)].Count;
    } else {
      // The new node takes the old bucket head as its Next before the head is overwritten. Links
      // are indices because push_back may move the pool.
      T.Nodes.push_back({B, G, R, A, 1, T.Buckets[static_cast<std::size_t>(Bucket)]});
      T.Buckets[static_cast<std::size_t>(Bucket)] = static_cast<std::int32_t>(T.Nodes.size() - 1);
    }
  }
}

void MakeColorMap(TReductionTables& T, std::int32_t ACount, std::uint8_t AMask, TColor32Rec* APal) {
  T.BoxCount = 1;
  bool Any = false;
  // With an empty histogram the palette stays as passed in, and the single box makes mapping yield
  // index 0.
  for (std::int32_t H : T.Buckets) Any = Any || H != Nil;
  if (!Any) return;

  auto& Boxes = T.Boxes;
  EmptyBox(Boxes[0]);
  // Every chain is relinked into the first box and its bucket cleared, so building consumes the
  // histogram; Next is read before the node is relinked.
  for (auto& Head : T.Buckets) {
    std::int32_t N = Head;
    while (N != Nil) {
      TColorNode& Node = T.Nodes[static_cast<std::size_t>(N)];
      std::int32_t Next = Node.Next;
      AddToBox(Boxes[0], Node);
      Node.Next = Boxes[0].List;
      Boxes[0].List = N;
      N = Next;
    }
    Head = Nil;
  }

  while (T.BoxCount < ACount) {
    std::int64_t Best = 0;
    std::int32_t BestBox = -1;
    for (std::int32_t I = 0; I < T.BoxCount; ++I) {
      std::int64_t E[4];
      Extents(Boxes[static_cast<std::size_t>(I)], E);
      std::int64_t M = std::max(std::max(E[0], E[1]), std::max(E[2], E[3]));
      // The strict comparison gives ties to the earlier box.
      if (BestBox < 0 || M > Best) {
        Best = M;
        BestBox = I;
      }
    }
    // No spread left means each box holds a single colour, so fewer boxes than requested are
    // enough.
    if (Best <= 0) break;
    TColorBox& Box = Boxes[static_cast<std::size_t>(BestBox)];
    std::int64_t E[4];
    Extents(Box, E);
    // Best came from the same calculation, so the search ends within the four channels; ties go in
    // the order A, R, G, B.
    int Ch = 0;
    while (E[Ch] != Best) ++Ch;
    std::int32_t Mins[4] = {Box.AMin, Box.RMin, Box.GMin, Box.BMin};
    std::int32_t Maxs[4] = {Box.AMax, Box.RMax, Box.GMax, Box.BMax};
    // The cut is the middle of the range, not the median of the pixel counts. Rounding down keeps
    // it below the maximum, so neither half is empty: for 10 and 11 the cut is 10, and 11 moves to
    // the new box.
    std::int32_t Cut = (Maxs[Ch] + Mins[Ch]) >> 1;
    // The chain is saved first because EmptyBox drops the list head.
    std::int32_t List = Box.List;
    TColorBox& NewBox = Boxes[static_cast<std::size_t>(T.BoxCount)];
    EmptyBox(Box);
    EmptyBox(NewBox);
    while (List != Nil) {
      TColorNode& Node = T.Nodes[static_cast<std::size_t>(List)];
      std::int32_t Next = Node.Next;
      TColorBox& Into = Channel(Node, Ch) <= Cut ? Box : NewBox;
      AddToBox(Into, Node);
      Node.Next = Into.List;
      Into.List = List;
      List = Next;
    }
    ++T.BoxCount;
  }

  for (std::int32_t I = 0; I < T.BoxCount; ++I) {
    TColorBox& Box = Boxes[static_cast<std::size_t>(I)];
    std::int64_t Sum[4] = {0, 0, 0, 0};
    for (std::int32_t N = Box.List; N != Nil; N = T.Nodes[static_cast<std::size_t>(N)].Next) {
      const TColorNode& Node = T.Nodes[static_cast<std::size_t>(N)];
      Sum[0] += std::int64_t(Node.Count) * Node.B;
      Sum[1] += std::int64_t(Node.Count) * Node.G;
      Sum[2] += std::int64_t(Node.Count) * Node.R;
      Sum[3] += std::int64_t(Node.Count) * Node.A;
    }
    for (int K = 0; K < 4; ++K)
      Box.Color.Channels[K] = Box.Total > 0 ? static_cast<std::uint8_t>(Sum[K] / Box.Total) : 0;
    Box.List = Nil;
    // Mapping tests unmasked pixels, so each range grows to cover what the mask removed. With
    // 0xF0, a range of 32..64 becomes 32..79, and a pixel value of 75, counted as 64, still
    // matches. This needs the same mask that was used for counting.
    auto Widen = [AMask](std::int32_t& Min, std::int32_t& Max) {
      Min = Min & AMask;
      Max = (Max & AMask) + (255 - AMask);
    };
    Widen(Box.AMin, Box.AMax);
    Widen(Box.RMin, Box.RMax);
    Widen(Box.GMin, Box.GMax);
    Widen(Box.BMin, Box.BMax);
  }
  // Buckets and box lists are all Nil by now, so no index into the pool survives.
  T.Nodes.clear();

  // Sorting by falling pixel count puts the commonest colours first in the palette and lets the
  // linear search in MapImage stop early.
  for (std::int32_t J = 0; J + 1 < T.BoxCount; ++J) {
    std::int32_t Largest = J;
    for (std::int32_t K = J + 1; K < T.BoxCount; ++K)
      if (Boxes[static_cast<std::size_t>(K)].Total > Boxes[static_cast<std::size_t>(Largest)].Total) Largest = K;
    std::swap(Boxes[static_cast<std::size_t>(J)], Boxes[static_cast<std::size_t>(Largest)]);
  }

  for (std::int32_t I = 0; I < ACount; ++I)
    APal[I].Color = I < T.BoxCount ? Boxes[static_cast<std::size_t>(I)].Color.Color : 0xFF000000u;
}

void MapImage(const TReductionTables& T, std::int32_t ANumPixels, const std::uint8_t* ASrc, std::uint8_t* ADest,
              const TImageDataFormatInfo* ASrcInfo, const TImageDataFormatInfo* ADstInfo) {
  for (std::int32_t I = 0; I < ANumPixels; ++I, ASrc += ASrcInfo->BytesPerPixel, ADest += ADstInfo->BytesPerPixel) {
    TColor32Rec C;
    C.Color = GenericReadPixel32(ASrc, ASrcInfo, nullptr);
    // A pixel outside every box, possible when it was not counted, keeps index 0, the most
    // populous box.
    std::int32_t Index = 0;
    for (std::int32_t K = 0; K < T.BoxCount; ++K) {
      const TColorBox& B = T.Boxes[static_cast<std::size_t>(K)];
      if (C.A >= B.AMin && C.A <= B.AMax && C.R >= B.RMin && C.R <= B.RMax && C.G >= B.GMin && C.G <= B.GMax &&
          C.B >= B.BMin && C.B <= B.BMax) {
        Index = K;
        break;
      }
    }
    WriteIndex(ADest, ADstInfo, Index);
  }
}

}  // namespace

void ReduceColors(std::int32_t ANumPixels, const std::uint8_t* ASrc, std::uint8_t* ADest,
                  const TImageDataFormatInfo* ASrcInfo, const TImageDataFormatInfo* ADstInfo, std::int32_t AMaxColors,
                  std::uint8_t AChannelMask, TColor32Rec* ADstPal, std::uint32_t AActions) {
  if ((AActions & (raUpdateHistogram | raMapImage)) && (ASrcInfo->IsCompressed || ASrcInfo->IsIndexed))
    throw EImagingAssertion("Colour reduction needs a plain, non-indexed source");
  if ((AActions & raMakeColorMap) && !ADstPal) throw EImagingAssertion("Colour reduction needs a target palette");
  // The palette receives this clamped number of entries, so it needs room for two even when one is
  // requested; 5000 becomes 4096.
  std::int32_t N = AMaxColors < 2 ? 2 : (AMaxColors > MaxBoxes ? MaxBoxes : AMaxColors);
  auto& T = Tables();
  // Leaving this action out lets the counts of several images add up to one shared palette.
  if (AActions & raCreateHistogram) {
    std::fill(T.Buckets.begin(), T.Buckets.end(), Nil);
    T.Nodes.clear();
  }
  if (AActions & raUpdateHistogram) CountColors(T, ANumPixels, ASrc, ASrcInfo, AChannelMask);
  if (AActions & raMakeColorMap) MakeColorMap(T, N, AChannelMask, ADstPal);
  if (AActions & raMapImage) MapImage(T, ANumPixels, ASrc, ADest, ASrcInfo, ADstInfo);
}

}  // namespace Vexaris
