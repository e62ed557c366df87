/*
 * Builds GLSL fragment programs and supplies the sizes and uniforms for a set of image filters:
 * geometry transforms, crop, blur, glow, reflection and a page-fold transition. A filter's
 * constructor registers its programs in FShaders, indexed by pass, and FilterAttr names the values
 * a user sets. In the transform and swipe filters CalcSize has to run before LoadShaders, because
 * it leaves the inverse matrix or the fold geometry in a member that LoadShaders sends as
 * uniforms. Places are fractions of the image with y down, while texture coordinates have y up.
 * Loading the unit registers the filters once, replacing any of the same names.
 */
#include "passes/Vexaris.Filter.Custom.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "context/Vexaris.Context.Texturing.h"
#include "rtl/Format.h"
#include "ui/Bitmap.h"

namespace Vexaris {

// ---- 3x3 matrices ------------------------------------------------------------------------------

TFilterMatrix TFilterMatrix::Translate(float ATX, float ATY) {
  // Points are row vectors multiplied from the left, so the offset sits in the bottom row, not the
  // last column.
  TFilterMatrix R;
  R.M[2][0] = ATX;
  R.M[2][1] = ATY;
  return R;
}

TFilterMatrix TFilterMatrix::Scale(float ASX, float ASY) {
  TFilterMatrix R;
  R.M[0][0] = ASX;
  R.M[1][1] = ASY;
  return R;
}

TFilterMatrix TFilterMatrix::Rotation(float AAngle) {
  TFilterMatrix R;
  // The angle is in radians. With y down a positive angle turns clockwise: at a quarter turn (1,
  // 0) becomes (0, 1), which is below the origin.
  const float C = std::cos(AAngle), S = std::sin(AAngle);
  R.M[0][0] = C;
  R.M[0][1] = S;
  R.M[1][0] = -S;
  R.M[1][1] = C;
  return R;
}

TFilterMatrix TFilterMatrix::operator*(const TFilterMatrix& N) const {
  // With row vectors the left factor acts first: (A * B).Transform(p) applies A to p and then B.
  // Chains in this code therefore read left to right in the order of the steps.
  TFilterMatrix R;
  for (int I = 0; I < 3; ++I)
    for (int J = 0; J < 3; ++J) R.M[I][J] = M[I][0] * N.M[0][J] + M[I][1] * N.M[1][J] + M[I][2] * N.M[2][J];
  return R;
}

TPointF TFilterMatrix::Transform(float AX, float AY) const {
  const float X = AX * M[0][0] + AY * M[1][0] + M[2][0];
  const float Y = AX * M[0][1] + AY * M[1][1] + M[2][1];
  // The constant 1 stands in place of M[2][2], so a matrix given to Transform must have 1 there.
  // Products of matrices whose last column is (0, 0, 1) keep it, and the perspective filter sets
  // it explicitly.
  const float Z = AX * M[0][2] + AY * M[1][2] + 1.0f;
  // An affine matrix gives Z = 1 and needs no division. Z = 0 returns the undivided pair, so no
  // infinity arises here.
  if (Z == 0.0f || Z == 1.0f) return TPointF(X, Y);
  return TPointF(X / Z, Y / Z);
}

float TFilterMatrix::Determinant() const {
  return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
         M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
}

TFilterMatrix TFilterMatrix::Adjoint() const {
  // The transposed cofactors: the element at row I, column J comes from the minor without row J
  // and column I. Dividing this by the determinant gives the inverse.
  TFilterMatrix R;
  R.M[0][0] = M[1][1] * M[2][2] - M[1][2] * M[2][1];
  R.M[0][1] = -(M[0][1] * M[2][2] - M[0][2] * M[2][1]);
  R.M[0][2] = M[0][1] * M[1][2] - M[0][2] * M[1][1];
  R.M[1][0] = -(M[1][0] * M[2][2] - M[1][2] * M[2][0]);
  R.M[1][1] = M[0][0] * M[2][2] - M[0][2] * M[2][0];
  R.M[1][2] = -(M[0][0] * M[1][2] - M[0][2] * M[1][0]);
  R.M[2][0] = M[1][0] * M[2][1] - M[1][1] * M[2][0];
  R.M[2][1] = -(M[0][0] * M[2][1] - M[0][1] * M[2][0]);
  R.M[2][2] = M[0][0] * M[1][1] - M[0][1] * M[1][0];
  return R;
}

TFilterMatrix TFilterMatrix::Inverse() const {
  const float Det = Determinant();
  // The comparison is negated so that a NaN determinant fails it too. A singular matrix, such as
  // the one for a zero-sized output, yields the identity instead of infinities.
  if (!(std::fabs(Det) >= 1e-40f)) return Identity();
  TFilterMatrix R = Adjoint();
  const float F = 1.0f / Det;
  for (auto& Row : R.M)
    for (float& V : Row) V *= F;
  return R;
}

namespace {

// ---- program texts -----------------------------------------------------------------------------

using V = TContextShaderVariable;
using K = TContextShaderVariableKind;

const V InputVar("Input", K::Texture, 0, 0);

std::string Num(double AValue) { return FloatToStr(AValue); }

std::string GLSLFloat(double AValue) {
  // GLSL reads 7 as an int, and its older versions do not mix int and float in arithmetic, so a
  // whole number gets a fraction: 7 becomes 7.0, while 0.5 or a number with an exponent passes
  // unchanged.
  std::string S = Num(AValue);
  if (S.find_first_of(".eE") == std::string::npos) S += ".0";
  return S;
}

// Register puts this before every program body, so a body must not declare TEX0 or _Input again.
// Uniforms carry a leading underscore in the text but are registered without it: _Width is the
// variable Width.
const char* const Head = "varying vec4 TEX0;\r\nuniform sampler2D _Input;\r\n";

// Runs backwards, from an output pixel to its source place q. _Matrix1 and _Matrix2 are the first
// two columns of the inverse matrix, so each coordinate of q is the dot product of (p.x, p.y, 1)
// with one column. The third column stays (0, 0, 1) for an affine map and is not sent. A source
// place outside the input gives a transparent pixel.
const char* const AffineCode =
    "uniform vec3 _Matrix1;\r\n"
    "uniform vec3 _Matrix2;\r\n"
    "void main()\r\n"
    "{\r\n"
    "  vec2 p = vec2(TEX0.x, 1.0 - TEX0.y);\r\n"
    "  vec2 q = vec2(p.x * _Matrix1.x + p.y * _Matrix1.y + _Matrix1.z, p.x * _Matrix2.x + p.y * _Matrix2.y + _Matrix2.z);\r\n"
    "  if (q.x >= 0.0 && q.x <= 1.0 && q.y >= 0.0 && q.y <= 1.0)\r\n"
    "    gl_FragColor = texture2D(_Input, vec2(q.x, 1.0 - q.y));\r\n"
    "  else\r\n"
    "    gl_FragColor = vec4(0.0, 0.0, 0.0, 0.0);\r\n"
    "}\r\n";

// The matrices work on image units with y down, as the corner points are given; TEX0 and the
// texture have y up, so both ends turn over (as the affine filter does). A point whose Z reaches 0
// lies at infinity: it is transparent, not a division by zero.
const char* const ProjectiveCode =
    "uniform vec3 _Matrix1;\r\n"
    "uniform vec3 _Matrix2;\r\n"
    "uniform vec3 _Matrix3;\r\n"
    "void main()\r\n"
    "{\r\n"
    "  vec2 t = vec2(TEX0.x, 1.0 - TEX0.y);\r\n"
    "  float z = t.x * _Matrix3.x + t.y * _Matrix3.y + _Matrix3.z;\r\n"
    "  vec2 q = vec2(t.x * _Matrix1.x + t.y * _Matrix1.y + _Matrix1.z, t.x * _Matrix2.x + t.y * _Matrix2.y + _Matrix2.z);\r\n"
    "  if (z == 0.0) { gl_FragColor = vec4(0.0, 0.0, 0.0, 0.0); return; }\r\n"
    "  if (z != 1.0) q = q / z;\r\n"
    "  if (q.x >= 0.0 && q.x <= 1.0 && q.y >= 0.0 && q.y <= 1.0)\r\n"
    "    gl_FragColor = texture2D(_Input, vec2(q.x, 1.0 - q.y));\r\n"
    "  else\r\n"
    "    gl_FragColor = vec4(0.0, 0.0, 0.0, 0.0);\r\n"
    "}\r\n";

// The corners are fractions of the input with y down. With _LeftTop (0.25, 0) and _RightBottom
// (0.75, 0.5) the middle output pixel gets p = (0.5, 0.25) and reads the texture at y = 0.75.
// Where the rectangle reaches beyond the input the result is transparent.
const char* const CropCode =
    "uniform vec2 _LeftTop;\r\n"
    "uniform vec2 _RightBottom;\r\n"
    "void main()\r\n"
    "{\r\n"
    "  vec2 size = _RightBottom - _LeftTop;\r\n"
    "  vec2 p = vec2(TEX0.x, 1.0 - TEX0.y) * size + _LeftTop;\r\n"
    "  vec2 q = vec2(p.x, 1.0 - p.y);\r\n"
    "  if (q.x >= 0.0 && q.x <= 1.0 && q.y >= 0.0 && q.y <= 1.0)\r\n"
    "    gl_FragColor = texture2D(_Input, q);\r\n"
    "  else\r\n"
    "    gl_FragColor = vec4(0.0, 0.0, 0.0, 0.0);\r\n"
    "}\r\n";

// Offset counts taps from the centre, not pixels; the program divides it by _Width, the number of
// taps across the image, to get a texture distance.
struct TTap {
  int Offset;
  double Weight;
};

// The blur's weights from the centre out, one tap apart (a tap is BlurAmount pixels).
const double GaussWeights[] = {0.0636955872, 0.0625268966, 0.0606265292, 0.058062654, 0.0549249202,
                               0.051319249,  0.0473619401, 0.0431734808, 0.03887254};

// Indexed by distance from the centre, so the kernel is symmetric and element 0 is used once. The
// 15 taps from -7 to 7 sum to about 1.07, and the glow programs do not rescale them.
const double GlowWeights[] = {0.0988529697, 0.0968955457, 0.0912527889, 0.0825689360,
                              0.0717819855, 0.0599573553, 0.0481169038, 0.0345378630};

std::vector<TTap> GlowTaps() {
  std::vector<TTap> T;
  // This K is the tap number and hides the alias K for the variable kinds. The loop bounds must
  // match the length of GlowWeights, whose last index is 7.
  for (int K = -7; K <= 7; ++K) T.push_back({K, GlowWeights[std::abs(K)]});
  return T;
}

// The sum of the taps along one axis, each clamped to the image. AChannel is "" for the whole
// colour or ".a" for alpha only.
std::string Taps(const std::vector<TTap>& ATaps, bool AVertical, const char* AChannel, const char* AType) {
  // The emitted variable is named c, and the finishing text given to GlowCode relies on that name.
  // AType must fit AChannel: float goes with ".a", vec4 with the empty string.
  std::string S = std::string("  ") + AType + " c = " + AType + "(0.0);\r\n";
  for (const TTap& T : ATaps) {
    // For offset -7 the text becomes TEX0.x + -7.0 / _Width. The clamp in the line emitted below
    // holds such a place at the border, so edge pixels repeat instead of reading outside.
    const std::string D = GLSLFloat(T.Offset) + " / _Width";
    const std::string P = AVertical ? "vec2(TEX0.x, TEX0.y + " + D + ")" : "vec2(TEX0.x + " + D + ", TEX0.y)";
    S += "  c += texture2D(_Input, clamp(" + P + ", 0.0, 1.0))" + AChannel + " * " + GLSLFloat(T.Weight) + ";\r\n";
  }
  return S;
}

// The blur reads every pixel within the kernel's reach, centred on its own: the weight of a pixel
// u taps away runs linearly between the weights of the taps around it (down to nothing one tap
// past the last), so a BlurAmount above 1 leaves no pixel between taps unread, and the weights
// read are scaled to sum to 1. The output is the input's size, so the step of TEX0 from one
// output pixel to the next (its derivative) is one input pixel; _Width then gives the taps per
// pixel.
std::string BlurCode(bool AVertical) {
  // The weight table is written into the program as a chain of comparisons, which avoids indexing
  // an array with a computed value in GLSL.
  std::string S = "uniform float _Width;\r\nfloat BlurWeight(float u)\r\n{\r\n  u = abs(u);\r\n";
  const int N = int(std::size(GaussWeights));
  for (int K = 0; K < N; ++K) {
    // Beyond the last weight the curve falls to zero at u = 9, where it meets the final return 0.0
    // without a jump. For K = 0 the line says: if u < 1.0, mix 0.0636955872 and 0.0625268966 by u
    // - 0.0.
    const std::string Next = K + 1 < N ? GLSLFloat(GaussWeights[K + 1]) : "0.0";
    S += "  if (u < " + GLSLFloat(K + 1) + ") return mix(" + GLSLFloat(GaussWeights[K]) + ", " + Next + ", u - " +
         GLSLFloat(K) + ");\r\n";
  }
  const char* const Step = AVertical ? "abs(dFdy(TEX0.y))" : "abs(dFdx(TEX0.x))";
  // This text uses the emitted names i and px, so it is valid only inside the loop it is pasted
  // into.
  const char* const At = AVertical ? "vec2(TEX0.x, TEX0.y + float(i) * px)" : "vec2(TEX0.x + float(i) * px, TEX0.y)";
  // r is the last pixel still within reach; the one exactly 9 taps away has weight 0 and is left
  // out. On a 200 pixel axis BlurAmount 1 gives taps = 1 and r = 8, and BlurAmount 2 gives taps =
  // 0.5 and r = 17. At BlurAmount 0.01 taps is 100 and r is 0, so the pixel reads itself alone.
  // The centre weight is positive, so the division by s has a nonzero divisor.
  return S + "  return 0.0;\r\n}\r\nvoid main()\r\n{\r\n  float px = " + Step +
         ";\r\n"
         "  float taps = px * _Width;\r\n"
         "  int r = int(ceil(" + GLSLFloat(N) + " / taps)) - 1;\r\n"
         "  vec4 c = vec4(0.0);\r\n"
         "  float s = 0.0;\r\n"
         "  for (int i = -r; i <= r; ++i) {\r\n"
         "    float w = BlurWeight(float(i) * taps);\r\n"
         "    c += texture2D(_Input, clamp(" + At + ", 0.0, 1.0)) * w;\r\n"
         "    s += w;\r\n"
         "  }\r\n"
         "  gl_FragColor = c / s;\r\n}\r\n";
}

// AFinish turns the summed alpha c into the colour written.
std::string GlowCode(bool AVertical, const std::string& AUniforms, const std::string& AFinish) {
  // AUniforms lands outside main and AFinish inside it after the sum, so declarations belong in
  // the first and statements in the second.
  return "uniform float _Width;\r\n" + AUniforms + "void main()\r\n{\r\n" + Taps(GlowTaps(), AVertical, ".a", "float") +
         AFinish + "}\r\n";
}

// The top row of the output shows the bottom row of the input, as a mirror under the picture
// would. f grows from 0 at the top to 1 at _Length down the image; with _Length 0.5 and _Opacity
// 1, a pixel a quarter down gets f = 0.5 and half its colour. Alpha is scaled with the colour.
const char* const ReflectionCode =
    "uniform float _Opacity;\r\n"
    "uniform float _Length;\r\n"
    "void main()\r\n"
    "{\r\n"
    "  vec4 colour = texture2D(_Input, vec2(TEX0.x, 1.0 - TEX0.y));\r\n"
    "  float f = clamp((1.0 - TEX0.y) / _Length, 0.0, 1.0);\r\n"
    "  gl_FragColor = colour * ((1.0 - f) * _Opacity);\r\n"
    "}\r\n";

// The fold's points and lines are in image units with y down, as the mouse and corner points are
// given: the pixel's place is TEX0 turned over, and every picture is read through at(), which turns
// an image place back into a texture coordinate. Divisions that the fold's geometry can make zero
// are guarded: such pixels take no bend.
const char* const SwipeCode =
    "uniform sampler2D _Target;\r\n"
    "uniform sampler2D _Back;\r\n"
    "uniform vec2 _APoint;\r\n"
    "uniform vec2 _A1Point;\r\n"
    "uniform vec2 _BPoint;\r\n"
    "uniform vec2 _CPoint;\r\n"
    "uniform vec2 _LineAB;\r\n"
    "uniform vec2 _LineAB1;\r\n"
    "uniform float _K;\r\n"
    "uniform float _Len;\r\n"
    "float crossAt(vec2 X, vec2 U, vec2 V)\r\n"
    "{\r\n"
    "  return (U - X).x * (V - X).y - (V - X).x * (U - X).y;\r\n"
    "}\r\n"
    "bool inside(vec2 X, vec2 P, vec2 Q, vec2 R)\r\n"
    "{\r\n"
    "  float a = crossAt(X, P, Q);\r\n"
    "  float b = crossAt(X, Q, R);\r\n"
    "  float c = crossAt(X, R, P);\r\n"
    "  return a * b > 0.0 && b * c > 0.0;\r\n"
    "}\r\n"
    "vec2 mirror(vec2 X)\r\n"
    "{\r\n"
    "  vec2 a = vec2(_APoint.x * _K, _APoint.y);\r\n"
    "  vec2 a1 = vec2(_A1Point.x * _K, _A1Point.y);\r\n"
    "  vec2 x = vec2(X.x * _K, X.y);\r\n"
    "  vec2 n = normalize(a - a1);\r\n"
    "  vec2 m = x - 2.0 * n * dot(n, x);\r\n"
    "  m = m - ((a1 - 2.0 * n * dot(n, a1)) - a);\r\n"
    "  m.y = 1.0 - m.y;\r\n"
    "  m.x = m.x / _K;\r\n"
    "  return m;\r\n"
    "}\r\n"
    "vec4 at(sampler2D S, vec2 P)\r\n"
    "{\r\n"
    "  return texture2D(S, vec2(P.x, 1.0 - P.y));\r\n"
    "}\r\n"
    "vec4 page(vec2 X, vec2 t)\r\n"
    "{\r\n"
    "  if (inside(X, _APoint, _BPoint, _CPoint)) return at(_Back, mirror(X));\r\n"
    "  if (inside(X, _A1Point, _BPoint, _CPoint)) return at(_Target, t);\r\n"
    "  return at(_Input, X);\r\n"
    "}\r\n"
    "void main()\r\n"
    "{\r\n"
    "  vec2 t = vec2(TEX0.x, 1.0 - TEX0.y);\r\n"
    "  vec4 result;\r\n"
    "  float l0 = _LineAB.x * t.x + _LineAB.y;\r\n"
    "  float l1 = _LineAB1.x * t.x + _LineAB1.y;\r\n"
    "  if ((l0 <= t.y && l1 >= t.y) || (l0 >= t.y && l1 <= t.y))\r\n"
    "  {\r\n"
    "    float bend = 0.0;\r\n"
    "    float cx = (_CPoint - _A1Point).x;\r\n"
    "    if (_LineAB1.x != 0.0 && cx != 0.0 && _Len > 0.0)\r\n"
    "    {\r\n"
    "      vec2 cc = vec2((t.y - _LineAB1.y) / _LineAB1.x, t.y);\r\n"
    "      float kx = length(_APoint - _A1Point) / cx;\r\n"
    "      float l = kx * (cc - t).x;\r\n"
    "      bend = ((((((l / _Len) * l) / _Len) * l) / _Len) * l) / _Len * _Len * 0.1;\r\n"
    "    }\r\n"
    "    vec2 q = t + bend * normalize(_A1Point - _APoint);\r\n"
    "    if (q.x < 0.0 || q.x > 1.0 || q.y < 0.0 || q.y > 1.0)\r\n"
    "      result = at(_Target, t);\r\n"
    "    else\r\n"
    "      result = page(q, t);\r\n"
    "  }\r\n"
    "  else\r\n"
    "    result = page(t, t);\r\n"
    "  if (abs((t.x * _LineAB1.x + _LineAB1.y) - t.y) < 0.001) result = page(t, t);\r\n"
    "  gl_FragColor = result;\r\n"
    "}\r\n";

TContextShader* Register(const std::string& AName, const std::string& ABody, TContextShaderVariables AVariables) {
  // Head is a plain C string, so the body has to be a std::string for the + to join them.
  std::vector<TContextShaderSource> Sources{
      TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(Head + ABody), std::move(AVariables))};
  return TFilter::RegisterShader(AName, std::move(Sources));
}

// Round to nearest, halves to even, kept within what a bitmap can hold.
int RoundSize(double AValue) {
  // NaN, infinity and negative extents, as from an inverted crop rectangle, all become 0, an empty
  // size.
  if (!std::isfinite(AValue) || AValue <= 0) return 0;
  // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4. The limit is applied while the
  // value is still a double, so the cast cannot overflow.
  return static_cast<int>(std::min<double>(std::nearbyint(AValue), TBitmap::MaxSize));
}

TVector3D Vec(float AX, float AY = 0, float AZ = 0) { return TVector3D::Create(AX, AY, AZ, 0); }

// Has to stay above GUnitInitialized at the end of the file: objects in one unit are initialised
// in order of definition, and the registration started there calls FilterAttr, which reads this
// point.
const TPointF MaxPoint(65535, 65535);

}  // namespace

