// The text halves of custom streamed properties.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "context/Vexaris.Control.Fields.h"

namespace Vexaris {

namespace {

// The tokens after the first separator; the text before it is dropped.
std::vector<std::string> FieldTokens(const std::string& AText) {
  // Commas and both brackets all count as separators, so "(1,2)" yields "1", "2" and a last empty
  // token for what follows the closing bracket. Spaces stay inside the tokens.
  std::vector<std::string> LTokens;
  std::string LCurrent;
  bool LFirst = true;
  for (char C : AText) {
    if (C == ',' || C == '(' || C == ')') {
      // The first separator only ends the dropped prefix. Text without an opening bracket
      // therefore loses its first number: "1,2" yields just "2", and the reader then fails on the
      // missing second value.
      if (!LFirst) LTokens.push_back(LCurrent);
      LFirst = false;
      LCurrent.clear();
    } else {
      LCurrent += C;
    }
  }
  // The tail after the last separator counts too, so "(1,2" without its closing bracket still
  // gives both values. Text with no separator at all gives an empty list.
  if (!LFirst) LTokens.push_back(LCurrent);
  return LTokens;
}

// ACount floats, all or nothing: a token that is missing or no number raises EConvertError.
std::vector<double> ReadFloats(const std::string& AText, std::size_t ACount) {
  const std::vector<std::string> LTokens = FieldTokens(AText);
  std::vector<double> LResult;
  // Only the first ACount tokens are looked at; the empty tail and any surplus values are ignored.
  for (std::size_t I = 0; I < ACount; ++I) {
    const std::string LToken = I < LTokens.size() ? LTokens[I] : std::string();
    double V;
    // Every component is a Single: a number beyond its range would turn into infinity.
    if (!TryStrToFloat(LToken, V) || !std::isfinite(V) || std::fabs(V) > double(std::numeric_limits<float>::max()))
      throw EConvertError("'" + LToken + "' is not a valid floating point value");
    LResult.push_back(V);
  }
  return LResult;
}

// Writes the bracketed, comma-separated form that FieldTokens splits, for example "(1,2,3)". The
// opening bracket is needed because the reader drops everything before the first separator.
std::string WriteFloats(std::initializer_list<double> AValues) {
  std::string S = "(";
  bool LFirst = true;
  for (double V : AValues) {
    if (!LFirst) S += ",";
    S += FloatToStr(V);
    LFirst = false;
  }
  return S + ")";
}

}  // namespace

void ReadPointField(const std::string& AText, TPoint& AValue) {
  const std::vector<std::string> LTokens = FieldTokens(AText);
  std::int32_t V[2];
  for (std::size_t I = 0; I < 2; ++I) {
    const std::string LToken = I < LTokens.size() ? LTokens[I] : std::string();
    if (!TryStrToInt(LToken, V[I])) throw EConvertError("'" + LToken + "' is not a valid integer value");
  }
  // Assigned only after both tokens have parsed, so a failed read leaves the caller's value as it
  // was.
  AValue.X = V[0];
  AValue.Y = V[1];
}

std::string WritePointField(const TPoint& AValue) {
  return "(" + IntToStr(AValue.X) + "," + IntToStr(AValue.Y) + ")";
}

void ReadPointFField(const std::string& AText, TPointF& AValue) {
  const auto V = ReadFloats(AText, 2);
  AValue.X = float(V[0]);
  AValue.Y = float(V[1]);
}

std::string WritePointFField(const TPointF& AValue) { return WriteFloats({AValue.X, AValue.Y}); }

void ReadPoint3DField(const std::string& AText, TPoint3D& AValue) {
  const auto V = ReadFloats(AText, 3);
  AValue = TPoint3D::Create(float(V[0]), float(V[1]), float(V[2]));
}

std::string WritePoint3DField(const TPoint3D& AValue) { return WriteFloats({AValue.X, AValue.Y, AValue.Z}); }

// Components are parsed as floating point numbers and then rounded, so "(2.5,3.5,4)" gives 2, 4
// and 4 in the default rounding mode.
void ReadSize3DField(const std::string& AText, TSize3D& AValue) {
  const auto V = ReadFloats(AText, 3);
  int R[3];
  for (int I = 0; I < 3; ++I) {
    // Halves go to the even neighbour.
    const double N = std::nearbyint(V[std::size_t(I)]);
    // Must come before the cast, since converting a double outside the int range is undefined
    // behaviour. N is already whole, so both limits are exact.
    if (!(N >= -2147483648.0 && N <= 2147483647.0))
      throw EConvertError("'" + FloatToStr(V[std::size_t(I)]) + "' is not a valid integer value");
    R[I] = int(N);
  }
  AValue = TSize3D::Create(R[0], R[1], R[2]);
}

std::string WriteSize3DField(const TSize3D& AValue) {
  // The explicit casts are needed because a braced list of doubles accepts no implicit conversion
  // from an integer variable.
  return WriteFloats({double(AValue.Width), double(AValue.Height), double(AValue.Depth)});
}

void ReadVector3DField(const std::string& AText, TVector3D& AValue) {
  const auto V = ReadFloats(AText, 4);
  AValue = TVector3D::Create(float(V[0]), float(V[1]), float(V[2]), float(V[3]));
}

std::string WriteVector3DField(const TVector3D& AValue) {
  return WriteFloats({AValue.X, AValue.Y, AValue.Z, AValue.W});
}

void ReadQuaternionField(const std::string& AText, TQuaternion3D& AValue) {
  const auto V = ReadFloats(AText, 4);
  // The text holds the imaginary part first and the real part last, the same order
  // WriteQuaternionField uses; changing one side alone would scramble stored values.
  AValue = TQuaternion3D::Create(TPoint3D::Create(float(V[0]), float(V[1]), float(V[2])), float(V[3]));
}

std::string WriteQuaternionField(const TQuaternion3D& AValue) {
  return WriteFloats({AValue.ImagPart.X, AValue.ImagPart.Y, AValue.ImagPart.Z, AValue.RealPart});
}

void ReadAlphaColorFField(const std::string& AText, TAlphaColorF& AValue) {
  const auto V = ReadFloats(AText, 4);
  AValue = TAlphaColorF::Create(float(V[0]), float(V[1]), float(V[2]), float(V[3]));
}

std::string WriteAlphaColorFField(const TAlphaColorF& AValue) {
  return WriteFloats({AValue.R, AValue.G, AValue.B, AValue.A});
}

void ReadPlaneFField(const std::string& AText, TPlaneF& AValue) {
  const auto V = ReadFloats(AText, 4);
  // The first three values are the normal and the fourth is D, matching WritePlaneFField.
  AValue = TPlaneF::Create(V[0], V[1], V[2], V[3]);
}

std::string WritePlaneFField(const TPlaneF& AValue) { return WriteFloats({AValue.NX, AValue.NY, AValue.NZ, AValue.D}); }

}  // namespace Vexaris
