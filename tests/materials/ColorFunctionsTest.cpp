// The generated tone-mapping curves and fog, run in a compute program on the GL context and
// compared with the formulas computed in C++; black, exposure 0 and equal fog distances give
// numbers, never NaN.
#include <EGL/egl.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "gfx/opengl/GLDispatch.h"
#include "materials/MaterialsTestSupport.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

// Compares the GLSL that a fragment builder generates for tone mapping and fog with the same
// formulas written in double precision. Functions turns a list of defines into GLSL text,
// RunCompute wraps that text in a compute shader and evaluates one expression per input, and the
// tests set the results against Reference and FogReference. The GLSL and the C++ formulas are
// separate copies, so a change to a curve has to be made in both. RunCompute needs a current GL
// context; without a compute entry point it returns an empty vector, which the size assertions
// reject.
struct TVec3 {
  double R, G, B;
};

// ---- the formulas, as the curves are defined ----------------------------------------------------

double Gamma(double C) { return std::pow(std::max(C, 0.0), 1.0 / 2.2); }
TVec3 Map(TVec3 C, double (*F)(double)) { return {F(C.R), F(C.G), F(C.B)}; }
TVec3 Scale(TVec3 C, double S) { return {C.R * S, C.G * S, C.B * S}; }
double Luma(TVec3 C) { return C.R * 0.2126 + C.G * 0.7152 + C.B * 0.0722; }

// The ratio tends to 2.51 / 2.43, about 1.033, so bright input needs the clamp: 10 gives 251.3 /
// 249.04, about 1.009, and comes back as 1.
double Narkowicz(double C) {
  return std::clamp((C * (2.51 * C + 0.03)) / (C * (2.43 * C + 0.59) + 0.14), 0.0, 1.0);
}

// The colour goes through In, then Fit per channel, then Out, then a clamp to 0..1. Fit(0) is
// about -0.00038, so it is the clamp that makes black exactly 0.
TVec3 Hill(TVec3 C) {
  // Columns as written in the GLSL constructor.
  const double In[3][3] = {{0.59719, 0.07600, 0.02840}, {0.35458, 0.90834, 0.13383}, {0.04823, 0.01566, 0.83777}};
  const double Out[3][3] = {{1.60475, -0.10208, -0.00327}, {-0.53108, 1.10813, -0.07276}, {-0.07367, -0.00605, 1.07602}};
  // M is indexed as [column][row], as in GLSL; swapping the two would apply the transposed matrix.
  auto Mul = [](const double M[3][3], TVec3 V) {
    return TVec3{M[0][0] * V.R + M[1][0] * V.G + M[2][0] * V.B, M[0][1] * V.R + M[1][1] * V.G + M[2][1] * V.B,
                 M[0][2] * V.R + M[1][2] * V.G + M[2][2] * V.B};
  };
  auto Fit = [](double V) { return (V * (V + 0.0245786) - 0.000090537) / (V * (0.983729 * V + 0.4329510) + 0.238081); };
  TVec3 V = Map(Mul(Out, Map(Mul(In, C), +Fit)), [](double X) { return std::clamp(X, 0.0, 1.0); });
  return V;
}

// Subtracting E / F makes 0 map to 0, since D * E / (D * F) is 0.004 / 0.06, the same 0.0667. The
// result is not normalised; Reference divides it by the value at 11.2.
double Uncharted(double X) {
  const double A = 0.15, B = 0.50, C = 0.10, D = 0.20, E = 0.02, F = 0.30;
  return (X * (A * X + C * B) + D * E) / (X * (A * X + B) + D * F) - E / F;
}