// ---- geometry filters --------------------------------------------------------------------------

void TVexarisTransformFilter::CalcSize(int& AWidth, int& AHeight) {
  // The derived filter first fills FMatrix, which maps the input's unit square to its place in the
  // same units. The box around the four mapped corners gives the output size, and the matrix is
  // then adjusted to fill that output exactly.
  const int W = InputWidth(), H = InputHeight();
  ComputeTransformMatrix(W, H);
  float MaxX = -100, MaxY = -100, MinX = 100, MinY = 100;
  bool Any = false;
  for (const auto& [X, Y] : {std::pair{1.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, 0.0f}, {1.0f, 0.0f}}) {
    const TPointF P = FMatrix.Transform(X, Y);
    // A zero-sized input makes the derived matrices divide by zero. Such corners are skipped, and
    // if none is left the size becomes 0.
    if (!std::isfinite(P.X) || !std::isfinite(P.Y)) continue;
    Any = true;
    MaxX = std::max(MaxX, P.X);
    MaxY = std::max(MaxY, P.Y);
    MinX = std::min(MinX, P.X);
    MinY = std::min(MinY, P.Y);
  }
  // The extent is a fraction of the input size: corners from -0.25 to 1.25 on a 200 pixel wide
  // input give 1.5 * 200 = 300 pixels. The subtraction is done in double before rounding.
  AWidth = Any ? RoundSize((double(MaxX) - MinX) * W) : 0;
  AHeight = Any ? RoundSize((double(MaxY) - MinY) * H) : 0;
  // Moves the box to the origin and rescales it from input units to output units. In the example
  // above the scale is 200 / 300, so -0.25 goes to 0 and 1.25 goes to 1. A zero size gets scale 0,
  // which avoids a division and makes the matrix singular, so Inverse then returns the identity.
  TFilterMatrix Fit;
  Fit.M[0][0] = AWidth != 0 ? float(W) / float(AWidth) : 0.0f;
  Fit.M[1][1] = AHeight != 0 ? float(H) / float(AHeight) : 0.0f;
  Fit.M[2][0] = -MinX * Fit.M[0][0];
  Fit.M[2][1] = -MinY * Fit.M[1][1];
  // Fit stands on the right so that it acts after the transform. The programs walk from output to
  // input, so it is the inverse of this whole product that is kept.
  FMatrix = FMatrix * Fit;
  FInvMatrix = FMatrix.Inverse();
}

