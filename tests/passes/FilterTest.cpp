// The image filters: their geometry numbers, their registration, and their pictures on the GPU
// compared with references worked out here from what each filter should show.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "gl/GLTestSupport.h"
#include "passes/Vexaris.Filter.Custom.h"
#include "rtl/Text.h"
#include "ui/Bitmap.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

using FilterTest = GLTest;

std::unique_ptr<TBitmap> Image(int AW, int AH, const std::function<TAlphaColor(int X, int Y)>& AColor) {
  auto B = std::make_unique<TBitmap>(AW, AH);
  TBitmapData D;
  B->Map(TMapAccess::Write, D);
  for (int Y = 0; Y < AH; ++Y)
    for (int X = 0; X < AW; ++X) D.SetPixel(X, Y, AColor(X, Y));
  B->Unmap(D);
  return B;
}

TAlphaColor PixelOf(const TBitmap& B, int X, int Y) {
  TBitmapData D;
  const_cast<TBitmap&>(B).Map(TMapAccess::Read, D);
  const TAlphaColor C = D.GetPixel(X, Y);
  const_cast<TBitmap&>(B).Unmap(D);
  return C;
}

// Each pixel its own opaque colour.
TAlphaColor Distinct(int X, int Y) { return 0xFF000000u | TAlphaColor(X * 29 + 7) << 16 | TAlphaColor(Y * 31 + 11) << 8 | 0x40; }

int Channel(TAlphaColor C, int AShift) { return int((C >> AShift) & 0xFF); }

// The largest difference of any channel.
int Diff(TAlphaColor A, TAlphaColor B) {
  int D = 0;
  for (int S : {0, 8, 16, 24}) D = std::max(D, std::abs(Channel(A, S) - Channel(B, S)));
  return D;
}

template <class T>
std::unique_ptr<TFilter> Applied(const TBitmap& AInput, const std::function<void(TFilter&)>& ASetup = {}) {
  EnsureCustomFilters();
  auto F = std::make_unique<T>();
  if (ASetup) ASetup(*F);
  F->SetInput(&AInput);
  F->Apply();
  return F;
}

void ExpectImage(const TBitmap& AOut, int AW, int AH, const std::function<TAlphaColor(int X, int Y)>& AExpected,
                 int ATolerance, const char* AWhat) {
  ASSERT_EQ(AOut.Width(), AW) << AWhat;
  ASSERT_EQ(AOut.Height(), AH) << AWhat;
  for (int Y = 0; Y < AH; ++Y)
    for (int X = 0; X < AW; ++X)
      ASSERT_LE(Diff(PixelOf(AOut, X, Y), AExpected(X, Y)), ATolerance)
          << AWhat << " at " << X << "," << Y << ": " << std::hex << PixelOf(AOut, X, Y) << " vs " << AExpected(X, Y);
}

// ---- numbers ----------------------------------------------------------------------------------

TEST(FilterMatrix, InverseOfSingularIsIdentityAndTransformKeepsZAtZero) {
  TFilterMatrix M;
  for (auto& Row : M.M) Row = {0, 0, 0};
  EXPECT_EQ(M.Determinant(), 0.0f);
  const TFilterMatrix I = M.Inverse();
  for (int R = 0; R < 3; ++R)
    for (int C = 0; C < 3; ++C) EXPECT_EQ(I.M[R][C], R == C ? 1.0f : 0.0f);
  // Z = x M02 + y M12 + 1 = 0 at (1, 0): the point is returned undivided, so finite.
  TFilterMatrix P;
  P.M[0][2] = -1;
  P.M[2][0] = 3;
  const TPointF Q = P.Transform(1, 0);
  EXPECT_FLOAT_EQ(Q.X, 4);
  EXPECT_FLOAT_EQ(Q.Y, 0);
  // A rotation times its inverse is the identity.
  const TFilterMatrix R = TFilterMatrix::Rotation(0.7f) * TFilterMatrix::Translate(2, 3);
  const TFilterMatrix One = R * R.Inverse();
  for (int A = 0; A < 3; ++A)
    for (int B = 0; B < 3; ++B) EXPECT_NEAR(One.M[A][B], A == B ? 1 : 0, 1e-5);
}

