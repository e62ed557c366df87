// Speed of the image library beside its peers, in one run. Pairs are named "<work>/ours" and
// "<work>/<peer>"; after the run each pair's CPU-time ratio is printed (above 1: we are slower).
#include "Vexaris.BenchSupport.h"
#include <squish.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb/stb_image.h>
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

#include "formats/Vexaris.Imaging.TGA.h"
#include "formats/Vexaris.Imaging.h"
#include "rtl/Streams.h"

using namespace Vexaris;
using F = TImageDataFormat;

namespace {

// A photo-like test picture: smooth gradients with a little noise and flat areas (for runs).
TImageData MakePicture(std::int32_t ASize) {
  // The seed is a constant, so a given size yields the same picture on every call and both halves
  // of a pair work on equal input.
  TImageData I;
  CreateImageData(ASize, ASize, F::A8R8G8B8, I);
  auto P = static_cast<std::uint32_t*>(I.Bits);
  std::uint32_t Seed = 7;
  for (std::int32_t Y = 0; Y < ASize; ++Y)
    for (std::int32_t X = 0; X < ASize; ++X) {
      Seed = Seed * 1664525u + 1013904223u;
      // The shift leaves the generator's top four bits and the mask keeps three of them, so the
      // noise is 0 to 7.
      std::uint32_t Noise = (Seed >> 28) & 7;
      // Tiles of 64 x 64 pixels whose tile coordinates add up to a multiple of 3 are one solid
      // colour, in diagonal bands; these give the RLE files their long runs.
      bool Flat = (X / 64 + Y / 64) % 3 == 0;
      // The mask keeps the sum within its byte, so it cannot spill into the neighbouring channel:
      // at X = 1023 of 1024 the gradient is 254, and with noise 7 the sum 261 wraps to 5.
      std::uint32_t R = Flat ? 200 : (X * 255 / ASize + Noise) & 0xFF;
      std::uint32_t G = Flat ? 120 : (Y * 255 / ASize + Noise) & 0xFF;
      std::uint32_t B = Flat ? 40 : ((X + Y) * 127 / ASize) & 0xFF;
      std::uint32_t A = Flat ? 255 : 128 + ((X ^ Y) & 127);
      P[Y * ASize + X] = (A << 24) | (R << 16) | (G << 8) | B;
    }
  return I;
}

// Built on the first call and shared from then on. Code that needs to change the pixels has to
// clone it first, as Compressed does.
const TImageData& Picture() {
  static TImageData I = MakePicture(1024);
  return I;
}

// A8R8G8B8 pixels lie in memory as B, G, R, A on a little-endian machine, so bytes 0 and 2 trade
// places to give the R, G, B, A order the peers expect. It works only for images with four bytes
// per pixel.
std::vector<std::uint8_t> RGBAOf(const TImageData& AImage) {
  std::vector<std::uint8_t> Out(static_cast<std::size_t>(AImage.Size));
  auto P = static_cast<const std::uint8_t*>(AImage.Bits);
  for (std::size_t I = 0; I < Out.size(); I += 4) {
    Out[I] = P[I + 2];
    Out[I + 1] = P[I + 1];
    Out[I + 2] = P[I];
    Out[I + 3] = P[I + 3];
  }
  return Out;
}

// Both loaders are fed files written by our own encoder, so they parse identical bytes. The result
// is a copy because the stream's memory goes away on return.
std::vector<std::uint8_t> TgaFile(bool ARLE) {
  TTargaFileFormat Tga;
  Tga.SetUseRLE(ARLE);
  TMemoryStream S;
  TDynImageDataArray Arr{Picture()};
  Tga.SaveToStream(&S, Arr);
  auto P = static_cast<const std::uint8_t*>(S.Memory());
  return std::vector<std::uint8_t>(P, P + S.Size());
}

// Throughput is counted in decoded pixel bytes, not file bytes, so raw and RLE files can be
// compared. Freeing the images is inside the timed loop, just as stbi_image_free is for the peer.
void LoadTgaOurs(benchmark::State& AState, std::vector<std::uint8_t> AFile, std::int64_t APixelBytes) {
  TTargaFileFormat Tga;
  for (auto _ : AState) {
    TDynImageDataArray Images;
    Tga.LoadFromMemory(AFile.data(), static_cast<std::int32_t>(AFile.size()), Images);
    benchmark::DoNotOptimize(Images.front().Bits);
    ReleaseImages(Images);
  }
  AState.SetBytesProcessed(AState.iterations() * APixelBytes);
}

void LoadTgaStb(benchmark::State& AState, const std::vector<std::uint8_t>& AFile, std::int64_t APixelBytes,
                int AChannels) {
  for (auto _ : AState) {
    int W, H, N;
    stbi_uc* P = stbi_load_from_memory(AFile.data(), static_cast<int>(AFile.size()), &W, &H, &N, AChannels);
    benchmark::DoNotOptimize(P);
    stbi_image_free(P);
  }
  AState.SetBytesProcessed(AState.iterations() * APixelBytes);
}

void TgaOurs(benchmark::State& AState, bool ARLE) { LoadTgaOurs(AState, TgaFile(ARLE), Picture().Size); }
void TgaStb(benchmark::State& AState, bool ARLE) { LoadTgaStb(AState, TgaFile(ARLE), Picture().Size, 4); }

// A small hostile file: a 2048 x 2048 grey image made of nothing but 128-pixel run packets.
constexpr int RunsSide = 2048;
std::vector<std::uint8_t> TgaRunsFile() {
  std::vector<std::uint8_t> File = {0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 8, 0x20};
  // This makes 2048 * 2048 / 128 = 32768 packets of two bytes, so about 64 KB of file expands to 4
  // MiB of pixels. Sixteen packets fill a row exactly, so no run crosses a row end, and the cast
  // makes the values repeat every 256 packets.
  for (int I = 0; I < RunsSide * RunsSide / 128; ++I) File.insert(File.end(), {0xFF, static_cast<std::uint8_t>(I)});
  return File;
}

void TgaRunsOurs(benchmark::State& AState) { LoadTgaOurs(AState, TgaRunsFile(), RunsSide * RunsSide); }
void TgaRunsStb(benchmark::State& AState) { LoadTgaStb(AState, TgaRunsFile(), RunsSide * RunsSide, 1); }

// ConvertImageData changes the image it is given, hence the clone of the shared picture. The
// caller owns the result and has to release it. Both decoders take their blocks from here, so they
// decode the same data.
TImageData Compressed(F AFormat) {
  TImageData I;
  CloneImageData(Picture(), I);
  ConvertImageData(I, AFormat);
  return I;
}

void DecodeOurs(benchmark::State& AState, F AFormat) {
  TImageData Blocks = Compressed(AFormat);
  std::vector<std::uint8_t> Out(static_cast<std::size_t>(Picture().Size));
  for (auto _ : AState) {
    DecompressImage(Blocks, Out.data(), AFormat);
    benchmark::DoNotOptimize(Out.data());
  }
  AState.SetBytesProcessed(AState.iterations() * std::int64_t(Out.size()));
  ReleaseImageData(Blocks);
}

void DecodeSquish(benchmark::State& AState, F AFormat) {
  TImageData Blocks = Compressed(AFormat);
  std::vector<std::uint8_t> Out(static_cast<std::size_t>(Picture().Size));
  // Anything other than DXT1 is treated as DXT5, so registering a further format needs a new case
  // here.
  int Flags = AFormat == F::DXT1 ? squish::kDxt1 : squish::kDxt5;
  for (auto _ : AState) {
    squish::DecompressImage(Out.data(), 1024, 1024, Blocks.Bits, Flags);
    benchmark::DoNotOptimize(Out.data());
  }
  AState.SetBytesProcessed(AState.iterations() * std::int64_t(Out.size()));
  ReleaseImageData(Blocks);
}

// PSNR of the colour channels of ARGBA (R, G, B, A order) against the picture.
double PSNR(const std::vector<std::uint8_t>& ARGBA) {
  // Only the three colour bytes are compared; alpha is skipped. The mean covers the whole 1024 x
  // 1024 picture, so pixels the caller left equal to the reference count as zero error.
  auto Ref = RGBAOf(Picture());
  double Sum = 0;
  std::size_t Count = 0;
  for (std::size_t I = 0; I < Ref.size(); I += 4)
    for (int K = 0; K < 3; ++K, ++Count) {
      double D = double(Ref[I + K]) - ARGBA[I + K];
      Sum += D * D;
    }
  double MSE = Sum / double(Count);
  // Identical images would divide by zero, so they report a fixed 99. A mean squared error of 1
  // gives about 48.1 dB.
  return MSE == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / MSE);
}