void TVexarisTransformFilter::LoadMatrixColumns(int ACount) {
  static const char* const Names[3] = {"Matrix1", "Matrix2", "Matrix3"};
  const auto& I = FInvMatrix.M;
  // Sends columns, because the program computes each source coordinate as (x, y, 1) times one
  // column. Matrix3 must be requested only where the program declares it, hence the count.
  for (int C = 0; C < ACount && C < 3; ++C) FilterContext().SetShaderVariable(Names[C], {Vec(I[0][C], I[1][C], I[2][C])});
}

TVexarisAffineFilter::TVexarisAffineFilter() {
  FShaders[0] = Register("affine.fps", AffineCode,
                         {InputVar, V("Matrix1", K::Float3, 0, 1), V("Matrix2", K::Float3, 0, 1)});
  FAntiAlise = true;
}

TFilterRec TVexarisAffineFilter::FilterAttr() {
  // The strings given to the values are the keys that the GetFilterValues calls use, so renaming
  // one means changing both places. The lower bound of Scale stays above 0, where the matrix would
  // have no inverse.
  return {"AffineTransform",
          "Applies an affine transform to an image.",
          {TFilterValueRec::Point("Center", "The center point of the rotation.", TPointF(150, 150), TPointF(0, 0), MaxPoint),
           TFilterValueRec::Float("Rotation", "Rotation angle in degrees.", 0, -180, 180),
           TFilterValueRec::Float("Scale", "Scale value as floating.", 1, 0.05f, 4)}};
}