// ACurve is also the index into VexarisToneMappingDefines, so the cases must keep that table's
// order. APBR adds gamma to curves 0 to 3; the later cases ignore it.
TVec3 Reference(int ACurve, bool APBR, TVec3 C, double E) {
  switch (ACurve) {
    case 0: return APBR ? Map(Scale(C, E), Gamma) : Scale(C, E);
    case 1: return APBR ? Map(Map(Scale(C, E), Narkowicz), Gamma) : Map(Scale(C, E), Narkowicz);
    case 2: return APBR ? Map(Hill(Scale(C, E)), Gamma) : Hill(Scale(C, E));
    case 3: return APBR ? Map(Hill(Scale(C, E / 0.6)), Gamma) : Hill(Scale(C, E / 0.6));
    case 4: {
      const double X = E * 1.5;
      // With exposure 0, X is 0 and a channel of 0 divides 0 by 0, so this reference is NaN; a
      // channel above 0 gives 0 / infinity, which is 0. The tone-mapping test allows for that NaN.
      return Map({C.R * X / (1 + C.R / X), C.G * X / (1 + C.G / X), C.B * X / (1 + C.B / X)}, Gamma);
    }
    case 5: {
      const TVec3 S = Scale(C, E);
      const double L = Luma(S);
      return Map(L == 0 ? TVec3{0, 0, 0} : Scale(S, (L / (1 + L)) / L), Gamma);
    }
    case 6: {
      const TVec3 S = Scale(C, E);
      const double L = Luma(S);
      // Scaling the whole colour by new luma over old keeps the ratios between its channels, and
      // the test for L == 0 avoids 0 / 0. Luma 2 comes out as 2 * 1.5 / 3 = 1, and brighter input
      // ends above 1.
      return Map(L == 0 ? TVec3{0, 0, 0} : Scale(S, (L * (1 + L / 4.0) / (1 + L)) / L), Gamma);
    }
    // Black does not stay black here: exp(-1 / 0.15) is about 0.0013, and gamma raises it to about
    // 0.048.
    case 7: return Map(Map(Scale(C, E), [](double X) { return std::exp(-1.0 / (2.72 * X + 0.15)); }), Gamma);
    case 8:
      return Map(Scale(C, E), [](double X) {
        X = std::max(0.0, X - 0.004);
        return (X * (6.2 * X + 0.5)) / (X * (6.2 * X + 1.7) + 0.06);
      });
    default:
      return Map(Map(Scale(C, 2.0 * E), [](double X) { return Uncharted(X) / Uncharted(11.2); }), Gamma);
  }
}

// AMode is a set of bits: 1 enables fog, 2 selects linear and 4 exponential. With neither of the
// last two the squared exponential is used, so 9 behaves like 1. The result is 1 without fog and 0
// in full fog.
double FogReference(int AMode, double AStart, double AEnd, double ADensity, double ADist) {
  if ((AMode & 1) != 1) return 1.0;
  double F;
  // Equal distances would divide by zero, so the fog becomes a step: with both at 100, distance
  // 100 still gives 1 and 150 gives 0.
  if (AMode & 2)
    F = AStart == AEnd ? (ADist <= AEnd ? 1.0 : 0.0) : (AEnd - ADist) / (AEnd - AStart);
  else if (AMode & 4)
    F = std::exp(-(ADist * ADensity));
  else
    F = std::exp(-(ADist * ADensity) * (ADist * ADensity));
  return std::clamp(F, 0.0, 1.0);
}

// ---- the compute harness ------------------------------------------------------------------------

// The function section of a fragment builder with the given defines, as the program has it.
std::string Functions(const std::vector<std::string>& ADefines) {
  TVexarisGLSLFragmentShader F(nullptr);
  for (const auto& D : ADefines) F.AddDefine(D);
  std::string LText;
  auto Take = [&](TVexarisNodeEntityClass AClass) {
    const auto* LNode = F.Globals()->Functions()->FindNode(AClass, "", false);
    if (LNode) LText += LNode->ToString();
  };
  Take(NodeClass<TVexarisGLSLGetTextureFuncsNode>());
  Take(NodeClass<TVexarisGLSLToneMappingFuncsNode>());
  Take(NodeClass<TVexarisGLSLFogFuncNode>());
  return LText;
}

