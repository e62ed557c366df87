/*
 * Covers the parts around a context that need no drawing: the shader log listing, the helpers that
 * log and raise errors, and the blend, light and material records. Tests of the error helpers use
 * the fixture and a log capture, because they check both the exception text and the logged line.
 * The record tests build values and compare fields directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "FakePlatform.h"
#include "rtl/Log.h"

namespace Vexaris::Testing {
namespace {

// The number after the second colon counts source lines from 1, so 12 adds line11 and 3 adds
// line2, while 0 also gives line0. With 40 source lines, number 40 adds nothing, and neither does
// a field that is no number. An empty log line stays as a bare line break.
TEST(ShaderCompileListing, NamesTheSourceLineOfEachLogLine) {
  std::string Source;
  for (int I = 0; I < 40; ++I) Source += "line" + std::to_string(I) + "\n";
  struct TCase {
    const char* Log;
    const char* Expected;
  } Cases[] = {
      {"ERROR:0:12: undeclared", "\r\nERROR:0:12: undeclared\r\n\tline11\r\n"},
      {"ERROR:0:x: bad", "\r\nERROR:0:x: bad\r\n"},
      {"ERROR:0:40: past the end", "\r\nERROR:0:40: past the end\r\n"},
      {"ERROR:0:0: first", "\r\nERROR:0:0: first\r\n\tline0\r\n"},
      {"no colon here", "\r\nno colon here\r\n"},
      {"W:0:3: two\n\nE:0:2: one", "\r\nW:0:3: two\r\n\tline2\r\n\r\nE:0:2: one\r\n\tline1\r\n"},
  };
  for (const auto& C : Cases) EXPECT_EQ(BuildShaderCompileListing(C.Log, Source), C.Expected) << C.Log;
}

TEST_F(ContextTest, ErrorHelpersLogWithPrefixAndRaiseWithoutIt) {
  // The capture has to exist before the first helper runs, or its log line would be missed.
  TLogCapture Log;
  try {
    RaiseContextException(nullptr, "Fehler im Kontext: Methode='%s'.", {std::string("DoClearEx")});
    FAIL();
  } catch (const EContext3DException& E) {
    EXPECT_STREQ(E.what(), "Fehler im Kontext: Methode='DoClearEx'.");
  }
  EXPECT_TRUE(Log.Contains("[Context Exception]: Fehler im Kontext: Methode='DoClearEx'."));

  EXPECT_THROW(RaiseInitializationException(nullptr, "no %s", {std::string("window")}), Exception);
  EXPECT_TRUE(Log.Contains("[Initialization Exception]: no window"));

  // Compile reports raise only when asked and allowed.
  const TFormatArgs Args{std::string("Vertex"), std::string("0:1:bad"), std::string("void main(){}")};
  // Both the argument and the global switch must be true to raise. The format uses two of the
  // three values; the last one, the source text, does not appear in the message.
  EXPECT_NO_THROW(RaiseShaderCompileException(nullptr, false, "cannot compile %s: %s", Args));
  RaiseShaderCompileErrors = false;
  EXPECT_NO_THROW(RaiseShaderCompileException(nullptr, true, "cannot compile %s: %s", Args));
  RaiseShaderCompileErrors = true;
  EXPECT_THROW(RaiseShaderCompileException(nullptr, true, "cannot compile %s: %s", Args), EContext3DException);
  // The log text arrives in listing form. In "0:1:bad" the third field is no number, so only the
  // line breaks are added.
  EXPECT_TRUE(Log.Contains("[Shader Compile Exception]: cannot compile Vertex: \r\n0:1:bad\r\n"));
}

TEST(BlendSetting, Constructors) {
  // The short form uses one function and one factor pair for both colour and alpha.
  const auto Four = TBlendSetting::Create(true, befSubtract, bfSrcAlpha, bfOne);
  EXPECT_EQ(Four.AlphaSource, bfSrcAlpha);
  EXPECT_EQ(Four.AlphaDest, bfOne);
  EXPECT_EQ(Four.Func, befSubtract);
  EXPECT_EQ(Four.AlphaFunc, befSubtract);
  EXPECT_EQ(TBlendSetting::Create(), TBlendSetting::Create(true, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha));
  EXPECT_FALSE(TBlendSetting::Create(false).Enabled);
  EXPECT_EQ(TBlendSetting::CreateForFMX().ColorDest, bfOneMinusSrcAlpha);
}

TEST(ShaderLight, FromAndToLightDescription) {
  const auto Desc = TLightDescription::Create(true, 0xFF336699, TLightType::Spot, 180, 2, TPoint3D::Create(1, 2, 3),
                                              TPoint3D::Create(0, -1, 0));
  const auto L = TVexarisShaderLight::Create(Desc);
  // The cosine is taken of the full 180 degrees, giving -1; half the angle would give 0.
  EXPECT_NEAR(L.SpotCosCutoff, -1.0f, 1e-6);
  EXPECT_EQ(L.LightType, int(TLightType::Spot));
  EXPECT_EQ(L.Position.W, 1.0f);
  EXPECT_EQ(L.Ambient, TAlphaColorF::Create(0, 0, 0, 1));
  EXPECT_FLOAT_EQ(L.Scattering.Y, 0.0034f);
  EXPECT_EQ(L.Enabled, 1);
  // Colour channels pass through floats on the way, so this also checks that 0x33, 0x66 and 0x99
  // come back without a rounding step.
  const auto Back = L.ToLightDescription();
  EXPECT_EQ(Back.Color, 0xFF336699u);
  EXPECT_EQ(Back.Position.Z, 3.0f);
  EXPECT_TRUE(Back.Enabled);
}

TEST(ShaderMaterial, Defaults) {
  const auto M = TVexarisShaderMaterial::Create();
  EXPECT_EQ(M._Ambient.X, 0.5f);
  EXPECT_EQ(M._Shininess, 32.0f);
  EXPECT_EQ(M._Textures, 1);
  EXPECT_EQ(M._AlphaCutoff[0], 0.0f);
  for (const auto& T : M._Texture) {
    EXPECT_EQ(T._Tiling[0], 1.0f);
    EXPECT_EQ(T._Tiling[1], 1.0f);
  }
}

}  // namespace
}  // namespace Vexaris::Testing