// Output sizes and the inverse matrix's rows as the shader gets them, worked out by hand.
TEST_F(FilterTest, AffineSizesAndShaderRowsFollowRotationAndScale) {
  struct {
    int W, H;
    float Rotation, Scale;
    int OutW, OutH;
    float Row1[3], Row2[3];
  } const Cases[] = {
      {200, 100, 0, 1, 200, 100, {1, 0, 0}, {0, 1, 0}},
      {200, 100, 0, 2, 400, 200, {1, 0, 0}, {0, 1, 0}},
      {200, 100, 90, 1, 100, 200, {0, 1, 0}, {-1, 0, 1}},
      // The square's bounding box grows by cos 45 + sin 45 = 1.41421: 141.42 rounds to 141; the
      // inverse turns back by 45 degrees and scales by 141 / 100 / 1.41421 = 0.997021 after moving
      // the box's left corner (0.70711 x 100 / 141 = 0.50148 of the output) to the origin.
      {100, 100, 45, 1, 141, 141, {0.997021f, 0.997021f, -0.5f}, {-0.997021f, 0.997021f, 0.5f}},
      {200, 100, -90, 1, 100, 200, {0, -1, 1}, {1, 0, 0}},
  };
  for (const auto& C : Cases) {
    auto In = Image(C.W, C.H, [](int, int) { return 0xFF808080; });
    auto F = Applied<TVexarisAffineFilter>(*In, [&](TFilter& A) {
      A.SetFilterValuesAsFloat("Rotation", C.Rotation);
      A.SetFilterValuesAsFloat("Scale", C.Scale);
    });
    EXPECT_EQ(F->OutputWidth(), C.OutW) << C.Rotation << " " << C.Scale;
    EXPECT_EQ(F->OutputHeight(), C.OutH) << C.Rotation << " " << C.Scale;
    const auto& I = static_cast<TVexarisAffineFilter&>(*F).InvMatrix().M;
    const float Row1[3] = {I[0][0], I[1][0], I[2][0]}, Row2[3] = {I[0][1], I[1][1], I[2][1]};
    for (int K = 0; K < 3; ++K) {
      EXPECT_NEAR(Row1[K], C.Row1[K], 2e-3) << C.Rotation << " Matrix1 " << K;
      EXPECT_NEAR(Row2[K], C.Row2[K], 2e-3) << C.Rotation << " Matrix2 " << K;
    }
  }
}

TEST_F(FilterTest, PerspectiveSizesAndCollinearCorners) {
  auto In = Image(300, 300, [](int, int) { return 0xFFFFFFFF; });
  auto F = Applied<TVexarisPerspectiveFilter>(*In);
  EXPECT_EQ(F->OutputWidth(), 350);
  EXPECT_EQ(F->OutputHeight(), 300);
  // Three corners on one line: det 0, forward all zeros, inverse identity, nothing to draw.
  auto G = Applied<TVexarisPerspectiveFilter>(*In, [](TFilter& P) {
    P.SetFilterValuesAsPoint("TopLeft", TPointF(0, 0));
    P.SetFilterValuesAsPoint("TopRight", TPointF(100, 100));
    P.SetFilterValuesAsPoint("BottomRight", TPointF(200, 200));
    P.SetFilterValuesAsPoint("BottomLeft", TPointF(300, 300));
  });
  const auto& M = static_cast<TVexarisPerspectiveFilter&>(*G);
  for (int R = 0; R < 3; ++R)
    for (int C = 0; C < 3; ++C) EXPECT_EQ(M.InvMatrix().M[R][C], R == C ? 1.0f : 0.0f);
  EXPECT_EQ(G->OutputWidth(), 0);
  EXPECT_EQ(G->OutputTexture(), nullptr);
}

TEST_F(FilterTest, CropSizesRoundHalfToEvenAndSwappedCornersGiveNothing) {
  auto In = Image(200, 100, [](int, int) { return 0xFFFFFFFF; });
  struct {
    TPointF LT, RB;
    int W, H;
  } const Cases[] = {{{10, 20}, {110, 70}, 100, 50},
                     {{0, 0}, {2.5f, 3.5f}, 2, 4},
                     {{110, 70}, {10, 20}, 0, 0},
                     {{10, 20}, {10, 70}, 0, 0}};
  for (const auto& C : Cases) {
    auto F = Applied<TVexarisCropFilter>(*In, [&](TFilter& A) {
      A.SetFilterValuesAsPoint("LeftTop", C.LT);
      A.SetFilterValuesAsPoint("RightBottom", C.RB);
    });
    EXPECT_EQ(F->OutputWidth(), C.W);
    EXPECT_EQ(F->OutputHeight(), C.H);
    EXPECT_EQ(F->OutputTexture() == nullptr, C.W == 0);
    EXPECT_TRUE(F->OutputBitmap()->IsEmpty() == (C.W == 0));
  }
}

TEST_F(FilterTest, SwipeGeometryKeepsThePointOffTheEdgeSnapsTheCornerAndStartsAfresh) {
  EnsureCustomFilters();
  TVexarisSwipeFilter F;
  F.SetFilterValuesAsPoint("MousePoint", TPointF(400, 150));
  F.SetFilterValuesAsPoint("CornerPoint", TPointF(300, 10));
  F.ComputeGeometry(400, 300);
  const TSwipeGeometry& G = F.Geometry();
  // A = (399.9, 150), A1 = (400, 0); D = (-0.05, 75); slope s = 0.05 / 75.
  const double S = 0.05 / 75, C0 = 75 - 399.95 * S;
  EXPECT_NEAR(G.APoint.X, 399.9 / 400, 1e-6);
  EXPECT_NEAR(G.APoint.Y, 0.5, 1e-6);
  EXPECT_FLOAT_EQ(G.A1Point.X, 1);
  EXPECT_FLOAT_EQ(G.A1Point.Y, 0);
  EXPECT_NEAR(G.BPoint.Y, (S * 400 + C0) / 300, 1e-4);
  EXPECT_NEAR(G.CPoint.X, (0 - C0) / S / 400, 2);
  EXPECT_NEAR(G.LineAB.X, S * 400 / 300, 1e-6);
  EXPECT_NEAR(G.LineAB.Y, C0 / 300, 1e-4);
  // The outer line is the fold line moved Deep (50) pixels along D, which points almost along +y.
  EXPECT_NEAR(G.LineAB1.Y, (C0 + 50) / 300, 1e-3);
  EXPECT_FLOAT_EQ(G.K, 400.0f / 300);
  EXPECT_FLOAT_EQ(G.Len, 50.0f / 400);
  // An empty input keeps nothing of the last run.
  F.ComputeGeometry(0, 0);
  EXPECT_EQ(F.Geometry().APoint.X, 0);
  EXPECT_EQ(F.Geometry().K, 0);
  EXPECT_EQ(F.Geometry().LineAB.Y, 2);
}