// The 512 x 512 top-left part keeps the slow exhaustive encoders affordable.
constexpr int EncodeSize = 512;

// Gathers a block's 16 pixels for the peers' block encoders (on the stack: no heap work in the
// timed loop that ours does not do either).
void Block16(const std::vector<std::uint8_t>& ARGBA, int BX, int BY, std::uint8_t AOut[64]) {
  // The source is 1024 pixels wide with four bytes each. For BX = 1, BY = 2 and Y = 3 the copy
  // starts at (11 * 1024 + 4) * 4 = 45072 and fills bytes 48 to 63 of the block.
  for (int Y = 0; Y < 4; ++Y)
    std::memcpy(&AOut[Y * 16], &ARGBA[(static_cast<std::size_t>(BY * 4 + Y) * 1024 + BX * 4) * 4], 16);
}

void EncodeOurs(benchmark::State& AState) {
  TImageData Part;
  CreateImageData(EncodeSize, EncodeSize, F::A8R8G8B8, Part);
  CopyImageRect(Picture(), 0, 0, EncodeSize, EncodeSize, Part, 0, 0);
  TImageData Blocks;
  CreateImageData(EncodeSize, EncodeSize, F::DXT1, Blocks);
  for (auto _ : AState) {
    EncodeDXT1(static_cast<const std::uint8_t*>(Part.Bits), static_cast<std::uint8_t*>(Blocks.Bits), EncodeSize,
               EncodeSize);
    benchmark::DoNotOptimize(Blocks.Bits);
  }
  std::vector<std::uint8_t> Out(static_cast<std::size_t>(EncodeSize) * EncodeSize * 4);
  // Both encode benchmarks decode with squish, so a difference in PSNR comes from the encoders and
  // not from the decoder. This is after the loop and is not timed.
  squish::DecompressImage(Out.data(), EncodeSize, EncodeSize, Blocks.Bits, squish::kDxt1);
  // Compare on the same area: place the part back into a full-size buffer of the reference.
  auto Full = RGBAOf(Picture());
  // A full row takes 1024 * 4 = 4096 bytes and a decoded one 2048, so only the left half of the
  // first 512 rows is overwritten.
  for (int Y = 0; Y < EncodeSize; ++Y)
    std::memcpy(&Full[static_cast<std::size_t>(Y) * 4096], &Out[static_cast<std::size_t>(Y) * EncodeSize * 4], EncodeSize * 4);
  AState.counters["PSNR"] = PSNR(Full);
  AState.SetItemsProcessed(AState.iterations() * EncodeSize * EncodeSize);
  ReleaseImageData(Part);
  ReleaseImageData(Blocks);
}

