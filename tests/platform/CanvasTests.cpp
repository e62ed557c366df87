/*
 * Draws with a TCanvas into small in-memory bitmaps and checks the resulting pixels, either one by
 * one or as the box around everything that differs from the background. The shape and bitmap tests
 * share a fixture that opens a scene over a blue 40 x 30 bitmap and closes it after each test. The
 * text tests draw with no scene open and compare ink boxes with loose margins, so they do not
 * depend on exact glyph shapes. The scene test counts nested scenes and how often the current
 * thread holds the canvas lock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ui/Canvas.h"
#include "ui/CanvasLock.h"

namespace Vexaris {
namespace {

// Rows are BytesPerLine apart and a pixel takes four bytes. The coordinates are not checked, so
// they must lie inside the bitmap. Copying the bytes avoids reading them through a cast pointer.
TAlphaColor Pixel(const TBitmap& ABitmap, int AX, int AY) {
  TAlphaColor C;
  std::memcpy(&C, ABitmap.Bits() + AY * ABitmap.BytesPerLine() + AX * 4, 4);
  return C;
}

// The box around every pixel whose colour differs from ABackground; empty when none does.
TRect Ink(const TBitmap& ABitmap, TAlphaColor ABackground) {
  // Starts inside out, so the first differing pixel sets all four sides. One at (2, 3) gives (2,
  // 3, 3, 4), since right and bottom are exclusive.
  TRect R(ABitmap.Width(), ABitmap.Height(), 0, 0);
  for (int Y = 0; Y < ABitmap.Height(); ++Y)
    for (int X = 0; X < ABitmap.Width(); ++X)
      if (Pixel(ABitmap, X, Y) != ABackground) {
        R.Left = std::min(R.Left, X);
        R.Top = std::min(R.Top, Y);
        R.Right = std::max(R.Right, X + 1);
        R.Bottom = std::max(R.Bottom, Y + 1);
      }
  // With no ink the box is still inside out; a default TRect stands for every such result.
  return R.IsEmpty() ? TRect() : R;
}

class CanvasTest : public testing::Test {
protected:
  // The canvas is built on the bitmap, so the bitmap must be declared first: it is then
  // constructed earlier and destroyed later.
  TBitmap FBitmap{40, 30};
  TCanvas FCanvas{FBitmap};
  void SetUp() override {
    ASSERT_TRUE(FCanvas.BeginScene());
    // Opaque blue (alpha, red, green, blue) is the background that the expected values of the
    // tests below are worked out from.
    FCanvas.Clear(0xFF0000FF);
  }
  void TearDown() override { FCanvas.EndScene(); }
};

TEST_F(CanvasTest, RectanglesCoverExactlyTheirPixelsAfterOriginAndClip) {
  struct TCase {
    const char* Name;
    TPointF Origin;
    TRect Clip;
    TRectF Rect;
    bool Frame;
    TRect Expected;  // the ink box
  } Cases[] = {
      {"fill", {}, TRect(0, 0, 40, 30), TRectF(2, 3, 12, 8), false, TRect(2, 3, 12, 8)},
      {"fill moved by the origin", {5, 4}, TRect(0, 0, 40, 30), TRectF(2, 3, 12, 8), false, TRect(7, 7, 17, 12)},
      {"fill clipped", {}, TRect(0, 0, 6, 5), TRectF(2, 3, 12, 8), false, TRect(2, 3, 6, 5)},
      {"fill beyond the bitmap", {}, TRect(0, 0, 40, 30), TRectF(-10, -10, 100, 100), false, TRect(0, 0, 40, 30)},
      {"frame of 2 centred on the edges", {}, TRect(0, 0, 40, 30), TRectF(4, 4, 14, 10), true, TRect(3, 3, 15, 11)},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Canvas settings outlive a round, so each round sets them all again, and clip and origin are
    // put back before the next Clear.
    FCanvas.Clear(0xFF0000FF);
    FCanvas.SetOrigin(C.Origin);
    FCanvas.SetClipRect(C.Clip);
    FCanvas.SetFillColor(0xFFFF0000);
    FCanvas.SetStrokeColor(0xFFFF0000);
    FCanvas.SetStrokeThickness(2);
    if (C.Frame) FCanvas.DrawRect(C.Rect, 1);
    else FCanvas.FillRect(C.Rect, 1);
    FCanvas.ResetClipRect();
    FCanvas.SetOrigin({});
    EXPECT_EQ(Ink(FBitmap, 0xFF0000FF), C.Expected);
  }
  // The frame leaves its inside alone.
  EXPECT_EQ(Pixel(FBitmap, 8, 7), 0xFF0000FFu);
  // These two reads rely on the frame being the last case. Its stroke covers one pixel either side
  // of each edge, so 3 to 5 from the left and top: (4, 4) is painted and (8, 7) is not.
  EXPECT_EQ(Pixel(FBitmap, 4, 4), 0xFFFF0000u);
}

TEST_F(CanvasTest, TranslucentDrawingBlendsOnce) {
  FCanvas.SetFillColor(0xFFFF0000);
  FCanvas.FillRect(TRectF(0, 0, 10, 10), 0.5f);
  // Half red over blue: 255 x 0.5 rounds to 0x80 in both channels, and the result stays opaque.
  EXPECT_EQ(Pixel(FBitmap, 5, 5), 0xFF800080u);
  // The colour's own alpha and the opacity multiply.
  FCanvas.SetFillColor(0x80FF0000);
  FCanvas.FillRect(TRectF(20, 0, 30, 10), 0.5f);
  // 0x80 is about 0.502, times 0.5 is about 0.251: red becomes 64 (0x40) and blue 255 - 64 = 191
  // (0xBF).
  EXPECT_EQ(Pixel(FBitmap, 25, 5), 0xFF4000BFu);
  // A translucent frame's corners are not blended twice.
  FCanvas.SetStrokeColor(0xFFFF0000);
  FCanvas.SetStrokeThickness(2);
  FCanvas.DrawRect(TRectF(4, 14, 14, 24), 0.5f);
  // The corner (3, 13) must match the left edge at (3, 18) and the top edge at (8, 13). Sides
  // drawn as overlapping strips would make the corner redder.
  EXPECT_EQ(Pixel(FBitmap, 3, 13), Pixel(FBitmap, 3, 18));
  EXPECT_EQ(Pixel(FBitmap, 3, 13), Pixel(FBitmap, 8, 13));
  // Over transparent pixels the source colour stays as it is.
  FCanvas.Clear(0x00000000);
  FCanvas.SetFillColor(0xFF00FF00);
  FCanvas.FillRect(TRectF(0, 0, 4, 4), 0.25f);
  // Only alpha carries the opacity, 255 x 0.25 rounding to 0x40. Green stays at 0xFF, so stored
  // colours are not multiplied by their alpha.
  EXPECT_EQ(Pixel(FBitmap, 1, 1), 0x4000FF00u);
}

TEST_F(CanvasTest, DrawBitmapScalesNearestOrBilinear) {
  TBitmap Src(2, 1);
  TCanvas SrcCanvas(Src);
  SrcCanvas.Clear(0xFF000000);
  SrcCanvas.SetFillColor(0xFFFFFFFF);
  SrcCanvas.FillRect(TRectF(1, 0, 2, 1), 1);

  // The last argument picks nearest sampling: each of the two source pixels fills four columns
  // with no mixed colours.
  FCanvas.DrawBitmap(Src, TRectF(0, 0, 2, 1), TRectF(0, 0, 8, 1), 1, true);
  for (int X = 0; X < 8; ++X) EXPECT_EQ(Pixel(FBitmap, X, 0), X < 4 ? 0xFF000000u : 0xFFFFFFFFu) << X;

  FCanvas.DrawBitmap(Src, TRectF(0, 0, 2, 1), TRectF(0, 2, 8, 3), 1, false);
  // Edges keep the end colours; the middle rises strictly from black to white.
  EXPECT_EQ(Pixel(FBitmap, 0, 2), 0xFF000000u);
  EXPECT_EQ(Pixel(FBitmap, 7, 2), 0xFFFFFFFFu);
  for (int X = 2; X < 6; ++X) {
    // Black, white and the greys between have equal channels, so the lowest byte is the grey
    // level. The loop compares neighbours from column 2 up to column 6.
    const auto Low = Pixel(FBitmap, X, 2) & 0xFF, High = Pixel(FBitmap, X + 1, 2) & 0xFF;
    EXPECT_GT(High, Low) << X;
  }
  // A sub-rectangle of the source and the opacity apply.
  FCanvas.DrawBitmap(Src, TRectF(1, 0, 2, 1), TRectF(0, 4, 3, 5), 0.5f, true);
  // White at half opacity over the blue background gives 0x80 red and green with full blue. Any of
  // the black source pixel leaking in would lower these.
  EXPECT_EQ(Pixel(FBitmap, 2, 4), 0xFF8080FFu);
}

TEST_F(CanvasTest, DrawingABitmapIntoItselfReadsTheOldPixels) {
  for (int X = 0; X < 40; ++X) {
    // Each column gets its own blue level; the largest, 39 x 6 = 234, still fits the byte.
    FCanvas.SetFillColor(0xFF000000 | TAlphaColor(X * 6));
    FCanvas.FillRect(TRectF(float(X), 0, float(X + 1), 1), 1);
  }
  // Shifted right by one over an overlapping area: each pixel takes its left neighbour's
  // old colour (reading written pixels would smear the first one along the row).
  FCanvas.DrawBitmap(FBitmap, TRectF(0, 0, 39, 1), TRectF(1, 0, 40, 1), 1, true);
  for (int X = 1; X < 40; ++X) EXPECT_EQ(Pixel(FBitmap, X, 0), 0xFF000000 | TAlphaColor((X - 1) * 6)) << X;
}

TEST(CanvasTextTest, TextIsAlignedClippedAndBrokenAtLineFeeds) {
  TBitmap B(200, 80);
  TCanvas C(B);
  // Clears and redraws the shared bitmap, then returns the ink box. B keeps the last text drawn,
  // so pixels needed later must be copied before the next call.
  auto Draw = [&](const std::string& AText, TRectF ARect, TTextAlign AH, TTextAlign AV, bool AWrap) {
    C.Clear(0xFF000000);
    C.SetFillColor(0xFFFFFFFF);
    C.SetFontSize(14);
    C.FillText(ARect, AText, AWrap, 1, AH, AV);
    return Ink(B, 0xFF000000);
  };
  const TRectF Whole(0, 0, 200, 80);
  const TRect Leading = Draw("Keyboard", Whole, TTextAlign::Leading, TTextAlign::Leading, false);
  ASSERT_FALSE(Leading.IsEmpty());
  EXPECT_LT(Leading.Left, 3);
  EXPECT_LT(Leading.Top, 6);
  const TRect Trailing = Draw("Keyboard", Whole, TTextAlign::Trailing, TTextAlign::Trailing, false);
  EXPECT_GT(Trailing.Right, 196);
  EXPECT_GT(Trailing.Bottom, 70);
  EXPECT_EQ(Trailing.Width(), Leading.Width());
  const TRect Centre = Draw("Keyboard", Whole, TTextAlign::Center, TTextAlign::Center, false);
  // Left plus right is twice the centre, so a tolerance of 3 allows the text to sit 1.5 pixels
  // off.
  EXPECT_NEAR(Centre.Left + Centre.Right, 200, 3);

  // Nothing outside the rectangle.
  const TRect Clipped = Draw("Keyboard and gamepad", TRectF(10, 10, 40, 20), TTextAlign::Leading,
                             TTextAlign::Leading, false);
  EXPECT_GE(Clipped.Left, 10);
  EXPECT_LE(Clipped.Right, 40);
  EXPECT_LE(Clipped.Bottom, 20);

  // CR LF breaks like LF and draws nothing for the CR.
  const TRect Lf = Draw("A\nB", Whole, TTextAlign::Leading, TTextAlign::Leading, false);
  std::vector<std::uint8_t> LfPixels(B.Bits(), B.Bits() + B.BytesPerLine() * B.Height());
  const TRect CrLf = Draw("A\r\nB", Whole, TTextAlign::Leading, TTextAlign::Leading, false);
  EXPECT_EQ(CrLf, Lf);
  // Equal boxes could still hide a mark drawn for the CR inside them, so every byte is compared
  // too.
  EXPECT_EQ(std::vector<std::uint8_t>(B.Bits(), B.Bits() + B.BytesPerLine() * B.Height()), LfPixels);
  EXPECT_GT(Lf.Height(), Leading.Height());

  // Word wrap keeps the text inside a narrow rectangle on more lines.
  const TRect Wrapped = Draw("Control keyboard gamepad", TRectF(0, 0, 90, 80), TTextAlign::Leading,
                             TTextAlign::Leading, true);
  EXPECT_LE(Wrapped.Right, 90);
  EXPECT_GT(Wrapped.Height(), Leading.Height() * 2);
}

TEST(CanvasTextTest, TextExtentGrowsWithTextAndLines) {
  TBitmap B(1, 1);
  TCanvas C(B);
  C.SetFontSize(12);
  const TSizeF One = C.TextExtent("W");
  EXPECT_GT(One.cx, 0);
  EXPECT_GT(C.TextExtent("WW").cx, One.cx);
  // Height counts whole lines, so two lines are exactly twice one, while width is that of the
  // widest line and the CR adds nothing.
  EXPECT_EQ(C.TextExtent("W\r\nW").cy, 2 * One.cy);
  EXPECT_EQ(C.TextExtent("W\r\nW").cx, One.cx);
  C.SetFontSize(24);
  EXPECT_GT(C.TextExtent("W").cy, One.cy);
}

TEST(CanvasSceneTest, ScenesNestAndHoldTheCanvasLock) {
  TBitmap Empty;
  TCanvas C(Empty);
  // A canvas over an empty bitmap refuses the scene and leaves the count at 0, so no EndScene is
  // owed.
  EXPECT_FALSE(C.BeginScene());
  EXPECT_EQ(C.BeginSceneCount(), 0);
  C.FillRect(TRectF(0, 0, 10, 10), 1);  // nothing to draw into, no fault
  TBitmap B(4, 4);
  TCanvas D(B);
  ASSERT_TRUE(D.BeginScene());
  ASSERT_TRUE(D.BeginScene());
  EXPECT_TRUE(B.IsSceneActive());
  // Each nested BeginScene takes the lock once more, so two scenes hold it twice.
  EXPECT_EQ(TCanvasLock::HeldByCurrentThread(), 2);
  D.EndScene();
  D.EndScene();
  // One call more than was begun: the count must stay at 0 and not go negative.
  D.EndScene();
  EXPECT_EQ(D.BeginSceneCount(), 0);
  EXPECT_FALSE(B.IsSceneActive());
  EXPECT_EQ(TCanvasLock::HeldByCurrentThread(), 0);
  {
    // A canvas freed inside its scene lets go of the lock.
    TCanvas Dropped(B);
    ASSERT_TRUE(Dropped.BeginScene());
  }
  EXPECT_EQ(TCanvasLock::HeldByCurrentThread(), 0);
  EXPECT_FALSE(B.IsSceneActive());
}

}  // namespace
}  // namespace Vexaris