// ---- registration -----------------------------------------------------------------------------

class TForeignFilter : public TFilter {
public:
  static TFilterRec FilterAttr() { return {"Pixelate", "A filter of the platform's own.", {}}; }
  TFilterRec Attr() const override { return FilterAttr(); }
};

class TForeignCrop : public TForeignFilter {
public:
  static TFilterRec FilterAttr() { return {"crop", "The platform's crop.", {}}; }
  TFilterRec Attr() const override { return FilterAttr(); }
};

TEST(FilterRegistry, ReregistrationReplacesOnlyTheSameNamesAndLooksUpWithoutCase) {
  TFilterManager::UnInitialize();
  TFilterManager::RegisterFilter("Style", FilterClassOf<TForeignFilter>("TForeignFilter"));
  TFilterManager::RegisterFilter("Geometry", FilterClassOf<TForeignCrop>("TForeignCrop"));
  TFilterManagerHack::ReregisterFilters();
  EXPECT_EQ(TFilterManager::FilterCount(), 9);
  EXPECT_NE(TFilterManager::FilterClassByName("PIXELATE"), nullptr);
  EXPECT_EQ(TFilterManager::FilterClassByName("Crop")->ClassName, "TVexarisCropFilter");

  TFilterManager::UnInitialize();
  TFilterManagerHack::ReregisterFilters();
  EXPECT_EQ(TFilterManager::FilterCount(), 8);
  EXPECT_EQ(TFilterManager::FilterCategories(), (std::vector<std::string>{"Geometry", "Blur", "Style", "Transition"}));
  EXPECT_EQ(TFilterManager::FiltersByCategory("Geometry"),
            (std::vector<std::string>{"AffineTransform", "PerspectiveTransform", "Crop"}));
  EXPECT_EQ(TFilterManager::FiltersByCategory("Blur").size(), 1u);
  EXPECT_EQ(TFilterManager::FiltersByCategory("Style"),
            (std::vector<std::string>{"GlowFilter", "InnerGlowFilter", "ReflectionFilter"}));
  EXPECT_EQ(TFilterManager::FiltersByCategory("Transition"), (std::vector<std::string>{"SwipeTransition"}));
  for (const char* Name : {"affinetransform", "PERSPECTIVETRANSFORM", "crop", "gaussianblur", "glowfilter",
                           "innerglowfilter", "reflectionfilter", "swipetransition"}) {
    auto F = TFilterManager::FilterByName(Name);
    ASSERT_NE(F, nullptr) << Name;
    EXPECT_TRUE(SameText(F->Attr().Name, Name));
  }
  EXPECT_EQ(TFilterManager::FilterByName("Sepia"), nullptr);
}

TEST(FilterRegistry, ValuesStartAtTheirDefaultsStayInRangeAndRefuseUnknownNames) {
  TVexarisGlowFilter G;
  EXPECT_FLOAT_EQ(G.GetFilterValuesAsFloat("blurAmount"), 0.7f);
  EXPECT_EQ(G.GetFilterValuesAsColor("Color"), 0xFFFFD700u);
  G.SetFilterValuesAsFloat("BlurAmount", 50);
  EXPECT_FLOAT_EQ(G.GetFilterValuesAsFloat("BlurAmount"), 10);
  EXPECT_THROW(G.SetFilterValuesAsFloat("Radius", 1), EFilterException);
  EXPECT_THROW(G.GetFilterValuesAsPoint("Color"), EFilterException);
  TVexarisSwipeFilter S;
  EXPECT_EQ(S.GetFilterValuesAsBitmap("Back"), nullptr);
  EXPECT_FLOAT_EQ(S.GetFilterValuesAsPoint("MousePoint").X, 5);
}

// ---- pictures ---------------------------------------------------------------------------------