// AEncode receives 64 bytes of R, G, B, A pixels and must write exactly one 8-byte block.
// Gathering the pixels is part of the timed work.
template <typename TEncodeBlock>
void EncodePeer(benchmark::State& AState, TEncodeBlock AEncode) {
  auto RGBA = RGBAOf(Picture());
  // DXT1 stores 16 pixels in 8 bytes, half a byte per pixel: 131072 bytes here.
  std::vector<std::uint8_t> Blocks(static_cast<std::size_t>(EncodeSize) * EncodeSize / 2);
  for (auto _ : AState) {
    for (int BY = 0; BY < EncodeSize / 4; ++BY)
      for (int BX = 0; BX < EncodeSize / 4; ++BX) {
        std::uint8_t B[64];
        Block16(RGBA, BX, BY, B);
        // Blocks are stored row by row, 128 to a row, so BX = 3 and BY = 2 lands at (2 * 128 + 3)
        // * 8 = 2072.
        AEncode(B, &Blocks[static_cast<std::size_t>(BY * (EncodeSize / 4) + BX) * 8]);
      }
    benchmark::DoNotOptimize(Blocks.data());
  }
  std::vector<std::uint8_t> Out(static_cast<std::size_t>(EncodeSize) * EncodeSize * 4);
  squish::DecompressImage(Out.data(), EncodeSize, EncodeSize, Blocks.data(), squish::kDxt1);
  // The source pixels can be overwritten now that encoding is finished; PSNR builds its own
  // reference from the picture.
  for (int Y = 0; Y < EncodeSize; ++Y)
    std::memcpy(&RGBA[static_cast<std::size_t>(Y) * 4096], &Out[static_cast<std::size_t>(Y) * EncodeSize * 4], EncodeSize * 4);
  AState.counters["PSNR"] = PSNR(RGBA);
  AState.SetItemsProcessed(AState.iterations() * EncodeSize * EncodeSize);
}