// Runs AExpression (over `a` and `b`, writing a vec4) for each input pair; returns the results.
std::vector<std::array<float, 4>> RunCompute(const std::string& AFunctions, const std::string& AExpression,
                                      const std::vector<std::array<float, 8>>& AInputs) {
  auto LDispatch = reinterpret_cast<PFNGLDISPATCHCOMPUTEPROC>(eglGetProcAddress("glDispatchCompute"));
  if (!LDispatch) return {};
  // The version line has to come first in the source. Under std430 a TCase takes 32 bytes, the
  // size of one array of eight floats in AInputs.
  const std::string LSource = "#version 430\r\nlayout(local_size_x = 1) in;\r\n" + AFunctions +
                              "struct TCase{ vec4 a; vec4 b; };\r\n"
                              "layout(std430, binding = 0) buffer Cases{ TCase c[]; };\r\n"
                              "layout(std430, binding = 1) buffer Results{ vec4 r[]; };\r\n"
                              "void main(){\r\n  uint n = gl_GlobalInvocationID.x;\r\n  vec4 a = c[n].a;\r\n"
                              "  vec4 b = c[n].b;\r\n  r[n] = " +
                              AExpression + ";\r\n}\r\n";
  const GLuint LShader = gl.glCreateShader(GL_COMPUTE_SHADER);
  const char* LText = LSource.c_str();
  gl.glShaderSource(LShader, 1, &LText, nullptr);
  gl.glCompileShader(LShader);
  GLint LOk = 0;
  gl.glGetShaderiv(LShader, GL_COMPILE_STATUS, &LOk);
  EXPECT_TRUE(LOk) << LSource;
  const GLuint LProgram = gl.glCreateProgram();
  gl.glAttachShader(LProgram, LShader);
  gl.glLinkProgram(LProgram);
  gl.glDeleteShader(LShader);
  GLuint LBuffers[2] = {0, 0};
  gl.glGenBuffers(2, LBuffers);
  gl.glBindBuffer(GL_SHADER_STORAGE_BUFFER, LBuffers[0]);
  gl.glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(AInputs.size() * sizeof(AInputs[0])),
                  AInputs.data(), GL_STATIC_DRAW);
  // The results start at -1, which no reference formula yields for these inputs, so an invocation
  // that wrote nothing shows up as a mismatch.
  std::vector<std::array<float, 4>> LResults(AInputs.size(), {-1, -1, -1, -1});
  gl.glBindBuffer(GL_SHADER_STORAGE_BUFFER, LBuffers[1]);
  gl.glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(LResults.size() * sizeof(LResults[0])),
                  LResults.data(), GL_DYNAMIC_READ);
  gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, LBuffers[0]);
  gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, LBuffers[1]);
  gl.glUseProgram(LProgram);
  LDispatch(static_cast<GLuint>(AInputs.size()), 1, 1);
  // Shader writes to a storage buffer are not ordered by themselves with a later
  // glGetBufferSubData; this barrier bit makes them visible to it.
  gl.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  gl.glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(LResults.size() * sizeof(LResults[0])),
                        LResults.data());
  gl.glUseProgram(0);
  gl.glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  gl.glDeleteBuffers(2, LBuffers);
  gl.glDeleteProgram(LProgram);
  return LResults;
}

using ColorFunctions = GLMaterialTest;