// A rotation by +90 degrees turns the picture clockwise on the screen: the top row becomes the
// right column.
TEST_F(FilterTest, AffineQuarterTurnAndPerspectiveMirrorMovePixelsWhereGeometrySays) {
  constexpr int W = 6, H = 4;
  auto In = Image(W, H, Distinct);
  auto Turned = Applied<TVexarisAffineFilter>(*In, [](TFilter& F) { F.SetFilterValuesAsFloat("Rotation", 90); });
  ExpectImage(*Turned->OutputBitmap(), H, W, [&](int X, int Y) { return Distinct(Y, H - 1 - X); }, 3, "quarter turn");

  auto Same = Applied<TVexarisAffineFilter>(*In);
  ExpectImage(*Same->OutputBitmap(), W, H, Distinct, 3, "identity");

  // Corners swapped left for right: a mirror image of the same size.
  auto Mirrored = Applied<TVexarisPerspectiveFilter>(*In, [&](TFilter& F) {
    F.SetFilterValuesAsPoint("TopLeft", TPointF(W, 0));
    F.SetFilterValuesAsPoint("TopRight", TPointF(0, 0));
    F.SetFilterValuesAsPoint("BottomRight", TPointF(0, H));
    F.SetFilterValuesAsPoint("BottomLeft", TPointF(W, H));
  });
  ExpectImage(*Mirrored->OutputBitmap(), W, H, [&](int X, int Y) { return Distinct(W - 1 - X, Y); }, 3, "mirror");
}

// A projective map of the unit square onto four named points, worked out in double precision from
// the corner formulas: Forward(u, v) is where the input's (u, v) lands, both in units of the input.
struct TQuadMap {
  double M[3][3] = {};
  TQuadMap(TPointF A0, TPointF A1, TPointF A2, TPointF A3) {
    const double Dx1 = A1.X - A2.X, Dx2 = A3.X - A2.X, Dy1 = A1.Y - A2.Y, Dy2 = A3.Y - A2.Y;
    const double Sx = A0.X - A1.X + A2.X - A3.X, Sy = A0.Y - A1.Y + A2.Y - A3.Y, Det = Dx1 * Dy2 - Dx2 * Dy1;
    const double G = (Sx * Dy2 - Sy * Dx2) / Det, H = (Dx1 * Sy - Dy1 * Sx) / Det;
    const double F[3][3] = {{A1.X - A0.X + G * A1.X, A1.Y - A0.Y + G * A1.Y, G},
                            {A3.X - A0.X + H * A3.X, A3.Y - A0.Y + H * A3.Y, H},
                            {A0.X, A0.Y, 1}};
    std::memcpy(M, F, sizeof M);
  }
  // The input point that lands on (x, y): the forward map solved for (u, v).
  TPointF Backward(double AX, double AY) const {
    // x (u M02 + v M12 + 1) = u M00 + v M10 + M20, the same for y with column 1.
    const double A = M[0][0] - AX * M[0][2], B = M[1][0] - AX * M[1][2], C = AX - M[2][0];
    const double D = M[0][1] - AY * M[0][2], E = M[1][1] - AY * M[1][2], F = AY - M[2][1];
    const double Det = A * E - B * D;
    return TPointF(float((C * E - B * F) / Det), float((A * F - C * D) / Det));
  }
};

// The default corners scaled to a 24-pixel image: the bottom edge is the long one (28 pixels). Each
// output pixel shows the input where the map says, and the image's corners land on the points named
// after them; a picture upside down puts the long edge at the top.
TEST_F(FilterTest, PerspectiveCornersLandOnTheirNamedPoints) {
  constexpr int N = 24;
  auto Ramp = [](double X, double Y) {
    return 0xFF000000u | TAlphaColor(std::lround(10 * X + 8)) << 16 | TAlphaColor(std::lround(10 * Y + 8)) << 8 | 0x40u;
  };
  auto In = Image(N, N, [&](int X, int Y) { return Ramp(X, Y); });
  const TPointF TL(0, 0), TR(24, 0), BR(28, 24), BL(0, 24);
  auto F = Applied<TVexarisPerspectiveFilter>(*In, [&](TFilter& P) {
    P.SetFilterValuesAsPoint("TopLeft", TL);
    P.SetFilterValuesAsPoint("TopRight", TR);
    P.SetFilterValuesAsPoint("BottomRight", BR);
    P.SetFilterValuesAsPoint("BottomLeft", BL);
  });
  auto Out = F->OutputBitmap();
  ASSERT_EQ(Out->Width(), 28);
  ASSERT_EQ(Out->Height(), 24);
  // The points lie within (0, 0) .. (28, 24): output pixels are the points' own pixels.
  const TQuadMap Map(TPointF(TL.X / N, TL.Y / N), TPointF(TR.X / N, TR.Y / N), TPointF(BR.X / N, BR.Y / N),
                     TPointF(BL.X / N, BL.Y / N));
  int Inside = 0, Outside = 0;
  for (int Y = 0; Y < Out->Height(); ++Y)
    for (int X = 0; X < Out->Width(); ++X) {
      const TPointF Q = Map.Backward((X + 0.5) / N, (Y + 0.5) / N);
      const double SX = Q.X * N, SY = Q.Y * N;  // input pixels
      const TAlphaColor Got = PixelOf(*Out, X, Y);
      if (SX >= 0.05 && SX <= N - 0.05 && SY >= 0.05 && SY <= N - 0.05) {
        ++Inside;
        const TAlphaColor Want = Ramp(std::clamp(SX - 0.5, 0.0, N - 1.0), std::clamp(SY - 0.5, 0.0, N - 1.0));
        ASSERT_LE(Diff(Got, Want), 6) << X << "," << Y << ": " << std::hex << Got << " vs " << Want;
      } else if (SX < -0.05 || SX > N + 0.05 || SY < -0.05 || SY > N + 0.05) {
        ++Outside;
        ASSERT_EQ(Got, 0u) << X << "," << Y;
      }
    }
  EXPECT_GT(Inside, 500);
  EXPECT_GT(Outside, 20);
  // Named corners: the input's corner pixels at the points' pixels, nothing beside the short edge.
  EXPECT_LE(Diff(PixelOf(*Out, 0, 0), Ramp(0, 0)), 6);
  EXPECT_LE(Diff(PixelOf(*Out, 23, 0), PixelOf(*In, 23, 0)), 12);
  EXPECT_LE(Diff(PixelOf(*Out, 27, 23), PixelOf(*In, 23, 23)), 12);
  EXPECT_LE(Diff(PixelOf(*Out, 0, 23), Ramp(0, 23)), 6);
  EXPECT_EQ(PixelOf(*Out, 27, 0), 0u);
}

