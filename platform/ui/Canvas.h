#pragma once
// Stands in for the platform's 2D canvas: software drawing into a TBitmap (32-bit BGRA, straight
// alpha) — filled and outlined rectangles, bitmaps and text (SDL2_ttf with the DejaVu font).
// Coordinates are in the canvas's current origin (a control's local space while it paints) and
// everything is clipped to the clip rectangle and the bitmap.
#include <string>

#include "rtl/Value.h"
#include "rtl/Colors.h"
#include "rtl/Exceptions.h"
#include "rtl/Types.h"
#include "ui/Bitmap.h"

namespace Vexaris {

VEXARIS_DECLARE_EXCEPTION(ECanvasException, Exception);

enum class TTextAlign : std::uint8_t { Center, Leading, Trailing };
VEXARIS_ENUM_NAMES(TTextAlign, "Center", "Leading", "Trailing");

class TCanvas {
public:
  // The font every text is drawn with.
  static constexpr const char* DefaultFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  // Bitmaps larger than this in either direction cannot be drawn into.
  static int MaxBitmapSize() { return TBitmap::MaxSize; }

  // Draws into ABitmap, which must outlive the canvas.
  explicit TCanvas(TBitmap& ABitmap);
  ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TBitmap& Bitmap() const { return FBitmap; }
  int Width() const { return FBitmap.Width(); }
  int Height() const { return FBitmap.Height(); }

  // Scenes nest and hold the process's canvas lock; drawing works outside one too.
  // BeginScene fails for an empty bitmap. A canvas freed inside a scene ends it.
  bool BeginScene();
  void EndScene();
  int BeginSceneCount() const { return FSceneCount; }
  // Drawing is immediate: nothing is pending.
  void Flush() {}

  // Fill and stroke colours (0xAARRGGBB) and the stroke thickness in pixels.
  TAlphaColor FillColor() const { return FFillColor; }
  void SetFillColor(TAlphaColor AValue) { FFillColor = AValue; }
  TAlphaColor StrokeColor() const { return FStrokeColor; }
  void SetStrokeColor(TAlphaColor AValue) { FStrokeColor = AValue; }
  float StrokeThickness() const { return FStrokeThickness; }
  void SetStrokeThickness(float AValue) { FStrokeThickness = AValue < 0 ? 0 : AValue; }
  // Font size in pixels (the em height).
  float FontSize() const { return FFontSize; }
  void SetFontSize(float AValue) { FFontSize = AValue; }

  // Where (0, 0) lies on the bitmap, and the clip rectangle in bitmap pixels.
  TPointF Origin() const { return FOrigin; }
  void SetOrigin(const TPointF& AValue) { FOrigin = AValue; }
  TRect ClipRect() const { return FClip; }
  // Clipped to the bitmap.
  void SetClipRect(const TRect& AValue);
  void ResetClipRect();

  // Sets every pixel of the clip rectangle to AColor (no blending).
  void Clear(TAlphaColor AColor);
  // Blends the fill colour over ARect.
  void FillRect(const TRectF& ARect, float AOpacity);
  // Blends a frame of the stroke thickness in the stroke colour, centred on ARect's edges.
  void DrawRect(const TRectF& ARect, float AOpacity);
  // The same frame in AColor, drawn as dashes (three stroke thicknesses long, with gaps of the
  // same length) instead of a solid line.
  void DrawDashRect(const TRectF& ARect, float AOpacity, TAlphaColor AColor);
  // Draws ASrcRect of ABitmap scaled into ADstRect: nearest pixel with AHighSpeed, else
  // bilinear. Bitmaps other than 32-bit BGRA are not drawn.
  void DrawBitmap(const TBitmap& ABitmap, const TRectF& ASrcRect, const TRectF& ADstRect,
                  float AOpacity, bool AHighSpeed = false);
  // Writes AText (UTF-8; CR LF and LF break lines) in the fill colour inside ARect, wrapped at
  // the rectangle's width with AWordWrap, aligned as asked and clipped to ARect.
  void FillText(const TRectF& ARect, const std::string& AText, bool AWordWrap, float AOpacity,
                TTextAlign AHorzAlign, TTextAlign AVertAlign);
  // The size AText takes at the current font size (no wrapping).
  TSizeF TextExtent(const std::string& AText);
  float TextWidth(const std::string& AText) { return TextExtent(AText).cx; }
  float TextHeight(const std::string& AText) { return TextExtent(AText).cy; }

private:
  // ARect in bitmap pixels, clipped; empty when nothing remains.
  TRect DeviceRect(const TRectF& ARect) const;
  void BlendRect(const TRect& ADevice, TAlphaColor AColor, float AOpacity);

  TBitmap& FBitmap;
  int FSceneCount = 0;
  TAlphaColor FFillColor = 0xFF000000;
  TAlphaColor FStrokeColor = 0xFF000000;
  float FStrokeThickness = 1;
  float FFontSize = 12;
  TPointF FOrigin;
  TRect FClip;
};

}  // namespace Vexaris