void TVexarisAffineFilter::ComputeTransformMatrix(int AWidth, int AHeight) {
  const float W = float(AWidth), H = float(AHeight);
  const TPointF C = GetFilterValuesAsPoint("Center");
  // Degrees to radians.
  const float A = GetFilterValuesAsFloat("Rotation") * 0.01745329238474369f;
  const float S = GetFilterValuesAsFloat("Scale");
  // The rotation happens in pixels, between Scale(W, H) and its reverse; in unit coordinates it
  // would shear an image that is not square. A 200 x 100 input turned by 90 degrees at scale 1
  // thus yields 100 x 200. The final scaling is about the origin, not Center, but CalcSize moves
  // the result's box to the origin anyway.
  FMatrix = TFilterMatrix::Translate(-C.X / W, -C.Y / H) * TFilterMatrix::Scale(W, H) * TFilterMatrix::Rotation(A) *
            TFilterMatrix::Scale(1 / W, 1 / H) * TFilterMatrix::Translate(C.X / W, C.Y / H) * TFilterMatrix::Scale(S, S);
}

void TVexarisAffineFilter::LoadShaders() {
  TFilter::LoadShaders();
  // Two columns are enough: products of translations, scales and rotations keep (0, 0, 1) as the
  // third, and so does their inverse.
  LoadMatrixColumns(2);
}