TEST_F(FilterTest, CropShowsTheRectangle) {
  auto In = Image(8, 6, Distinct);
  auto F = Applied<TVexarisCropFilter>(*In, [](TFilter& C) {
    C.SetFilterValuesAsPoint("LeftTop", TPointF(2, 1));
    C.SetFilterValuesAsPoint("RightBottom", TPointF(6, 4));
  });
  ExpectImage(*F->OutputBitmap(), 4, 3, [](int X, int Y) { return Distinct(X + 2, Y + 1); }, 3, "crop");
}

TEST_F(FilterTest, EffectsFindTheirFilterByName) {
  EnsureCustomFilters();
  auto In = Image(8, 6, Distinct);
  TFilterEffect Effect("CROP");
  ASSERT_NE(Effect.Filter(), nullptr);
  Effect.Filter()->SetFilterValuesAsPoint("LeftTop", TPointF(1, 1));
  Effect.Filter()->SetFilterValuesAsPoint("RightBottom", TPointF(4, 3));
  TBitmap B;
  B.Assign(In.get());
  ASSERT_TRUE(Effect.ProcessEffect(B));
  ExpectImage(B, 3, 2, [](int X, int Y) { return Distinct(X + 1, Y + 1); }, 3, "effect");
  TFilterEffect None("Sepia");
  EXPECT_FALSE(None.ProcessEffect(B));
  EXPECT_EQ(B.Width(), 3);
}

// A result belongs to the filter that made it: another filter run after it, of another size or the
// same, never shows through it; the result is either still its own picture or empty.
TEST_F(FilterTest, AResultStaysTheFiltersOwnAfterAnotherFilterRuns) {
  auto Dots = Image(16, 16, [](int X, int Y) { return (X == 8 && Y == 8) ? 0xFFFFFFFFu : 0xFF000000u; });
  auto Other = Image(16, 16, Distinct);
  struct {
    const char* What;
    std::function<std::unique_ptr<TFilter>()> Next;
  } const Cases[] = {
      {"crop 8x8", [&] {
         return Applied<TVexarisCropFilter>(*Other, [](TFilter& C) {
           C.SetFilterValuesAsPoint("LeftTop", TPointF(0, 0));
           C.SetFilterValuesAsPoint("RightBottom", TPointF(8, 8));
         });
       }},
      {"blur 16x16", [&] { return Applied<TVexarisGaussianBlurFilter>(*Other); }},
      {"crop 16x16", [&] {
         return Applied<TVexarisCropFilter>(*Other, [](TFilter& C) { C.SetFilterValuesAsPoint("RightBottom", TPointF(16, 16)); });
       }},
  };
  for (const auto& C : Cases) {
    auto Blur = Applied<TVexarisGaussianBlurFilter>(*Dots);
    const auto Own = Blur->OutputBitmap();
    ASSERT_FALSE(Own->IsEmpty()) << C.What;
    auto Next = C.Next();
    ASSERT_FALSE(Next->OutputBitmap()->IsEmpty()) << C.What;
    const auto Later = Blur->OutputBitmap();
    if (Later->IsEmpty()) {
      EXPECT_EQ(Blur->OutputTexture(), nullptr) << C.What;
      continue;
    }
    ExpectImage(*Later, 16, 16, [&](int X, int Y) { return PixelOf(*Own, X, Y); }, 0, C.What);
  }
}

