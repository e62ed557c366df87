/*
 * Paints in software straight into a bitmap's 4-byte pixels: filled, framed and dashed rectangles,
 * scaled bitmaps and text. The drawing calls take local float rectangles; DeviceRect shifts them
 * by the origin, rounds them and cuts them to the clip, so the pixel loops do no bounds checks of
 * their own. Except in Clear, pixels are then written by BlendPixel. BeginScene and EndScene nest
 * and hold a shared lock between them, and the outermost BeginScene resets clip and origin. Text
 * goes through one font cache for the process, guarded by its own mutex.
 */
#include "ui/Canvas.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "ui/CanvasLock.h"

namespace Vexaris {
namespace {

// Fonts by pixel size, opened on first use and kept for the process.
class TFontCache {
public:
  // Fonts must be closed before TTF_Quit shuts the library down.
  ~TFontCache() {
    for (auto& [Size, Font] : FFonts) TTF_CloseFont(Font);
    if (FInitialized) TTF_Quit();
  }

  // The caller holds Lock() while it uses the font: SDL_ttf is not thread-safe.
  TTF_Font* Font(int ASize) {
    // The flag is set only after success, so a failed start is tried again on the next call.
    if (!FInitialized) {
      if (TTF_Init() != 0) throw ECanvasException(std::string("Cannot initialise fonts: ") + TTF_GetError());
      FInitialized = true;
    }
    auto It = FFonts.find(ASize);
    if (It != FFonts.end()) return It->second;
    TTF_Font* F = TTF_OpenFont(TCanvas::DefaultFontFile, ASize);
    // Throwing before the emplace keeps null out of the cache, so a later call tries the file
    // again.
    if (!F)
      throw ECanvasException(std::string("Cannot open font ") + TCanvas::DefaultFontFile + ": " + TTF_GetError());
    FFonts.emplace(ASize, F);
    return F;
  }
  std::mutex& Lock() { return FLock; }

private:
  std::mutex FLock;
  // Owns the fonts; the key is the size already rounded by FontPixelSize, which limits the map to
  // 1024 entries.
  std::map<int, TTF_Font*> FFonts;
  bool FInitialized = false;
};

TFontCache& Fonts() {
  static TFontCache Instance;
  return Instance;
}

// Rounds to a whole size from 1 to 1024: 0.4 gives 1, 12.5 gives 13, 5000 gives 1024.
int FontPixelSize(float ASize) {
  if (!(ASize >= 1)) return 1;  // also NaN
  return int(std::lround(std::min(ASize, 1024.0f)));
}

// FillText and TextExtent both strip these, so CR LF text breaks at the line feed alone and is
// measured as it is drawn.
std::string WithoutCarriageReturns(const std::string& AText) {
  std::string R;
  R.reserve(AText.size());
  for (char C : AText)
    if (C != '\r') R += C;
  return R;
}

// NaN fails the comparison and becomes 0, so a bad opacity draws nothing.
float Clamp01(float AValue) { return AValue >= 0 ? std::min(AValue, 1.0f) : 0.0f; }

// Source-over with straight alpha; AAlpha is the source coverage in [0, 1].
inline void BlendPixel(std::uint8_t* ADst, std::uint8_t AR, std::uint8_t AG, std::uint8_t AB, float AAlpha) {
  if (AAlpha <= 0) return;
  if (AAlpha >= 1) {
    ADst[0] = AB; ADst[1] = AG; ADst[2] = AR; ADst[3] = 255;
    return;
  }
  // Keep is the share of the old pixel that still shows. Half coverage of 200 over an opaque 100
  // gives Keep 0.5, OutA 1 and a result of 150; over a fully transparent pixel Keep is 0 and the
  // source colour stays unchanged. OutA cannot be 0 here, since AAlpha is above 0.
  const float DstA = ADst[3] / 255.0f;
  const float Keep = DstA * (1 - AAlpha);
  const float OutA = AAlpha + Keep;
  auto Mix = [&](std::uint8_t S, std::uint8_t D) {
    return std::uint8_t(std::lround((S * AAlpha + D * Keep) / OutA));
  };
  ADst[0] = Mix(AB, ADst[0]);
  ADst[1] = Mix(AG, ADst[1]);
  ADst[2] = Mix(AR, ADst[2]);
  ADst[3] = std::uint8_t(std::lround(OutA * 255));
}

// Colours are weighted by alpha so that interpolation does not mix in the hidden colour of
// transparent pixels.
struct TTexel {
  float R, G, B, A;  // premultiplied, 0..255
};

}  // namespace

// Keeps a reference, so the bitmap must outlive the canvas.
TCanvas::TCanvas(TBitmap& ABitmap) : FBitmap(ABitmap) { ResetClipRect(); }

// Scenes left open are closed here, as each holds one level of the shared lock.
TCanvas::~TCanvas() {
  while (FSceneCount > 0) EndScene();
}

// False means nothing was locked or counted, so no EndScene is due. A nested scene keeps the clip
// and origin of the outer one.
bool TCanvas::BeginScene() {
  if (FBitmap.IsEmpty()) return false;
  if (FSceneCount == 0) {
    ResetClipRect();
    FOrigin = TPointF();
  }
  // Held for the scene, so 2D painting never overlaps a 3D scene on another thread.
  TCanvasLock::Lock();
  ++FSceneCount;
  FBitmap.BeginCanvasScene();
  return true;
}

// Undoes BeginScene in reverse order, releasing the lock last; a call without an open scene does
// nothing.
void TCanvas::EndScene() {
  if (FSceneCount == 0) return;
  --FSceneCount;
  FBitmap.EndCanvasScene();
  TCanvasLock::Unlock();
}

// The clip is in bitmap pixels and is not shifted by the origin.
void TCanvas::SetClipRect(const TRect& AValue) {
  FClip = TRect::Intersect(AValue, TRect(0, 0, FBitmap.Width(), FBitmap.Height()));
}

void TCanvas::ResetClipRect() { FClip = TRect(0, 0, FBitmap.Width(), FBitmap.Height()); }

// Rounding each edge on its own makes neighbours that share an edge meet without gap or overlap.
// From 1.2 to 3.6 the edges become 1 and 4, covering pixels 1, 2 and 3; from 1.6 to 2.4 both
// become 2 and nothing is drawn.
TRect TCanvas::DeviceRect(const TRectF& ARect) const {
  // A pixel belongs to the rectangle when its centre does.
  auto Edge = [](float V) -> double { return std::floor(double(V) + 0.5); };
  const double L = Edge(ARect.Left + FOrigin.X), T = Edge(ARect.Top + FOrigin.Y);
  const double R = Edge(ARect.Right + FOrigin.X), B = Edge(ARect.Bottom + FOrigin.Y);
  if (!(L < R) || !(T < B)) return TRect();  // also NaN
  // The clip was computed earlier, so it is cut again to the bitmap's present size.
  const TRect Bounds = TRect::Intersect(FClip, TRect(0, 0, FBitmap.Width(), FBitmap.Height()));
  // Clamping happens in double because converting an out-of-range value to int is undefined.
  const TRect R1(int(std::clamp<double>(L, Bounds.Left, Bounds.Right)), int(std::clamp<double>(T, Bounds.Top, Bounds.Bottom)),
                 int(std::clamp<double>(R, Bounds.Left, Bounds.Right)), int(std::clamp<double>(B, Bounds.Top, Bounds.Bottom)));
  return R1.IsEmpty() ? TRect() : R1;
}

// ADevice must come from DeviceRect, as rows are addressed without a check.
void TCanvas::BlendRect(const TRect& ADevice, TAlphaColor AColor, float AOpacity) {
  if (ADevice.IsEmpty()) return;
  const TAlphaColorRec C(AColor);
  const float A = Clamp01(AOpacity) * C.A / 255.0f;
  const std::size_t Pitch = FBitmap.BytesPerLine();
  for (int Y = ADevice.Top; Y < ADevice.Bottom; ++Y) {
    std::uint8_t* Row = FBitmap.Bits() + Y * Pitch;
    for (int X = ADevice.Left; X < ADevice.Right; ++X) BlendPixel(Row + X * 4, C.R, C.G, C.B, A);
  }
}

// Overwrites instead of blending, alpha included, so a transparent colour erases. The colour's
// bytes in memory must have the bitmap's order.
void TCanvas::Clear(TAlphaColor AColor) {
  const TRect R = TRect::Intersect(FClip, TRect(0, 0, FBitmap.Width(), FBitmap.Height()));
  if (R.IsEmpty()) return;
  const std::size_t Pitch = FBitmap.BytesPerLine();
  for (int Y = R.Top; Y < R.Bottom; ++Y) {
    std::uint8_t* Row = FBitmap.Bits() + Y * Pitch;
    for (int X = R.Left; X < R.Right; ++X) std::memcpy(Row + X * 4, &AColor, 4);
  }
}

void TCanvas::FillRect(const TRectF& ARect, float AOpacity) {
  BlendRect(DeviceRect(ARect), FFillColor, AOpacity);
}

void TCanvas::DrawRect(const TRectF& ARect, float AOpacity) {
  // The stroke is centred on the edge: thickness 2 on 10 to 20 gives an outer frame of 9 to 21 and
  // an inner one of 11 to 19.
  const float H = FStrokeThickness / 2;
  if (H <= 0 || ARect.IsEmpty()) return;
  const TRectF O(ARect.Left - H, ARect.Top - H, ARect.Right + H, ARect.Bottom + H);
  const TRectF I(ARect.Left + H, ARect.Top + H, ARect.Right - H, ARect.Bottom - H);
  if (I.IsEmpty()) {  // the frame covers the whole rectangle
    BlendRect(DeviceRect(O), FStrokeColor, AOpacity);
    return;
  }
  // Four strips that do not overlap, so translucent frames blend once per pixel.
  BlendRect(DeviceRect(TRectF(O.Left, O.Top, O.Right, I.Top)), FStrokeColor, AOpacity);
  // Top and bottom strips take the corners; the sides run only between them.
  BlendRect(DeviceRect(TRectF(O.Left, I.Bottom, O.Right, O.Bottom)), FStrokeColor, AOpacity);
  BlendRect(DeviceRect(TRectF(O.Left, I.Top, I.Left, I.Bottom)), FStrokeColor, AOpacity);
  BlendRect(DeviceRect(TRectF(I.Right, I.Top, O.Right, I.Bottom)), FStrokeColor, AOpacity);
}

void TCanvas::DrawDashRect(const TRectF& ARect, float AOpacity, TAlphaColor AColor) {
  const float H = FStrokeThickness / 2;
  if (H <= 0 || ARect.IsEmpty()) return;
  // An infinite left edge would start the dash loop at minus infinity, where adding a step never
  // advances.
  for (float V : {ARect.Left, ARect.Top, ARect.Right, ARect.Bottom, H})
    if (!std::isfinite(V)) return;
  const TRectF O(ARect.Left - H, ARect.Top - H, ARect.Right + H, ARect.Bottom + H);
  const TRectF I(ARect.Left + H, ARect.Top + H, ARect.Right - H, ARect.Bottom - H);
  if (I.IsEmpty()) {
    BlendRect(DeviceRect(O), AColor, AOpacity);
    return;
  }
  // Dashes and gaps are equally long; the minimum of 1 bounds the number of steps for thin
  // strokes.
  const double Dash = std::max(3.0 * FStrokeThickness, 1.0);
  // Dashes along [AFrom, ATo) on one strip, only over the visible part [AVisFrom, AVisTo) (so a
  // huge rectangle costs what the bitmap shows); the strips do not overlap, as in DrawRect.
  auto Strip = [&](double AFrom, double ATo, double AVisFrom, double AVisTo, const auto& ARectOf) {
    // Skips whole dash-and-gap periods, so the pattern does not shift. With Dash 6, a start of
    // -1000 and visibility from -1, 83 periods of 12 are skipped and drawing starts at -4.
    const double From = std::max(AFrom, AFrom + std::floor((AVisFrom - AFrom) / (2 * Dash)) * 2 * Dash);
    const double To = std::min(ATo, AVisTo);
    for (double P = From; P < To; P += 2 * Dash)
      BlendRect(DeviceRect(ARectOf(float(P), float(std::min(P + Dash, ATo)))), AColor, AOpacity);
  };
  // The bitmap's extent in local units, with one pixel to spare for rounding.
  const double VisLeft = -FOrigin.X - 1, VisRight = double(FBitmap.Width()) - FOrigin.X + 1;
  const double VisTop = -FOrigin.Y - 1, VisBottom = double(FBitmap.Height()) - FOrigin.Y + 1;
  Strip(O.Left, O.Right, VisLeft, VisRight, [&](float A, float B) { return TRectF(A, O.Top, B, I.Top); });
  Strip(O.Left, O.Right, VisLeft, VisRight, [&](float A, float B) { return TRectF(A, I.Bottom, B, O.Bottom); });
  Strip(I.Top, I.Bottom, VisTop, VisBottom, [&](float A, float B) { return TRectF(O.Left, A, I.Left, B); });
  Strip(I.Top, I.Bottom, VisTop, VisBottom, [&](float A, float B) { return TRectF(I.Right, A, O.Right, B); });
}

void TCanvas::DrawBitmap(const TBitmap& ABitmap, const TRectF& ASrcRect, const TRectF& ADstRect,
                         float AOpacity, bool AHighSpeed) {
  const bool Bgra = ABitmap.PixelFormat() == TPixelFormat::BGRA;
  if ((!Bgra && ABitmap.PixelFormat() != TPixelFormat::RGBA) || ABitmap.IsEmpty()) return;
  // Only the source is cut here; the scale below maps what remains onto the whole of ADstRect.
  const TRectF Src = TRectF::Intersect(ASrcRect, TRectF(0, 0, float(ABitmap.Width()), float(ABitmap.Height())));
  if (Src.IsEmpty() || ADstRect.IsEmpty()) return;
  const TRect Dev = DeviceRect(ADstRect);
  if (Dev.IsEmpty()) return;
  const float Opacity = Clamp01(AOpacity);
  if (Opacity <= 0) return;

  // Drawing a bitmap into itself reads from a copy, so no pixel is read after it was written.
  std::vector<std::uint8_t> Copy;
  const std::uint8_t* SrcBits = ABitmap.Bits();
  const std::size_t SrcPitch = ABitmap.BytesPerLine();
  if (&ABitmap == &FBitmap) {
    Copy.assign(SrcBits, SrcBits + SrcPitch * ABitmap.Height());
    SrcBits = Copy.data();
  }
  // Green and alpha sit at bytes 1 and 3 in both formats.
  const int RI = Bgra ? 2 : 0, BI = Bgra ? 0 : 2;
  // Source pixels per destination pixel; ADstRect is in local units, Dev in pixels.
  const double SX = double(Src.Width()) / ADstRect.Width(), SY = double(Src.Height()) / ADstRect.Height();
  const double DX0 = double(ADstRect.Left) + FOrigin.X, DY0 = double(ADstRect.Top) + FOrigin.Y;
  // First and last source pixels touched: 1.5 to 3.2 gives 1 to 3. Texel clamps to them, so
  // filtering neither reads outside the bitmap nor picks up neighbours beyond ASrcRect.
  const int SL = int(std::floor(Src.Left)), ST = int(std::floor(Src.Top));
  const int SR = std::max(SL, int(std::ceil(Src.Right)) - 1), SB = std::max(ST, int(std::ceil(Src.Bottom)) - 1);
  auto Texel = [&](int X, int Y) {
    const std::uint8_t* P = SrcBits + std::clamp(Y, ST, SB) * SrcPitch + std::clamp(X, SL, SR) * 4;
    const float A = P[3];
    return TTexel{P[RI] * A / 255.0f, P[1] * A / 255.0f, P[BI] * A / 255.0f, A};
  };
  const std::size_t Pitch = FBitmap.BytesPerLine();
  for (int Y = Dev.Top; Y < Dev.Bottom; ++Y) {
    const double V = Src.Top + (Y + 0.5 - DY0) * SY;
    std::uint8_t* Row = FBitmap.Bits() + Y * Pitch;
    for (int X = Dev.Left; X < Dev.Right; ++X) {
      // Samples at the pixel's centre, measured from the unrounded corner. Enlarging 4 pixels to 8
      // at position 0, X = 3 gives 3.5 * 0.5 = 1.75.
      const double U = Src.Left + (X + 0.5 - DX0) * SX;
      TTexel T;
      if (AHighSpeed) {
        T = Texel(int(std::floor(U)), int(std::floor(V)));
      } else {
        // Source pixel centres lie at halves, so U = 1.75 becomes 1.25: three quarters of pixel 1
        // and one quarter of pixel 2.
        const double FU = U - 0.5, FV = V - 0.5;
        const int X0 = int(std::floor(FU)), Y0 = int(std::floor(FV));
        const float WX = float(FU - X0), WY = float(FV - Y0);
        const TTexel A = Texel(X0, Y0), B = Texel(X0 + 1, Y0), C = Texel(X0, Y0 + 1), D = Texel(X0 + 1, Y0 + 1);
        auto L = [&](float P, float Q, float R, float S) {
          return (P * (1 - WX) + Q * WX) * (1 - WY) + (R * (1 - WX) + S * WX) * WY;
        };
        T = TTexel{L(A.R, B.R, C.R, D.R), L(A.G, B.G, C.G, D.G), L(A.B, B.B, C.B, D.B), L(A.A, B.A, C.A, D.A)};
      }
      // Also avoids the division by zero in Un, which turns the colour back to straight alpha for
      // BlendPixel.
      if (T.A <= 0) continue;
      auto Un = [&](float P) { return std::uint8_t(std::clamp(std::lround(P * 255.0f / T.A), 0L, 255L)); };
      BlendPixel(Row + X * 4, Un(T.R), Un(T.G), Un(T.B), Opacity * T.A / 255.0f);
    }
  }
}

void TCanvas::FillText(const TRectF& ARect, const std::string& AText, bool AWordWrap, float AOpacity,
                       TTextAlign AHorzAlign, TTextAlign AVertAlign) {
  const std::string Text = WithoutCarriageReturns(AText);
  if (Text.empty() || ARect.IsEmpty()) return;
  const TRect Clip = DeviceRect(ARect);
  if (Clip.IsEmpty()) return;
  const TAlphaColorRec C(FFillColor);
  const float Opacity = Clamp01(AOpacity) * C.A / 255.0f;
  if (Opacity <= 0) return;

  TFontCache& Cache = Fonts();
  // Held to the end of the method, since the cached font is shared and its alignment is changed
  // below.
  std::lock_guard Guard(Cache.Lock());
  TTF_Font* Font = Cache.Font(FontPixelSize(FFontSize));
  TTF_SetFontWrappedAlign(Font, AHorzAlign == TTextAlign::Center     ? TTF_WRAPPED_ALIGN_CENTER
                                : AHorzAlign == TTextAlign::Trailing ? TTF_WRAPPED_ALIGN_RIGHT
                                                                     : TTF_WRAPPED_ALIGN_LEFT);
  // Width 0 breaks lines only at line feeds.
  const Uint32 Wrap = AWordWrap ? Uint32(std::max(1.0f, std::floor(ARect.Width()))) : 0;
  // Rendered in white because only the alpha is used, as coverage; the fill colour comes in at
  // BlendPixel.
  SDL_Surface* Rendered = TTF_RenderUTF8_Blended_Wrapped(Font, Text.c_str(), SDL_Color{255, 255, 255, 255}, Wrap);
  if (!Rendered) throw ECanvasException(std::string("Cannot render text: ") + TTF_GetError());
  // This format puts alpha in the top 8 bits of each 32-bit pixel, which the shift by 24 below
  // relies on.
  SDL_Surface* Surface = SDL_ConvertSurfaceFormat(Rendered, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(Rendered);
  if (!Surface) throw ECanvasException(std::string("Cannot render text: ") + SDL_GetError());

  // For a size of 30 between 10 and 110, Leading gives 10, Center 45 and Trailing 80.
  auto Place = [](TTextAlign AAlign, float ALow, float AHigh, int ASize) {
    switch (AAlign) {
      case TTextAlign::Leading: return ALow;
      case TTextAlign::Trailing: return AHigh - float(ASize);
      case TTextAlign::Center: break;
    }
    return ALow + (AHigh - ALow - float(ASize)) / 2;
  };
  // Whole-pixel positions let the glyphs be copied one to one, without resampling.
  const int Left = int(std::floor(Place(AHorzAlign, ARect.Left, ARect.Right, Surface->w) + FOrigin.X + 0.5f));
  const int Top = int(std::floor(Place(AVertAlign, ARect.Top, ARect.Bottom, Surface->h) + FOrigin.Y + 0.5f));
  const TRect Area = TRect::Intersect(Clip, TRect(Left, Top, Left + Surface->w, Top + Surface->h));
  SDL_LockSurface(Surface);
  const std::size_t Pitch = FBitmap.BytesPerLine();
  for (int Y = Area.Top; Y < Area.Bottom; ++Y) {
    const auto* Src = static_cast<const std::uint8_t*>(Surface->pixels) + (Y - Top) * Surface->pitch;
    std::uint8_t* Row = FBitmap.Bits() + Y * Pitch;
    for (int X = Area.Left; X < Area.Right; ++X) {
      Uint32 Pixel;
      std::memcpy(&Pixel, Src + (X - Left) * 4, 4);
      BlendPixel(Row + X * 4, C.R, C.G, C.B, Opacity * float(Pixel >> 24) / 255.0f);
    }
  }
  SDL_UnlockSurface(Surface);
  SDL_FreeSurface(Surface);
}

// Measures without word wrap: the widest line by the number of lines. Empty text counts as one
// line of width 0, and a trailing line feed adds a line.
TSizeF TCanvas::TextExtent(const std::string& AText) {
  const std::string Text = WithoutCarriageReturns(AText);
  TFontCache& Cache = Fonts();
  std::lock_guard Guard(Cache.Lock());
  TTF_Font* Font = Cache.Font(FontPixelSize(FFontSize));
  int Width = 0, Lines = 0;
  std::size_t Start = 0;
  while (true) {
    const std::size_t End = Text.find('\n', Start);
    const std::string Line = Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    int W = 0, H = 0;
    // An empty line, or one that cannot be measured, adds height but no width.
    if (!Line.empty() && TTF_SizeUTF8(Font, Line.c_str(), &W, &H) == 0) Width = std::max(Width, W);
    ++Lines;
    if (End == std::string::npos) break;
    Start = End + 1;
  }
  return TSizeF(float(Width), float(Lines * TTF_FontLineSkip(Font)));
}

}  // namespace Vexaris