TVexarisPerspectiveFilter::TVexarisPerspectiveFilter() {
  FShaders[0] = Register("projective.fps", ProjectiveCode,
                         {InputVar, V("Matrix1", K::Float3, 0, 1), V("Matrix2", K::Float3, 0, 1),
                          V("Matrix3", K::Float3, 0, 1)});
  FAntiAlise = true;
}

TFilterRec TVexarisPerspectiveFilter::FilterAttr() {
  const TPointF Min(0, 0);
  return {"PerspectiveTransform",
          "Applies an perspective transform to an image.",
          {TFilterValueRec::Point("TopLeft", "Top left point of result transformation.", TPointF(0, 0), Min, MaxPoint),
           TFilterValueRec::Point("TopRight", "Top right point of result transformation.", TPointF(300, 0), Min, MaxPoint),
           TFilterValueRec::Point("BottomRight", "Bottom right point of result transformation.", TPointF(350, 300), Min,
                                  MaxPoint),
           TFilterValueRec::Point("BottomLeft", "Bottom left point of result transformation.", TPointF(0, 300), Min,
                                  MaxPoint)}};
}

// Solves for the projective matrix that takes the unit square to the four given corners: (0, 0) to
// TopLeft, (1, 0) to TopRight, (1, 1) to BottomRight and (0, 1) to BottomLeft. The corners are
// pixel positions and are first divided by the input size.
void TVexarisPerspectiveFilter::ComputeTransformMatrix(int AWidth, int AHeight) {
  const float W = float(AWidth), H = float(AHeight);
  auto Unit = [&](const char* AName) {
    const TPointF P = GetFilterValuesAsPoint(AName);
    return TPointF(P.X / W, P.Y / H);
  };
  const TPointF P0 = Unit("TopLeft"), P1 = Unit("TopRight"), P2 = Unit("BottomRight"), P3 = Unit("BottomLeft");
  const float Dx1 = P1.X - P2.X, Dx2 = P3.X - P2.X, Dy1 = P1.Y - P2.Y, Dy2 = P3.Y - P2.Y;
  // The sum is zero when the corners form a parallelogram. G and Hh are then zero as well and the
  // map is affine.
  const float Sx = P0.X - P1.X + P2.X - P3.X, Sy = P0.Y - P1.Y + P2.Y - P3.Y;
  const float Det = Dx1 * Dy2 - Dx2 * Dy1;
  TFilterMatrix& M = FMatrix;
  // TopRight, BottomRight and BottomLeft lie on one line, so no such map exists. The zero matrix
  // sends every corner to (0, 0), which CalcSize turns into an empty output.
  if (Det == 0) {
    for (auto& Row : M.M) Row = {0, 0, 0};
    return;
  }
  // With a 300 x 300 input and the default corners, BottomRight is (1.1667, 1), Sx is 0.1667 and
  // Det is -1.1667, so G = 0 and Hh = -0.1429. The corner (1, 1) then has X = 1 and Z = 0.8571,
  // and X / Z gives back 1.1667.
  const float G = (Sx * Dy2 - Sy * Dx2) / Det, Hh = (Dx1 * Sy - Dy1 * Sx) / Det;
  M.M[0][0] = P1.X - P0.X + G * P1.X;
  M.M[1][0] = P3.X - P0.X + Hh * P3.X;
  M.M[2][0] = P0.X;
  M.M[0][1] = P1.Y - P0.Y + G * P1.Y;
  M.M[1][1] = P3.Y - P0.Y + Hh * P3.Y;
  M.M[2][1] = P0.Y;
  M.M[0][2] = G;
  M.M[1][2] = Hh;
  // Transform assumes this 1, and FMatrix may still hold values from an earlier run, so all nine
  // elements are written.
  M.M[2][2] = 1;
}