// Outputs far beyond the input (points at their maximum) would make a 16384 x 16384 pair of targets
// (2 GiB) that the shared context keeps: they are refused with the size and the budget, nothing is
// kept, and the next filter still works.
TEST_F(FilterTest, OutputsBeyondTheMemoryBudgetAreRefusedAndNothingIsKept) {
  auto In = Image(24, 24, [](int X, int Y) { return Distinct(X % 6, Y % 6); });
  const TPointF Far(65535, 65535);
  struct {
    const char* What;
    std::function<std::unique_ptr<TFilter>()> Make;
  } const Cases[] = {
      {"perspective", [&] {
         auto F = std::make_unique<TVexarisPerspectiveFilter>();
         F->SetFilterValuesAsPoint("TopRight", TPointF(Far.X, 0));
         F->SetFilterValuesAsPoint("BottomRight", Far);
         F->SetFilterValuesAsPoint("BottomLeft", TPointF(0, Far.Y));
         return std::unique_ptr<TFilter>(std::move(F));
       }},
      {"crop", [&] {
         auto F = std::make_unique<TVexarisCropFilter>();
         F->SetFilterValuesAsPoint("RightBottom", Far);
         return std::unique_ptr<TFilter>(std::move(F));
       }},
  };
  EnsureCustomFilters();
  for (const auto& C : Cases) {
    auto Small = Applied<TVexarisGaussianBlurFilter>(*In);
    auto F = C.Make();
    F->SetInput(In.get());
    try {
      F->Apply();
      ADD_FAILURE() << C.What << ": no error";
    } catch (const EFilterException& E) {
      EXPECT_STREQ(E.what(), "filter output of 16384x16384 exceeds the filter memory budget (256 MB)") << C.What;
    }
    EXPECT_EQ(F->OutputTexture(), nullptr) << C.What;
    EXPECT_TRUE(F->OutputBitmap()->IsEmpty()) << C.What;
    EXPECT_EQ(F->OutputWidth(), 0) << C.What;
    // The shared context made nothing of that size; what it held is still there.
    EXPECT_EQ(TFilterManager::FilterContext().Width(), 24) << C.What;
    EXPECT_FALSE(Small->OutputBitmap()->IsEmpty()) << C.What;
    auto After = Applied<TVexarisCropFilter>(*In, [](TFilter& R) { R.SetFilterValuesAsPoint("RightBottom", TPointF(8, 8)); });
    ExpectImage(*After->OutputBitmap(), 8, 8, [&](int X, int Y) { return PixelOf(*In, X, Y); }, 3, C.What);
  }
}

// The blur's weights from the centre out, one tap apart.
const double GaussWeight[9] = {0.0636955872, 0.0625268966, 0.0606265292, 0.058062654, 0.0549249202,
                               0.051319249,  0.0473619401, 0.0431734808, 0.03887254};

// A white line across a black image: the pass along the line leaves it, the other pass spreads it
// over a kernel centred on it. At BlurAmount 1 that is the 17 taps -8 .. 8, one pixel apart, with
// the weights scaled to sum to 1. At any amount the spread has no gaps (no dark pixel between lit
// ones, brightness falling away from the line on both sides alike), its centroid on the line,
// nothing lost, and a width that grows with the amount.
TEST_F(FilterTest, GaussianBlurSpreadsALineEvenlyAroundIt) {
  constexpr int N = 80, L = 40;
  double Sum = GaussWeight[0];
  for (int K = 1; K < 9; ++K) Sum += 2 * GaussWeight[K];
  struct {
    float Amount;
    bool Vertical;
  } const Cases[] = {{1, false}, {1, true}, {2, false}, {2, true}, {3, false}, {3, true}, {1.5f, false}, {0.5f, true}};
  double Spread1 = 0;
  for (const auto& C : Cases) {
    const std::string What = std::string(C.Vertical ? "vertical " : "horizontal ") + std::to_string(C.Amount);
    SCOPED_TRACE(What);
    auto In = Image(N, N, [&](int X, int Y) { return (C.Vertical ? Y : X) == L ? 0xFFFFFFFF : 0xFF000000; });
    auto F = Applied<TVexarisGaussianBlurFilter>(*In, [&](TFilter& G) { G.SetFilterValuesAsFloat("BlurAmount", C.Amount); });
    auto Out = F->OutputBitmap();
    std::vector<int> Profile(N);
    for (int P = 0; P < N; ++P) Profile[P] = Channel(C.Vertical ? PixelOf(*Out, 7, P) : PixelOf(*Out, P, 7), 16);
    double Total = 0, Moment = 0, Second = 0;
    for (int P = 0; P < N; ++P) {
      Total += Profile[P];
      Moment += double(P) * Profile[P];
      Second += double(P - L) * (P - L) * Profile[P];
    }
    EXPECT_NEAR(Total, 255, 6);
    EXPECT_NEAR(Moment / Total, L, 0.05) << "the centroid on the line";
    for (int K = 1; K < N / 2; ++K) {
      EXPECT_LE(std::abs(Profile[L + K] - Profile[L - K]), 1) << K << " pixels either side";
      EXPECT_LE(Profile[L + K], Profile[L + K - 1] + 1) << K << " pixels from the line";
    }
    // Lit out to the last tap, BlurAmount x 8 pixels away: no gap anywhere between.
    for (int K = 0; K <= int(8 * C.Amount); ++K) EXPECT_GT(Profile[L + K], 0) << K << " pixels from the line";
    if (C.Amount == 1) {
      for (int K = -10; K <= 10; ++K)
        EXPECT_NEAR(Profile[L + K], std::abs(K) <= 8 ? 255 * GaussWeight[std::abs(K)] / Sum : 0, 1.6) << K;
      Spread1 = std::sqrt(Second / Total);
    } else if (C.Amount >= 2) {
      // The width grows with the amount.
      EXPECT_NEAR(std::sqrt(Second / Total) / Spread1, C.Amount, 0.1 * C.Amount);
    }
  }
}

