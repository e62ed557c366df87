/*
 * Turns a camera, given as matrices or as angle, distances and axes, into eight corner points and
 * six planes, and tests points, boxes, spheres and cubes against them. A perspective matrix is
 * first reduced to angle, aspect and distances; an orthographic one goes straight to corners. Both
 * paths end by deriving the planes from the corners, with normals pointing inward, and the tests
 * read only those planes. A frustum must therefore be calculated before it is queried.
 */
#include "context/Vexaris.Context.Frustum.h"

#include <cmath>

#include "rtl/MathUtils.h"
#include "utils/Vexaris.Utils.Math.h"

namespace Vexaris {

namespace {

// Indexes FCorners: far or near, then top or bottom, then left or right.
enum TCorner { FTL, FTR, FBL, FBR, NTL, NTR, NBL, NBR };

// The normal follows the winding of the three points, so swapping two of them flips the plane's
// inner side. W is chosen so that P1 gives zero in Side.
TVector3D PlaneFrom(const TPoint3D& P1, const TPoint3D& P2, const TPoint3D& P3) {
  const TPoint3D N = (P2 - P1).CrossProduct(P3 - P1).Normalize();
  return TVector3D::Create(N, -float(N.DotProduct(P1)));
}

// Signed distance for a unit normal, positive on the side the normal points to. With plane (0, 0,
// -1, -1), a point at z = -5 gives 5 - 1 = 4.
double Side(const TVector3D& APlane, const TPoint3D& P) {
  return double(APlane.X) * P.X + double(APlane.Y) * P.Y + double(APlane.Z) * P.Z + APlane.W;
}

}  // namespace

namespace {

// The scale terms must be nonzero because CalculateOrthographic divides by them. A perspective
// matrix has a nonzero m34, which supplies the divide by depth.
bool IsOrthographic(const TMatrix3D& M) { return M.m34 == 0 && M.m44 != 0 && M.m11 != 0 && M.m22 != 0 && M.m33 != 0; }

// The axes of a view matrix (row vectors: its first three columns are the view's x, y, z).
TPoint3D ViewAxis(const TMatrix3D& V, int AColumn) {
  return TPoint3D::Create(V(0, AColumn), V(1, AColumn), V(2, AColumn)).Normalize();
}

}  // namespace

TVexarisFrustum TVexarisFrustum::Create(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix,
                                        const TPoint3D& ACamPos) {
  TVexarisFrustum F;
  // An orthographic box may lie off the view's axis: its sides are placed by the view's own axes.
  if (IsOrthographic(AProjMatrix)) {
    // The view looks down its negative z axis, hence the sign on the third column.
    F.CalculateOrthographic(AProjMatrix, ACamPos, ViewAxis(AViewMatrix, 2) * -1.0, ViewAxis(AViewMatrix, 1),
                            ViewAxis(AViewMatrix, 0));
    return F;
  }
  TPoint3D Position, Dir, Up, Right;
  DecomposeViewMatrix(AViewMatrix, Position, Dir, Up, Right);
  // The caller's ACamPos places the frustum; the position decomposed from the view matrix goes
  // unused here.
  F.Calculate(AProjMatrix, ACamPos, Dir, Up, Right);
  return F;
}

TVexarisFrustum TVexarisFrustum::Create(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                        const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                        const TPoint3D& ARight) {
  TVexarisFrustum F;
  F.Calculate(AFOV, AAspectRatio, ANearDist, AFarDist, ACameraPos, ACameraDir, AUp, ARight);
  return F;
}

TVexarisFrustum TVexarisFrustum::Create(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos,
                                        const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight) {
  TVexarisFrustum F;
  F.Calculate(AProjMatrix, ACameraPos, ACameraDir, AUp, ARight);
  return F;
}

void TVexarisFrustum::NormalizePlane(TVexarisFrustumType& AFrustum, int ASide) {
  TVector3D& P = AFrustum[std::size_t(ASide)];
  const double L = std::sqrt(double(P.X) * P.X + double(P.Y) * P.Y + double(P.Z) * P.Z);
  if (L == 0.0) return;  // no direction to scale to
  // W is divided as well, so the plane stays where it was: (0, 0, 2, -4) becomes (0, 0, 1, -2).
  P = TVector3D::Create(float(P.X / L), float(P.Y / L), float(P.Z / L), float(P.W / L));
}

void TVexarisFrustum::Calculate(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                const TPoint3D& ARight) {
  FFOV = AFOV;
  FRatio = AAspectRatio;
  FNearD = ANearDist;
  FFarD = AFarDist;
  FPos = ACameraPos;
  FDir = ACameraDir;
  FUp = AUp;
  FRight = ARight;
  // AFOV is the full vertical angle in degrees. At 90 the tangent of the half angle is 1, so a
  // near distance of 1 with ratio 2 gives a near face 2 high and 4 wide.
  const double Tang = std::tan(double(AFOV) * 0.5 * Pi / 180.0);
  FNearH = float(FNearD * 2.0 * Tang);
  FNearW = float(double(FNearH) * FRatio);
  FFarH = float(FFarD * 2.0 * Tang);
  FFarW = float(double(FFarH) * FRatio);
  const TPoint3D NC = FPos + FDir * FNearD, FC = FPos + FDir * FFarD;
  const TPoint3D NUp = FUp * (FNearH / 2.0), NRight = FRight * (FNearW / 2.0);
  const TPoint3D FUpH = FUp * (FFarH / 2.0), FRightH = FRight * (FFarW / 2.0);
  FCorners[FTL] = FC + FUpH - FRightH;
  FCorners[FTR] = FC + FUpH + FRightH;
  FCorners[FBL] = FC - FUpH - FRightH;
  FCorners[FBR] = FC - FUpH + FRightH;
  FCorners[NTL] = NC + NUp - NRight;
  FCorners[NTR] = NC + NUp + NRight;
  FCorners[NBL] = NC - NUp - NRight;
  FCorners[NBR] = NC - NUp + NRight;
  PlanesFromCorners();
}

// Each triple is wound so that its normal points into the volume, provided Right x Up is the
// opposite of Dir. A mirrored set of axes would turn all six planes outward and make the tests
// reject what is inside.
void TVexarisFrustum::PlanesFromCorners() {
  const TFrustumCorners& C = FCorners;
  FPlanes[0] = PlaneFrom(C[NTR], C[NTL], C[FTL]);  // top
  FPlanes[1] = PlaneFrom(C[NBL], C[NBR], C[FBR]);  // bottom
  FPlanes[2] = PlaneFrom(C[NTL], C[NBL], C[FBL]);  // left
  FPlanes[3] = PlaneFrom(C[NBR], C[NTR], C[FBR]);  // right
  FPlanes[4] = PlaneFrom(C[NTL], C[NTR], C[NBR]);  // near
  FPlanes[5] = PlaneFrom(C[FTR], C[FTL], C[FBL]);  // far
}

void TVexarisFrustum::CalculateOrthographic(const TMatrix3D& M, const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                                            const TPoint3D& AUp, const TPoint3D& ARight) {
  // The box the projection maps onto -1 .. 1 on each axis (row vectors: clip = view * M), in
  // view coordinates, then placed along the camera's axes.
  auto ViewX = [&](double ANdc) { return (ANdc - M.m41) / M.m11; };
  // Inverts clip = view * scale + offset. On the x axis, m11 = 0.5 and m41 = -0.5 give -1 at the
  // left and 3 at the right: a box 4 wide that is not centred on the view axis.
  auto ViewY = [&](double ANdc) { return (ANdc - M.m42) / M.m22; };
  // Negated because view z decreases ahead of the camera while distances along FDir grow.
  auto Distance = [&](double ANdc) { return -(ANdc - M.m43) / M.m33; };
  // Parallel sides have no opening angle; near and far faces share one size below.
  FFOV = 0;
  FRatio = float((ViewX(1) - ViewX(-1)) / (ViewY(1) - ViewY(-1)));
  FNearD = float(Distance(-1));
  FFarD = float(Distance(1));
  FPos = ACameraPos;
  FDir = ACameraDir;
  FUp = AUp;
  FRight = ARight;
  FNearH = FFarH = float(ViewY(1) - ViewY(-1));
  FNearW = FFarW = float(ViewX(1) - ViewX(-1));
  auto Corner = [&](double ADistance, double AX, double AY) {
    return FPos + FDir * ADistance + FUp * ViewY(AY) + FRight * ViewX(AX);
  };
  FCorners[FTL] = Corner(FFarD, -1, 1);
  FCorners[FTR] = Corner(FFarD, 1, 1);
  FCorners[FBL] = Corner(FFarD, -1, -1);
  FCorners[FBR] = Corner(FFarD, 1, -1);
  FCorners[NTL] = Corner(FNearD, -1, 1);
  FCorners[NTR] = Corner(FNearD, 1, 1);
  FCorners[NBL] = Corner(FNearD, -1, -1);
  FCorners[NBR] = Corner(FNearD, 1, -1);
  PlanesFromCorners();
}

void TVexarisFrustum::Calculate(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix) {
  if (IsOrthographic(AProjMatrix)) {
    // With no separate camera position passed in, the eye is taken from the view matrix.
    CalculateOrthographic(AProjMatrix, AViewMatrix.EyePosition(), ViewAxis(AViewMatrix, 2) * -1.0,
                          ViewAxis(AViewMatrix, 1), ViewAxis(AViewMatrix, 0));
    return;
  }
  TPoint3D Position, Dir, Up, Right;
  DecomposeViewMatrix(AViewMatrix, Position, Dir, Up, Right);
  Calculate(AProjMatrix, Position, Dir, Up, Right);
}

void TVexarisFrustum::Calculate(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                                const TPoint3D& AUp, const TPoint3D& ARight) {
  const TMatrix3D& M = AProjMatrix;
  if (IsOrthographic(M)) {
    CalculateOrthographic(M, ACameraPos, ACameraDir, AUp, ARight);
    return;
  }
  // Undoes the perspective terms: m22 = 1 gives 90 degrees, and m11 = 0.5 then gives aspect 2.
  // With m33 = -2 and m43 = -3, near is -6 / -6 = 1 and far is -3 * 1 / -1 = 3. Only a symmetric
  // projection survives this, since off-centre terms are not read.
  const float FOV = float(std::atan(1.0 / M.m22) * 360.0 / Pi);
  const float Aspect = float(double(M.m22) / M.m11);
  const float Near = float((double(M.m43) * 2.0) / (double(M.m33) * 2.0 - 2.0));
  const float Far = float((double(M.m33) - 1.0) * Near / (double(M.m33) + 1.0));
  Calculate(FOV, Aspect, Near, Far, ACameraPos, ACameraDir, AUp, ARight);
}

bool TVexarisFrustum::IsPointInFrustum(const TPoint3D& APoint) const {
  TVector3D Plane;
  return IsPointInFrustum(APoint, Plane);
}

// On failure APlane receives the first plane, in FPlanes order, that the point is not strictly
// inside; on success it is reset.
bool TVexarisFrustum::IsPointInFrustum(const TPoint3D& APoint, TVector3D& APlane) const {
  for (const TVector3D& P : FPlanes) {
    // Written as a negated comparison so that a NaN distance also counts as outside, as does a
    // point exactly on the plane.
    if (!(Side(P, APoint) > 0)) {
      APlane = P;
      return false;
    }
  }
  APlane = TVector3D();
  return true;
}

bool TVexarisFrustum::IsAABBInFrustum(const TBoundingBox& ABox) const {
  // A box straddling one plane may still lie wholly behind another: every plane is tested.
  // Some corner is inside a plane exactly when the corner farthest along its normal is.
  for (const TVector3D& P : FPlanes) {
    // Relies on an ordered box: Left <= Right, Top <= Bottom, Near <= Far. For a normal of (0, 0,
    // -1) the z picked is Near, the smaller one.
    const TPoint3D Farthest = TPoint3D::Create(P.X >= 0 ? ABox.Right : ABox.Left, P.Y >= 0 ? ABox.Bottom : ABox.Top,
                                               P.Z >= 0 ? ABox.Far : ABox.Near);
    if (!(Side(P, Farthest) > 0)) return false;
  }
  return true;
}

bool TVexarisFrustum::IsSphereInFrustum(const TPoint3D& ACenter, float ARadius) const {
  for (const TVector3D& P : FPlanes) {
    if (-double(ARadius) >= Side(P, ACenter)) return false;
  }
  return true;
}

// ASize is half the edge length, so 1 spans 2 units. The result is conservative: a cube beyond a
// corner of the frustum can pass when no single plane has it wholly behind.
bool TVexarisFrustum::IsCubeInFrustum(const TPoint3D& ACenter, float ASize) const {
  for (const TVector3D& P : FPlanes) {
    bool Inside = false;
    for (int K = 0; K < 8 && !Inside; ++K) {
      // The three bits of K choose the signs: K = 5 takes +x, -y, +z.
      const TPoint3D C = ACenter + TPoint3D::Create((K & 1) ? ASize : -ASize, (K & 2) ? ASize : -ASize,
                                                    (K & 4) ? ASize : -ASize);
      Inside = Side(P, C) > 0;
    }
    if (!Inside) return false;
  }
  return true;
}

// Encloses the corners along the world axes, so a rotated frustum gets a box larger than itself.
TBoundingBox TVexarisFrustum::ToBoundingBox() const { return TBoundingBox::Create(FCorners); }

void TVexarisFrustum::ToGeometry(std::unique_ptr<TVertexBuffer>& AVertexBuffer,
                                 std::unique_ptr<TIndexBuffer>& AIndexBuffer) const {
  // Reorders the corners into two rings, near as 0 to 3 and far as 4 to 7, so that vertex I + 4
  // lies behind vertex I.
  static constexpr int Order[8] = {NTL, NTR, NBR, NBL, FTL, FTR, FBR, FBL};
  // Index pairs for a line list, four edges for each of the six faces; every one of the twelve
  // edges therefore appears twice.
  static constexpr int Pairs[48] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 1, 2, 2, 6, 6, 5, 5, 1,
                                    0, 3, 3, 7, 7, 4, 4, 0, 0, 1, 1, 5, 5, 4, 4, 0, 2, 3, 3, 7, 7, 6, 6, 2};
  if (!AVertexBuffer) AVertexBuffer = std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex}, 8);
  if (!AIndexBuffer) AIndexBuffer = std::make_unique<TIndexBuffer>(48, TIndexFormat::UInt16);
  // Buffers passed in are reused and only ever grown, so entries past the first 8 vertices or 48
  // indices keep their old contents.
  if (AVertexBuffer->Length() < 8) AVertexBuffer->SetLength(8);
  if (AIndexBuffer->Length() < 48) AIndexBuffer->SetLength(48);
  for (int I = 0; I < 8; ++I) AVertexBuffer->SetVertices(I, FCorners[std::size_t(Order[I])]);
  for (int I = 0; I < 48; ++I) AIndexBuffer->SetIndices(I, Pairs[I]);
}

}  // namespace Vexaris