void TVexarisPerspectiveFilter::LoadShaders() {
  TFilter::LoadShaders();
  // The third column carries the perspective divisor, which the projective program divides by.
  LoadMatrixColumns(3);
}

TVexarisCropFilter::TVexarisCropFilter() {
  FShaders[0] = Register("crop.fps", CropCode,
                         {InputVar, V("LeftTop", K::Float2, 0, 1), V("RightBottom", K::Float2, 0, 1)});
}

TFilterRec TVexarisCropFilter::FilterAttr() {
  return {"Crop",
          "The size and shape of the cropped image depend on the rectangle you specify.",
          {TFilterValueRec::Point("LeftTop", "Left-top corner of cropping rect", TPointF(0, 0), TPointF(0, 0), MaxPoint),
           TFilterValueRec::Point("RightBottom", "Right-bottom corner of cropping rect", TPointF(150, 150),
                                  TPointF(0, 0), MaxPoint)}};
}

void TVexarisCropFilter::CalcSize(int& AWidth, int& AHeight) {
  const TPointF LT = GetFilterValuesAsPoint("LeftTop"), RB = GetFilterValuesAsPoint("RightBottom");
  // The output has the rectangle's own size in pixels, even where it extends past the input. A
  // right edge at or left of the left edge gives 0.
  AWidth = RoundSize(double(RB.X) - LT.X);
  AHeight = RoundSize(double(RB.Y) - LT.Y);
}

// ---- blur, glow, reflection -------------------------------------------------------------------

TVexarisGaussianBlurFilter::TVexarisGaussianBlurFilter() {
  // The blur is split into a horizontal pass and a vertical pass over its result, so the number of
  // reads per pixel grows with the reach and not with its square. The index in FShaders is the
  // pass number that LoadShaders tests through FPass.
  FShaders[0] = Register("gaussianblurh.fps", BlurCode(false), {InputVar, V("Width", K::Float, 0, 1)});
  FShaders[1] = Register("gaussianblurv.fps", BlurCode(true), {InputVar, V("Width", K::Float, 0, 1)});
  FPassCount = 2;
}

TFilterRec TVexarisGaussianBlurFilter::FilterAttr() {
  return {"GaussianBlur",
          "An effect that GaussianBlurs.",
          {TFilterValueRec::Float("BlurAmount", "The GaussianBlur factor.", 1, 0.01f, 10)}};
}

void TVexarisGaussianBlurFilter::LoadShaders() {
  TFilter::LoadShaders();
  // The size has to be taken along the axis that the pass blurs. A 400 pixel wide input with
  // BlurAmount 2 gives Width = 200, which puts the taps 2 pixels apart.
  const float Size = float(FPass == 0 ? InputWidth() : InputHeight());
  FilterContext().SetShaderVariable("Width", {Vec(Size / GetFilterValuesAsFloat("BlurAmount"))});
}

namespace {
const char* const FillColorUniform = "uniform vec4 _FillColor;\r\n";
}

TVexarisGlowFilter::TVexarisGlowFilter() {
  // The first pass stores just the summed alpha, since the glow depends on the shape and not on
  // its colours. The second sums that alpha vertically and tints it with the fill colour.
  FShaders[0] = Register("glowh.fps", GlowCode(false, "", "  gl_FragColor = vec4(0.0, 0.0, 0.0, c);\r\n"),
                         {InputVar, V("Width", K::Float, 0, 1)});
  FShaders[1] = Register("glowv.fps", GlowCode(true, FillColorUniform, "  gl_FragColor = _FillColor * c;\r\n"),
                         {InputVar, V("Width", K::Float, 0, 1), V("FillColor", K::Vector, 0, 1)});
  FPassCount = 2;
}

TFilterRec TVexarisGlowFilter::FilterAttr() {
  return {"GlowFilter",
          "An effect that add glow.",
          {TFilterValueRec::Float("BlurAmount", "The blur factor.", 0.7f, 0.01f, 10),
           TFilterValueRec::Color("Color", "The glow color.", 0xFFFFD700)}};
}

void TVexarisGlowFilter::LoadShaders() {
  TFilter::LoadShaders();
  const float Size = float(FPass == 0 ? InputWidth() : InputHeight());
  // The extra 1.5 widens the spacing: on a 300 pixel axis BlurAmount 1 gives Width = 200, so taps
  // are 1.5 pixels apart and the seventh lies 10.5 pixels out.
  FilterContext().SetShaderVariable("Width", {Vec(Size / GetFilterValuesAsFloat("BlurAmount") / 1.5f)});
  // FillColor is declared for the second program alone, so it is set in that pass.
  if (FPass == 1) {
    const TAlphaColorF C = TAlphaColorF::Create(GetFilterValuesAsColor("Color"));
    FilterContext().SetShaderVariable("FillColor", {TVector3D::Create(C.R, C.G, C.B, C.A)});
  }
}

TVexarisInnerGlowFilter::TVexarisInnerGlowFilter() {
  // The first pass writes 1 - c, large where the surroundings are transparent, so the blur spreads
  // inwards from the edges. The second multiplies by the original alpha to keep the glow inside
  // the shape. The uniforms come from the inherited LoadShaders, so Width and FillColor must keep
  // their names and passes.
  FShaders[0] = Register("innerglowh.fps", GlowCode(false, "", "  gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0 - c);\r\n"),
                         {InputVar, V("Width", K::Float, 0, 1)});
  // Only the GLSL source: no context of another architecture exists here.
  FShaders[1] = Register(
      "innerglowv.fps",
      GlowCode(true, std::string(FillColorUniform) + "uniform sampler2D _Original;\r\n",
               "  gl_FragColor = _FillColor * c * texture2D(_Original, TEX0.xy).a;\r\n"),
      {InputVar, V("Original", K::Texture, 1, 0), V("Width", K::Float, 0, 1), V("FillColor", K::Vector, 0, 1)});
}