// Glow and inner glow blur the alpha of an opaque square separably with 15 symmetric taps (one
// pixel apart when BlurAmount is 2/3); worked out here on the CPU with 8-bit rounding between.
TEST_F(FilterTest, GlowAndInnerGlowFollowTheBlurredAlphaOfASquare) {
  constexpr int N = 24, A0 = 8, A1 = 16;
  const double Wt[8] = {0.0988529697, 0.0968955457, 0.0912527889, 0.0825689360,
                        0.0717819855, 0.0599573553, 0.0481169038, 0.0345378630};
  auto Inside = [&](int X, int Y) { return X >= A0 && X < A1 && Y >= A0 && Y < A1; };
  // Colour channels of the input must not matter.
  auto In = Image(N, N, [&](int X, int Y) { return Inside(X, Y) ? 0xFF000000u | TAlphaColor(X * 9 + Y) : 0x00FFFFFFu; });
  auto Blur = [&](const std::vector<double>& AAlpha, bool AVertical) {
    std::vector<double> Out(AAlpha.size());
    for (int Y = 0; Y < N; ++Y)
      for (int X = 0; X < N; ++X) {
        double S = 0;
        for (int K = -7; K <= 7; ++K) {
          // Along +x, or up the picture (-y); the border pixel repeats.
          const int SX = AVertical ? X : std::clamp(X + K, 0, N - 1);
          const int SY = AVertical ? std::clamp(Y - K, 0, N - 1) : Y;
          S += Wt[std::abs(K)] * AAlpha[std::size_t(SY) * N + SX];
        }
        Out[std::size_t(Y) * N + X] = std::round(std::min(S, 1.0) * 255) / 255;
      }
    return Out;
  };
  const TAlphaColor Gold = 0xFFFFD700;
  for (bool Inner : {false, true}) {
    std::vector<double> Alpha(N * N);
    for (int Y = 0; Y < N; ++Y)
      for (int X = 0; X < N; ++X) Alpha[std::size_t(Y) * N + X] = Inside(X, Y) ? 1 : 0;
    // The inner glow's first pass writes one minus the blurred alpha of the input.
    std::vector<double> First = Blur(Alpha, false);
    if (Inner)
      for (double& A : First) A = std::round(std::max(0.0, 1 - A) * 255) / 255;
    const std::vector<double> Glow = Blur(First, true);
    std::unique_ptr<TFilter> F;
    auto Setup = [](TFilter& G) { G.SetFilterValuesAsFloat("BlurAmount", 2.0f / 3.0f); };
    if (Inner) F = Applied<TVexarisInnerGlowFilter>(*In, Setup);
    else F = Applied<TVexarisGlowFilter>(*In, Setup);
    auto Out = F->OutputBitmap();
    ExpectImage(*Out, N, N,
                [&](int X, int Y) {
                  const double A = Glow[std::size_t(Y) * N + X] * (Inner && !Inside(X, Y) ? 0 : 1);
                  auto Byte = [&](int S) { return TAlphaColor(std::lround(Channel(Gold, S) * A)); };
                  return Byte(24) << 24 | Byte(16) << 16 | Byte(8) << 8 | Byte(0);
                },
                3, Inner ? "inner glow" : "glow");
    if (Inner) {
      // Strongest at the square's edge, weaker at its middle, nothing outside.
      EXPECT_GT(Channel(PixelOf(*Out, A0, 12), 24), Channel(PixelOf(*Out, 12, 12), 24));
      EXPECT_EQ(PixelOf(*Out, A0 - 1, 12), 0u);
    }
  }
}

// The reflection is the picture upside down, strongest at the top and fading to nothing halfway.
TEST_F(FilterTest, ReflectionMirrorsAndFades) {
  constexpr int W = 4, H = 8;
  auto In = Image(W, H, [](int X, int Y) { return 0xFF000000u | TAlphaColor(40 + 25 * Y) << 16 | TAlphaColor(30 * X); });
  auto F = Applied<TVexarisReflectionFilter>(*In, [](TFilter& R) { R.SetFilterValuesAsFloat("Opacity", 0.8f); });
  auto Out = F->OutputBitmap();
  ExpectImage(*Out, W, H,
              [&](int X, int Y) -> TAlphaColor {
                const double Depth = (Y + 0.5) / H;  // from the top
                const double Strength = std::max(0.0, 1 - Depth / 0.5) * 0.8;
                const TAlphaColor Source = 0xFF000000u | TAlphaColor(40 + 25 * (H - 1 - Y)) << 16 | TAlphaColor(30 * X);
                auto Byte = [&](int S) { return TAlphaColor(std::lround(Channel(Source, S) * Strength)); };
                return Byte(24) << 24 | Byte(16) << 16 | Byte(8) << 8 | Byte(0);
              },
              2, "reflection");
  for (int Y = H / 2; Y < H; ++Y) EXPECT_EQ(PixelOf(*Out, 1, Y), 0u) << Y;
}

// Which page each pixel of the swipe shows, worked out from the fold's numbers as the transition
// describes it, in image units with y down: the flap (A, B, C) shows the back page, the corner's
// triangle (A1, B, C) the second picture, the rest the first one; pixels between the fold line and
// the outer line bend towards the corner.
enum class TPage { Input, Target, Back };