void ResizeOurs(benchmark::State& AState) {
  TImageData Big = MakePicture(4096);
  for (auto _ : AState) {
    TImageData Work;
    // The resize replaces the image it works on, so each pass needs a fresh clone, and that copy
    // counts towards the time.
    CloneImageData(Big, Work);
    ResizeImageData(Work, 1024, 1024, TStretchFilter::CatmullRom);
    benchmark::DoNotOptimize(Work.Bits);
    ReleaseImageData(Work);
  }
  ReleaseImageData(Big);
}

void ResizeStb(benchmark::State& AState) {
  TImageData Big = MakePicture(4096);
  std::vector<std::uint8_t> Out(1024 * 1024 * 4);
  for (auto _ : AState) {
    // Same work as ours: a copy of the source, then the filtered reduction.
    std::vector<std::uint8_t> Copy(static_cast<const std::uint8_t*>(Big.Bits),
                                   static_cast<const std::uint8_t*>(Big.Bits) + Big.Size);
    // Strides of 0 mean tightly packed rows; 4 and 3 are the channel count and the index of alpha.
    // The linear colour space keeps sRGB conversion out of the work.
    stbir_resize_uint8_generic(Copy.data(), 4096, 4096, 0, Out.data(), 1024, 1024, 0, 4, 3, 0, STBIR_EDGE_CLAMP,
                               STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
    benchmark::DoNotOptimize(Out.data());
  }
  ReleaseImageData(Big);
}

}  // namespace

BENCHMARK_CAPTURE(TgaOurs, raw, false)->Name("TgaRaw/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TgaStb, raw, false)->Name("TgaRaw/stb_image")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TgaOurs, rle, true)->Name("TgaRLE/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TgaStb, rle, true)->Name("TgaRLE/stb_image")->Unit(benchmark::kMillisecond);
BENCHMARK(TgaRunsOurs)->Name("TgaLongRuns/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(TgaRunsStb)->Name("TgaLongRuns/stb_image")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeOurs, dxt1, F::DXT1)->Name("DXT1Decode/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeSquish, dxt1, F::DXT1)->Name("DXT1Decode/libsquish")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeOurs, dxt5, F::DXT5)->Name("DXT5Decode/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeSquish, dxt5, F::DXT5)->Name("DXT5Decode/libsquish")->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeOurs)->Name("BC1Encode/ours")->Unit(benchmark::kMillisecond);
// The lambda adapts argument order, since stb takes the destination first; the 0 asks for a block
// without alpha, which is the 8-byte form EncodePeer expects.
BENCHMARK_CAPTURE(EncodePeer, stb, [](const std::uint8_t* B, std::uint8_t* O) {
  stb_compress_dxt_block(O, B, 0, STB_DXT_HIGHQUAL);
})->Name("BC1Encode/stb_dxt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodePeer, squish, [](const std::uint8_t* B, std::uint8_t* O) {
  squish::Compress(B, O, squish::kDxt1 | squish::kColourClusterFit);
})->Name("BC1Encode/libsquish")->Unit(benchmark::kMillisecond);
BENCHMARK(ResizeOurs)->Name("Resize4096to1024/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(ResizeStb)->Name("Resize4096to1024/stb_resize")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  Vexaris::Bench::TPairReporter Reporter;
  Vexaris::Bench::Run(argc, argv, Reporter);
  return 0;
}