TEST_F(ColorFunctions, ToneMappingCurvesMatchTheirFormulas) {
  const std::array<float, 8> Inputs[] = {
      {0, 0, 0, 1, 0, 0, 0, 0},        {0.18f, 0.18f, 0.18f, 1, 0, 0, 0, 0}, {1, 0.5f, 0.25f, 1, 0, 0, 0, 0},
      {4, 2, 0.1f, 0.5f, 0, 0, 0, 0},  {10, 10, 10, 2, 0, 0, 0, 0},         {0.5f, 0.25f, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0},
  };
  const std::vector<std::array<float, 8>> LInputs(std::begin(Inputs), std::end(Inputs));
  for (int LCurve = 0; LCurve < 10; ++LCurve) {
    for (bool LPBR : {false, true}) {
      if (LPBR && LCurve > 3) continue;  // the other curves end with gamma either way
      std::vector<std::string> LDefines{VexarisToneMappingDefines[LCurve]};
      if (LPBR) LDefines.push_back("PBR");
      const auto LResults = RunCompute(Functions(LDefines), "vec4(toneMap(a.rgb, a.w), 0.0)", LInputs);
      ASSERT_EQ(LResults.size(), LInputs.size());
      for (std::size_t I = 0; I < LInputs.size(); ++I) {
        const auto& In = LInputs[I];
        const TVec3 LExpected = Reference(LCurve, LPBR, {In[0], In[1], In[2]}, In[3]);
        const double LGot[3] = {LResults[I][0], LResults[I][1], LResults[I][2]};
        const double LWant[3] = {LExpected.R, LExpected.G, LExpected.B};
        for (int K = 0; K < 3; ++K) {
          ASSERT_FALSE(std::isnan(LGot[K])) << VexarisToneMappingDefines[LCurve] << " input " << I;
          // Exposure 0 with Reinhard divides by zero in the formula itself; the curve gives black.
          if (std::isnan(LWant[K])) {
            EXPECT_NEAR(LGot[K], 0.0, 1e-3) << VexarisToneMappingDefines[LCurve] << " input " << I;
            continue;
          }
          // The allowance grows with the value: an expected 20, from 10 at exposure 2 on curve 0,
          // may differ by 0.022.
          EXPECT_NEAR(LGot[K], LWant[K], 2e-3 + 1e-3 * std::fabs(LWant[K]))
              << VexarisToneMappingDefines[LCurve] << (LPBR ? " PBR" : "") << " input " << I << " channel " << K;
        }
      }
    }
  }
}

TEST_F(ColorFunctions, FogMatchesItsFormula) {
  // mode, start, end, density; distance.
  const std::array<float, 8> Inputs[] = {
      {3, 100, 500, 0.001f, 300, 0, 0, 0},  // the block's defaults: half fog at 300
      {3, 100, 500, 0.001f, 50, 0, 0, 0},   {3, 100, 500, 0.001f, 900, 0, 0, 0},
      {0, 100, 500, 0.5f, 300, 0, 0, 0},    {2, 100, 500, 0.5f, 300, 0, 0, 0},  // not enabled
      {5, 0, 0, 0.01f, 100, 0, 0, 0},       {1, 0, 0, 0.01f, 100, 0, 0, 0},    // exponential, squared
      {9, 0, 0, 0.01f, 100, 0, 0, 0},
      {3, 100, 100, 0, 50, 0, 0, 0},        {3, 100, 100, 0, 150, 0, 0, 0},     // equal start and end
      {3, 100, 100, 0, 100, 0, 0, 0},       {3, 0, 0, 0, 0, 0, 0, 0},
  };
  const std::vector<std::array<float, 8>> LInputs(std::begin(Inputs), std::end(Inputs));
  // The second point is the origin, so the distance equals b.x.
  const auto LResults = RunCompute(Functions({}), "vec4(computeFog(int(a.x), a.y, a.z, a.w, vec3(b.x, 0.0, 0.0), vec3(0.0)))",
                            LInputs);
  ASSERT_EQ(LResults.size(), LInputs.size());
  // Checked against a literal as well as FogReference: (500 - 300) / (500 - 100) = 0.5.
  EXPECT_NEAR(LResults[0][0], 0.5f, 1e-5f);
  for (std::size_t I = 0; I < LInputs.size(); ++I) {
    const auto& In = LInputs[I];
    ASSERT_FALSE(std::isnan(LResults[I][0])) << "case " << I;
    EXPECT_NEAR(LResults[I][0], FogReference(static_cast<int>(In[0]), In[1], In[2], In[3], In[4]), 1e-5)
        << "case " << I;
  }
}

}  // namespace
}  // namespace VexarisTest