TFilterRec TVexarisInnerGlowFilter::FilterAttr() {
  TFilterRec R = TVexarisGlowFilter::FilterAttr();
  // The values are those of the outer glow; just the name differs, because registration goes by
  // name and would otherwise replace the other filter.
  R.Name = "InnerGlowFilter";
  return R;
}

void TVexarisInnerGlowFilter::LoadTextures() {
  TFilter::LoadTextures();
  // By the second pass the Input texture holds the result of the first, so the untouched picture
  // has to be bound separately for its alpha.
  if (FPass == 1) FilterContext().SetShaderVariable("Original", OriginalInput());
}

TVexarisReflectionFilter::TVexarisReflectionFilter() {
  FShaders[0] = Register("Reflection.fps", ReflectionCode,
                         {InputVar, V("Opacity", K::Float, 0, 1), V("Length", K::Float, 0, 1)});
}

TFilterRec TVexarisReflectionFilter::FilterAttr() {
  return {"ReflectionFilter",
          "An reflection effect.",
          {TFilterValueRec::Float("Opacity", "The opacity of result image.", 1, 0, 1),
           TFilterValueRec::Float("Length", "The length of reflection.", 0.5f, 0, 1)}};
}

// ---- swipe -------------------------------------------------------------------------------------

TVexarisSwipeFilter::TVexarisSwipeFilter() {
  // The third argument of a texture variable differs for each of the three pictures: Input has 0,
  // Target 1 and Back 2. They must stay distinct for the program to read three separate textures.
  FShaders[0] = Register("SwipeFlatTransition.fps", SwipeCode,
                         {V("APoint", K::Float2, 0, 1), V("A1Point", K::Float2, 0, 1), V("BPoint", K::Float2, 0, 1),
                          V("CPoint", K::Float2, 0, 1), V("LineAB", K::Float2, 0, 1), V("LineAB1", K::Float2, 0, 1),
                          V("K", K::Float, 0, 1), V("Len", K::Float, 0, 1), InputVar, V("Target", K::Texture, 1, 0),
                          V("Back", K::Texture, 2, 0)});
}

TFilterRec TVexarisSwipeFilter::FilterAttr() {
  const TPointF Min(0, 0);
  return {"SwipeTransition",
          "A swipe transition effect.",
          {TFilterValueRec::Point("MousePoint", "The point of coursor", TPointF(5, 5), Min, MaxPoint),
           TFilterValueRec::Point("CornerPoint", "The point of corner", TPointF(0, 0), Min, MaxPoint),
           TFilterValueRec::Float("Deep", "The deep of fold", 50, 0, 100),
           TFilterValueRec::Bitmap("Target", "Target desription"),
           TFilterValueRec::Bitmap("Back", "Back page texture")}};
}

void TVexarisSwipeFilter::ComputeGeometry(int AWidth, int AHeight) {
  // Fresh values each run; the lines of a fold that cannot be computed lie above the image,
  // so that no pixel bends and the input shows unchanged.
  TSwipeGeometry& G = FGeometry;
  G = TSwipeGeometry{};
  // Both lines are y = 2, outside the 0 to 1 range of a pixel's place, so in the program l0 and l1
  // never enclose t.y and the bend is skipped.
  G.LineAB = G.LineAB1 = TPointF(0, 2);
  if (AWidth <= 0 || AHeight <= 0) return;
  const float W = float(AWidth), H = float(AHeight);
  // The program's mirror() multiplies x by this ratio so that its reflection happens in square
  // units and does not skew.
  G.K = W / H;
  G.Len = GetFilterValuesAsFloat("Deep") / W;
  TPointF A = GetFilterValuesAsPoint("MousePoint");
  TPointF A1 = GetFilterValuesAsPoint("CornerPoint");
  // A mouse exactly on an edge shared with the corner would make D.X or D.Y zero below, which
  // gives no fold. The 0.1 pixel shift keeps a steep or flat fold instead.
  if (A.X == W) A.X = W - 0.1f;
  if (A.X == 0) A.X = 0.1f;
  if (A.Y == H) A.Y = H - 0.1f;
  if (A.Y == 0) A.Y = 0.1f;
  // CornerPoint is snapped to a real corner of the image: on a 400 pixel wide input x = 250
  // becomes 400, and x = 200 or less becomes 0.
  A1 = TPointF(A1.X - W / 2 > 0 ? W : 0, A1.Y - H / 2 > 0 ? H : 0);
  const float Deep = GetFilterValuesAsFloat("Deep");
  TPointF M((A.X + A1.X) / 2, (A.Y + A1.Y) / 2);
  // The fold is the perpendicular bisector of A and A1 and runs through their midpoint M. When M
  // falls outside the image, the same fold line is described from another corner B: A1 becomes B
  // and A becomes B's mirror image in the fold.
  if (M.X < 0 || M.Y < 0 || M.X > W || M.Y > H) {
    TPointF B(0, 0);
    if (A1.X > M.X && M.X < 0) B.X = W;
    if (A1.Y > M.Y && M.Y < 0) B.Y = H;
    if (M.X > A1.X && M.X > W) B.X = -W;
    if (M.Y > A1.Y && M.Y > H) B.Y = -H;
    B = TPointF(B.X + A1.X, B.Y + A1.Y);
    const TPointF C(M.X - A1.X, M.Y - A1.Y);
    // A fold along an axis has no perpendicular slope to divide by: it needs no correction.
    if (C.X != 0 && C.Y != 0) {
      // E is the slope from the corner to M, Gc places a line of that slope through B, and F is
      // the slope of the fold.
      const float E = C.Y / C.X, Gc = B.Y - B.X * E, F = -C.X / C.Y;
      if (E - F != 0) {
        // P is where B's perpendicular meets the fold. At 400 x 300 with A1 (400, 300) and M (500,
        // 200), B is (0, 300), E = -1, F = 1 and P = (300, 0), so A becomes (600, -300).
        const float Hx = ((M.Y - M.X * F) - Gc) / (E - F);
        const TPointF P(Hx, E * Hx + Gc);
        A = TPointF(2 * P.X - B.X, 2 * P.Y - B.Y);
        A1 = B;
        M = TPointF((A.X + A1.X) / 2, (A.Y + A1.Y) / 2);
      }
    }
  }
  const TPointF D((A.X - A1.X) / 2, (A.Y - A1.Y) / 2);
  // A vertical fold has no finite slope. Returning here keeps the neutral lines set at the start.
  if (D.Y == 0) return;
  const float S = -D.X / D.Y;
  const float C0 = M.Y - M.X * S;
  // B is where the fold crosses the vertical edge through the corner, and C below is where it
  // crosses the horizontal one. Together with A or A1 they form the triangles that page() tests.
  const TPointF B(A1.X, S * A1.X + C0);
  // A horizontal fold does not meet the horizontal edge at a single point, and C would divide by
  // zero. FGeometry's points and lines are not yet written, so the neutral state stands.
  if (S == 0) return;
  const TPointF C((A1.Y - C0) / S, A1.Y);
  const float DLen = std::hypot(D.X, D.Y);
  // Shifts the fold by Deep pixels from M towards A; the strip between the two parallel lines is
  // where the program bends the page. DLen is nonzero because D.Y was checked above.
  const TPointF P(M.X + Deep * D.X / DLen, M.Y + Deep * D.Y / DLen);
  const float C1 = P.Y - P.X * S;
  G.APoint = TPointF(A.X / W, A.Y / H);
  G.A1Point = TPointF(A1.X / W, A1.Y / H);
  G.BPoint = TPointF(B.X / W, B.Y / H);
  G.CPoint = TPointF(C.X / W, C.Y / H);
  // The slope must be rescaled along with the axes: y = S * x + C0 in pixels becomes v = (S * W /
  // H) * u + C0 / H. At 400 x 200 with S = -1 and C0 = 300 this is v = -2u + 1.5, and u = 0.5
  // gives v = 0.5, the pixel (200, 100).
  G.LineAB = TPointF(S * W / H, C0 / H);
  G.LineAB1 = TPointF(S * W / H, C1 / H);
}