TPage SwipePage(const TSwipeGeometry& G, double TX, double TY) {
  struct P2 {
    double X, Y;
  };
  const P2 A{G.APoint.X, G.APoint.Y}, A1{G.A1Point.X, G.A1Point.Y}, B{G.BPoint.X, G.BPoint.Y},
      C{G.CPoint.X, G.CPoint.Y};
  auto Cross = [](P2 X, P2 U, P2 V) { return (U.X - X.X) * (V.Y - X.Y) - (V.X - X.X) * (U.Y - X.Y); };
  auto Inside = [&](P2 X, P2 P, P2 Q, P2 R) {
    const double U = Cross(X, P, Q), V = Cross(X, Q, R), W = Cross(X, R, P);
    return U * V > 0 && V * W > 0;
  };
  auto Page = [&](P2 X) {
    if (Inside(X, A, B, C)) return TPage::Back;
    if (Inside(X, A1, B, C)) return TPage::Target;
    return TPage::Input;
  };
  const P2 T{TX, TY};
  const double L0 = G.LineAB.X * TX + G.LineAB.Y, L1 = G.LineAB1.X * TX + G.LineAB1.Y;
  TPage Result = Page(T);
  if ((L0 <= TY && L1 >= TY) || (L0 >= TY && L1 <= TY)) {
    double Bend = 0;
    const double CX = C.X - A1.X;
    if (G.LineAB1.X != 0 && CX != 0 && G.Len > 0) {
      const double CCX = (TY - G.LineAB1.Y) / G.LineAB1.X;
      const double L = std::hypot(A.X - A1.X, A.Y - A1.Y) / CX * (CCX - TX);
      Bend = std::pow(L, 4) / std::pow(G.Len, 3) * 0.1;
    }
    const double DL = std::hypot(A1.X - A.X, A1.Y - A.Y);
    const P2 Q{TX + Bend * (A1.X - A.X) / DL, TY + Bend * (A1.Y - A.Y) / DL};
    Result = (Q.X < 0 || Q.X > 1 || Q.Y < 0 || Q.Y > 1) ? TPage::Target : Page(Q);
  }
  if (std::fabs(L1 - TY) < 0.001) Result = Page(T);
  return Result;
}

// The corner asked for folds (the top-left one here, not the bottom-left); every pixel away from a
// border between pages shows the page the fold's geometry names; with no depth nothing divides by 0.
TEST_F(FilterTest, SwipeFoldsTheCornerAskedAndShowsEachPageWhereTheFoldSays) {
  constexpr int N = 32;
  auto In = Image(N, N, [](int, int) { return 0xFFFF0000; });
  auto Target = Image(N, N, [](int, int) { return 0xFF00FF00; });
  auto Back = Image(N, N, [](int, int) { return 0xFF0000FF; });
  const TAlphaColor Colour[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  for (float Deep : {6.0f, 0.0f}) {
    auto F = Applied<TVexarisSwipeFilter>(*In, [&](TFilter& S) {
      S.SetFilterValuesAsPoint("MousePoint", TPointF(20, 12));
      S.SetFilterValuesAsPoint("CornerPoint", TPointF(0, 0));
      S.SetFilterValuesAsFloat("Deep", Deep);
      S.SetFilterValuesAsBitmap("Target", Target.get());
      S.SetFilterValuesAsBitmap("Back", Back.get());
    });
    const TSwipeGeometry& G = static_cast<TVexarisSwipeFilter&>(*F).Geometry();
    auto Out = F->OutputBitmap();
    ASSERT_EQ(Out->Width(), N);
    TPage Want[N][N];
    int Count[3] = {};
    for (int Y = 0; Y < N; ++Y)
      for (int X = 0; X < N; ++X) {
        Want[Y][X] = SwipePage(G, (X + 0.5) / N, (Y + 0.5) / N);
        ++Count[int(Want[Y][X])];
      }
    // A fold worth the name: all three pages show, the corner asked is lifted, the others are not.
    EXPECT_GT(Count[0], N * N / 3) << Deep;
    EXPECT_GT(Count[1], 40) << Deep;
    EXPECT_GT(Count[2], 40) << Deep;
    EXPECT_EQ(Want[0][0], TPage::Target);
    EXPECT_EQ(PixelOf(*Out, 0, 0), Colour[1]) << Deep;
    EXPECT_EQ(PixelOf(*Out, 0, N - 1), Colour[0]) << Deep;
    EXPECT_EQ(PixelOf(*Out, N - 1, 0), Colour[0]) << Deep;
    int Wrong = 0;
    for (int Y = 1; Y < N - 1; ++Y)
      for (int X = 1; X < N - 1; ++X) {
        bool Border = false;
        for (int DY = -1; DY <= 1; ++DY)
          for (int DX = -1; DX <= 1; ++DX) Border = Border || Want[Y + DY][X + DX] != Want[Y][X];
        if (!Border && PixelOf(*Out, X, Y) != Colour[int(Want[Y][X])]) ++Wrong;
      }
    EXPECT_EQ(Wrong, 0) << Deep;
  }
}

}  // namespace
}  // namespace VexarisTest
