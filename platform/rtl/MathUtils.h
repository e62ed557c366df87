#pragma once
// Stands in for the run-time library's floating-point helpers: tolerant comparison, angle
// conversion and the like, with the same default tolerances as the original platform.
#include <cmath>
#include <numbers>

namespace Vexaris {

constexpr double Pi = std::numbers::pi;

// Default tolerances of SameValue / IsZero when the caller passes 0: relative to the smaller
// magnitude, but never below the resolution.
constexpr float SingleResolution = 1e-4f;
constexpr double DoubleResolution = 1e-12;

inline bool SameValue(float A, float B, float Epsilon = 0.0f) {
  if (Epsilon == 0.0f) {
    Epsilon = std::fmax(std::fmin(std::fabs(A), std::fabs(B)) * SingleResolution, SingleResolution);
  }
  return A > B ? (A - B) <= Epsilon : (B - A) <= Epsilon;
}

inline bool SameValue(double A, double B, double Epsilon = 0.0) {
  if (Epsilon == 0.0) {
    Epsilon = std::fmax(std::fmin(std::fabs(A), std::fabs(B)) * DoubleResolution, DoubleResolution);
  }
  return A > B ? (A - B) <= Epsilon : (B - A) <= Epsilon;
}

inline bool IsZero(float A, float Epsilon = 0.0f) {
  return std::fabs(A) <= (Epsilon == 0.0f ? SingleResolution : Epsilon);
}

inline bool IsZero(double A, double Epsilon = 0.0) {
  return std::fabs(A) <= (Epsilon == 0.0 ? DoubleResolution : Epsilon);
}

constexpr double DegToRad(double ADegrees) { return ADegrees * (Pi / 180.0); }
constexpr double RadToDeg(double ARadians) { return ARadians * (180.0 / Pi); }

inline void SinCos(double AAngle, float& ASin, float& ACos) {
  ASin = static_cast<float>(std::sin(AAngle));
  ACos = static_cast<float>(std::cos(AAngle));
}

}  // namespace Vexaris
