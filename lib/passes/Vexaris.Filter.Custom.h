#pragma once
// The image filters of the platform's effects, with GLSL programs so that they run on the
// framework's OpenGL context: three geometry filters (affine, perspective, crop), a Gaussian blur,
// glow and inner glow, a reflection and a page-curl swipe transition.
#include <array>

#include "ui/Filter.h"

namespace Vexaris {

// 3x3 matrix of the geometry filters: M[row][column], points are row vectors (x, y, 1)
// multiplied on the left, so A * B applies A first.
struct TFilterMatrix {
  std::array<std::array<float, 3>, 3> M{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

  static TFilterMatrix Identity() { return {}; }
  static TFilterMatrix Translate(float ATX, float ATY);
  static TFilterMatrix Scale(float ASX, float ASY);
  static TFilterMatrix Rotation(float AAngle);
  TFilterMatrix operator*(const TFilterMatrix& N) const;
  // Divided by Z unless Z is 0 or 1 (Z uses the constant 1, not M[2][2]).
  TPointF Transform(float AX, float AY) const;
  float Determinant() const;
  TFilterMatrix Adjoint() const;
  // The identity when |determinant| < 1e-40.
  TFilterMatrix Inverse() const;
};

// Shared by the affine and perspective filters: size from the transformed unit square, the
// forward matrix fitted onto the output and its inverse.
class TVexarisTransformFilter : public TFilter {
public:
  const TFilterMatrix& Matrix() const { return FMatrix; }
  const TFilterMatrix& InvMatrix() const { return FInvMatrix; }

protected:
  virtual void ComputeTransformMatrix(int AWidth, int AHeight) = 0;
  void CalcSize(int& AWidth, int& AHeight) override;
  // "Matrix1" .. "MatrixN": the inverse's columns, as the shaders take them.
  void LoadMatrixColumns(int ACount);
  TFilterMatrix FMatrix;
  TFilterMatrix FInvMatrix;
};

class TVexarisAffineFilter : public TVexarisTransformFilter {
public:
  TVexarisAffineFilter();
  static TFilterRec FilterAttr();
  TFilterRec Attr() const override { return FilterAttr(); }

protected:
  void ComputeTransformMatrix(int AWidth, int AHeight) override;
  void LoadShaders() override;
};

class TVexarisPerspectiveFilter : public TVexarisTransformFilter {
public:
  TVexarisPerspectiveFilter();
  static TFilterRec FilterAttr();
  TFilterRec Attr() const override { return FilterAttr(); }

protected:
  void ComputeTransformMatrix(int AWidth, int AHeight) override;
  void LoadShaders() override;
};

class TVexarisCropFilter : public TFilter {
public:
  TVexarisCropFilter();
  static TFilterRec FilterAttr();
  TFilterRec Attr() const override { return FilterAttr(); }

protected:
  // A rectangle whose corners are swapped has no size: nothing is drawn.
  void CalcSize(int& AWidth, int& AHeight) override;
};

class TVexarisGaussianBlurFilter : public TFilter {
public:
  TVexarisGaussianBlurFilter();
  static TFilterRec FilterAttr();
  TFilterRec Attr() const override { return FilterAttr(); }

protected:
  void LoadShaders() override;
};

class TVexarisGlowFilter : public TFilter {
public:
  TVexarisGlowFilter();
  static TFilterRec FilterAttr();
  TFilterRec Attr() const override { return FilterAttr(); }

protected:
  void LoadShaders() override;
};

class TVexarisInnerGlowFilter : public TVexarisGlowFilter {
public:
  TVexarisInnerGlowFilter();
  static TFilterRec FilterAttr();
  TFilterRec Attr() const override { return FilterAttr(); }

protected:
  void LoadTextures() override;
};

class TVexarisReflectionFilter : public TFilter {
public:
  TVexarisReflectionFilter();
  static TFilterRec FilterAttr();
  TFilterRec Attr() const override { return FilterAttr(); }
};

// The fold of the swipe, in texture units once computed (points divided by the input size).
struct TSwipeGeometry {
  TPointF APoint, A1Point, BPoint, CPoint, LineAB, LineAB1;
  float K = 0, Len = 0;
};

class TVexarisSwipeFilter : public TFilter {
public:
  TVexarisSwipeFilter();
  static TFilterRec FilterAttr();
  TFilterRec Attr() const override { return FilterAttr(); }
  const TSwipeGeometry& Geometry() const { return FGeometry; }
  // The fold for an input of AWidth x AHeight from the current values; every run starts afresh.
  void ComputeGeometry(int AWidth, int AHeight);

protected:
  void CalcSize(int& AWidth, int& AHeight) override;
  void LoadShaders() override;

private:
  TSwipeGeometry FGeometry;
};

// Replaces the registered filters of the same names with these eight, keeping every other
// registered filter, and makes the filters' textures clamp at their edges.
class TFilterManagerHack {
public:
  static void ReregisterFilters();
};

// Runs ReregisterFilters once per process, at start-up (the unit's initialisation). The viewport
// calls it too, which links the unit into every program that has a viewport.
void EnsureCustomFilters();

}  // namespace Vexaris
