#pragma once
// The BMP, GIF and TIFF files of tests/data/bitmaps and the pixels Pillow reads from them
// (written by make_bitmaps.py there).
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "ui/Bitmap.h"

namespace Vexaris::Testing {

struct TBitmapFixture {
  std::string Name;
  std::size_t TruncatedLength = 0;  // a cut at which the file is no longer whole
};

inline std::string BitmapFixturePath(const std::string& AName) { return std::string(VEXARIS_TEST_DATA) + "/bitmaps/" + AName; }

inline std::vector<TBitmapFixture> BitmapFixtures() {
  std::vector<TBitmapFixture> List;
  std::ifstream In(BitmapFixturePath("bitmaps.list"));
  TBitmapFixture F;
  while (In >> F.Name >> F.TruncatedLength) List.push_back(F);
  return List;
}

struct TExpectedPixels {
  int Width = 0;
  int Height = 0;
  std::string Rgba;  // R, G, B, A per pixel, top row first
};

inline TExpectedPixels ExpectedPixels(const std::string& AName) {
  const std::string Bytes = ReadFileBytes(BitmapFixturePath(AName + ".rgba"));
  TExpectedPixels E;
  if (Bytes.size() < 8) return E;
  auto Le32 = [&](std::size_t AAt) {
    return int(std::uint8_t(Bytes[AAt]) | std::uint8_t(Bytes[AAt + 1]) << 8 | std::uint8_t(Bytes[AAt + 2]) << 16 |
               std::uint8_t(Bytes[AAt + 3]) << 24);
  };
  E.Width = Le32(0);
  E.Height = Le32(4);
  E.Rgba = Bytes.substr(8);
  return E;
}

// The pixels that differ from AExpected ("" when all match), the first few named.
inline std::string PixelDifferences(TBitmap& ABitmap, const TExpectedPixels& AExpected) {
  std::ostringstream Out;
  if (ABitmap.Width() != AExpected.Width || ABitmap.Height() != AExpected.Height) {
    Out << "size " << ABitmap.Width() << " x " << ABitmap.Height() << ", expected " << AExpected.Width << " x "
        << AExpected.Height;
    return Out.str();
  }
  TBitmapData Data;
  if (!ABitmap.Map(TMapAccess::Read, Data)) return "cannot map";
  int Count = 0;
  for (int Y = 0; Y < AExpected.Height; ++Y)
    for (int X = 0; X < AExpected.Width; ++X) {
      const TAlphaColorRec Got(Data.GetPixel(X, Y));
      const char* E = AExpected.Rgba.data() + (std::size_t(Y) * std::size_t(AExpected.Width) + std::size_t(X)) * 4;
      const int R = std::uint8_t(E[0]), G = std::uint8_t(E[1]), B = std::uint8_t(E[2]), A = std::uint8_t(E[3]);
      if (Got.R == R && Got.G == G && Got.B == B && Got.A == A) continue;
      if (Count++ < 3)
        Out << "(" << X << "," << Y << ") is " << int(Got.R) << "," << int(Got.G) << "," << int(Got.B) << ","
            << int(Got.A) << " not " << R << "," << G << "," << B << "," << A << "; ";
    }
  ABitmap.Unmap(Data);
  if (Count) Out << Count << " of " << AExpected.Width * AExpected.Height << " pixels differ";
  return Out.str();
}

}  // namespace Vexaris::Testing