void TVexarisSwipeFilter::CalcSize(int& AWidth, int& AHeight) {
  TFilter::CalcSize(AWidth, AHeight);
  // The fold is computed from the final size, so this follows the base call that sets it.
  ComputeGeometry(AWidth, AHeight);
}

void TVexarisSwipeFilter::LoadShaders() {
  TFilterContext& C = FilterContext();
  auto Point = [&](const char* AName, TPointF P) { C.SetShaderVariable(AName, {Vec(P.X, P.Y)}); };
  TFilter::LoadShaders();
  Point("APoint", FGeometry.APoint);
  Point("A1Point", FGeometry.A1Point);
  Point("BPoint", FGeometry.BPoint);
  Point("CPoint", FGeometry.CPoint);
  Point("LineAB", FGeometry.LineAB);
  Point("LineAB1", FGeometry.LineAB1);
  C.SetShaderVariable("K", {Vec(FGeometry.K)});
  C.SetShaderVariable("Len", {Vec(FGeometry.Len)});
}

// ---- registration ------------------------------------------------------------------------------

void TFilterManagerHack::ReregisterFilters() {
  // Edge-clamped textures: the blur taps reach the border, which must not wrap to the far side.
  TFilterContext::SetTextureFactory([](int AWidth, int AHeight, bool ARenderTarget) -> std::unique_ptr<TTexture> {
    auto T = TVexarisTexture::Create();
    // A texture that is drawn into, such as a pass result, needs the render target style; the
    // others are marked as dynamic.
    T->SetStyle(ARenderTarget ? TTextureStyles{TTextureStyle::RenderTarget} : TTextureStyles{TTextureStyle::Dynamic});
    T->SetComponents(TPixelFormatEx::RGBA8);
    T->SetFormat(TPixelFormatEx::BGRA);
    T->SetPixelFormat(TPixelFormat::BGRA);
    T->SetDataType(dtUnsignedByte);
    T->SetWrapS(TVexarisTextureWrap::ClampToEdge);
    T->SetWrapT(TVexarisTextureWrap::ClampToEdge);
    T->SetSize(AWidth, AHeight);
    return T;
  });
  // The platform's own filters of other names stay registered.
  TFilterManager::FilterContext().SetContextCount(0);
  // FilterAttr().Name, not the class name given here, is the key under which a filter is replaced.
  const std::pair<const char*, TFilterClass> Classes[] = {
      {"Geometry", FilterClassOf<TVexarisAffineFilter>("TVexarisAffineFilter")},
      {"Geometry", FilterClassOf<TVexarisPerspectiveFilter>("TVexarisPerspectiveFilter")},
      {"Geometry", FilterClassOf<TVexarisCropFilter>("TVexarisCropFilter")},
      {"Blur", FilterClassOf<TVexarisGaussianBlurFilter>("TVexarisGaussianBlurFilter")},
      {"Style", FilterClassOf<TVexarisGlowFilter>("TVexarisGlowFilter")},
      {"Style", FilterClassOf<TVexarisInnerGlowFilter>("TVexarisInnerGlowFilter")},
      {"Style", FilterClassOf<TVexarisReflectionFilter>("TVexarisReflectionFilter")},
      {"Transition", FilterClassOf<TVexarisSwipeFilter>("TVexarisSwipeFilter")}};
  for (const auto& [Category, Class] : Classes) {
    // Removing the name first lets this class take the place of a filter already registered under
    // it.
    TFilterManager::UnregisterFilter(Class->FilterAttr().Name);
    TFilterManager::RegisterFilter(Category, Class);
  }
}

void EnsureCustomFilters() {
  // Later calls do nothing, and a thread that calls during the first run waits until registration
  // has finished. An exception would leave the flag unset, so the next call would try again.
  static std::once_flag Once;
  std::call_once(Once, [] { TFilterManagerHack::ReregisterFilters(); });
}

namespace {
// The unit's initialisation: an effect made before any viewport, or on a form without one, finds
// its filter.
[[maybe_unused]] const bool GUnitInitialized = (EnsureCustomFilters(), true);
}  // namespace

}  // namespace Vexaris
