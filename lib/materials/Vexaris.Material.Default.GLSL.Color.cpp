// From linear light to the displayed colour: gamma and texture sampling functions, tone-mapping
// curves, distance fog; and the texture atlas and point sprites.
#include "materials/Vexaris.Material.Default.GLSL.h"
#include "materials/Vexaris.Material.Default.GLSL.Text.h"

namespace Vexaris {

using GLSLText::Append;

namespace {

// Every define whose text samples a texture: the sampling functions are written for any of them,
// not only for USE_TEXTURE, so a feature left on while texturing is off still compiles.
constexpr const char* SamplingDefines[] = {"USE_TEXTURE",  "ENVIRONMENT", "DISPLACEMENT", "SHADOW",
                                           "NORMALMAP",    "BUMP",        "POM",          "SPECULARMAP",
                                           "REFLECTION",   "REFRACTION",  "PBR_TEX",      "SpecularMapTexture",
                                           "USE_TEXTURE_ATLAS", "PACKED_NORMAL"};

}  // namespace

void TVexarisGLSLGetTextureFuncsNode::Print(std::string& AOut) const {
  // Powers of negative values are undefined: colours are taken from 0 up.
  Append(AOut,
         "const float GAMMA = 2.2;\n"
         "const float INV_GAMMA = 1.0 / GAMMA;\n"
         "\n"
         "vec3 linearTosRGB(vec3 color){\n"
         "  return pow(max(color, vec3(0.0)), vec3(INV_GAMMA));\n"
         "}\n"
         "\n"
         "vec3 sRGBToLinear(vec3 srgbIn){\n"
         "  return pow(max(srgbIn.xyz, vec3(0.0)), vec3(GAMMA));\n"
         "}\n"
         "\n"
         "vec4 sRGBToLinear(vec4 srgbIn){\n"
         "  return vec4(sRGBToLinear(srgbIn.xyz), srgbIn.w);\n"
         "}\n"
         "\n"
         "float sFloatToLinear(float srgbIn){\n"
         "  return pow(max(srgbIn, 0.0), GAMMA);\n"
         "}\n"
         "\n");
  // The vertex program samples only for displacement.
  bool LSampling = Has("USE_TEXTURE") || Has("ENVIRONMENT") || Has("DISPLACEMENT");
  // In the fragment program one define from the list is enough. The three tested above occur in it
  // again, which does no harm because the results are only ORed together.
  if (Has("FRAGMENTSHADER"))
    for (const char* LDefine : SamplingDefines) LSampling = LSampling || Has(LDefine);
  // Leaving here also skips the PACKED_NORMAL pair below, whose text calls tex2D. In the fragment
  // program PACKED_NORMAL is itself in the list, so that pair gets printed there whenever it is
  // defined.
  if (!LSampling) return;
  // Other nodes write tex2D in their text, so these wrappers must come before them in the program:
  // GLSL needs a function declared before its first call.
  Append(AOut,
         "vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord){\n"
         "  return texture(p_Texture, p_TexCoord);\n"
         "}\n"
         "\n"
         "vec4 tex2DProj(in sampler2D p_Texture, in vec4 p_TexCoord){\n"
         "  return textureProj(p_Texture, p_TexCoord);\n"
         "}\n"
         "\n"
         "vec4 tex3D(in sampler3D p_Texture, in vec3 p_TexCoord){\n"
         "  return texture(p_Texture, p_TexCoord);\n"
         "}\n"
         "\n"
         "vec4 texCube(in samplerCube p_Texture, in vec3 p_TexCoord){\n"
         "  return texture(p_Texture, p_TexCoord);\n"
         "}\n"
         "\n");
  // The unpacking is written out, so the function needs no packing library (which only the
  // fragment program has, and only with lighting).
  if (Has("PACKED_NORMAL"))
    Append(AOut,
           "vec3 Texture_GetNormal(in sampler2D normalMap, in vec2 texCoord){\n"
           "  return tex2D(normalMap, texCoord).rgb * 2.0 - 1.0;\n"
           "}\n"
           "\n"
           "vec4 Texture_GetColor(in sampler2D colorMap, in vec2 texCoord){\n"
           "  return tex2D(colorMap, texCoord);\n"
           "}\n"
           "\n");
}

// Prints a function that reads one atlas cell and returns false when the result is too transparent
// to draw; the callers answer false with a discard. The colour is written through p_Color in both
// cases.
void TVexarisGLSLGetTextureAtlasFuncNode::Print(std::string& AOut) const {
  // USE_TEXTURE_ATLAS is also in SamplingDefines, so the fragment program has tex2D whenever this
  // text uses it.
  if (!Has("USE_TEXTURE_ATLAS")) return;
  // p_Settings.y is a rotation in degrees about the cell centre: at 90 the point (0, 0) reads from
  // (0, 1). Alpha becomes log(1 + a) times p_Settings.z, so a texel alpha of 1 with z at 1 gives
  // about 0.693, and 0.04 or less is rejected. p_Settings.w is the exponent of a fade towards the
  // rim: with 2, the middle of an edge, 0.5 from the centre, keeps 0.25 of its alpha.
  Append(AOut,
         "bool GetTextureAtlasColor(in sampler2D p_Texture, in vec2 p_TexCoord0, in vec4 p_Settings, in vec2 "
         "p_PointCoord, in vec2 p_TexSize, out vec4 p_Color){\n"
         "  vec2 l_Coord = p_TexCoord0 + p_PointCoord * p_TexSize;\n"
         "  if(abs(p_Settings.y) > 0.0001){\n"
         "    float l_Rotation = radians(p_Settings.y);\n"
         "    float l_Cos = cos(l_Rotation);\n"
         "    float l_Sin = sin(l_Rotation);\n"
         "    vec2 l_Rotated = vec2(l_Cos * (p_PointCoord.x - 0.5) + l_Sin * (p_PointCoord.y - 0.5) + 0.5, l_Cos * "
         "(p_PointCoord.y - 0.5) - l_Sin * (p_PointCoord.x - 0.5) + 0.5);\n"
         "    l_Coord = p_TexCoord0 + l_Rotated * p_TexSize;\n"
         "  }\n"
         "  p_Color = tex2D(p_Texture, l_Coord);\n"
         "  p_Color.a = clamp(log(1.0 + p_Color.a), 0.0, 1.0) * p_Settings.z;\n"
         "  if(p_Settings.w > 0.1){\n"
         "    p_Color.a *= clamp(pow(1.0 - distance(p_PointCoord, vec2(0.5)), p_Settings.w), 0.0, 1.0);\n"
         "  }\n"
         "  if(p_Color.a <= 0.04){\n"
         "    return false;\n"
         "  }\n"
         "  return true;\n"
         "}\n"
         "\n");
}

// ---- tone mapping -------------------------------------------------------------------------------

void TVexarisGLSLToneMappingFuncsNode::Print(std::string& AOut) const {
  // The first define found in array order wins, so with several curves set the lowest index is
  // used. The index is also the case number in the switch below, so reordering
  // VexarisToneMappingDefines changes which curve a define selects.
  int LCurve = -1;
  for (int I = 0; I < 10 && LCurve < 0; ++I)
    if (Has(VexarisToneMappingDefines[I])) LCurve = I;
  // No toneMap exists in the program then; the nodes that call it test AnyToneMapping first.
  if (LCurve < 0) return;
  // Only curves 0 to 3 depend on this: under PBR they encode their result for display, without it
  // they return the curve's value as it is. The remaining curves return the same text in both
  // modes.
  const bool LPBR = Has("PBR");
  // The clamp is needed because the fraction tends to 2.51 / 2.43, about 1.03, for bright input.
  // An input of 1 gives 2.54 / 3.16, about 0.80.
  if (LCurve == 1)
    Append(AOut,
           "vec3 toneMapACES_Narkowicz(vec3 color){\n"
           "  const float A = 2.51;\n"
           "  const float B = 0.03;\n"
           "  const float C = 2.43;\n"
           "  const float D = 0.59;\n"
           "  const float E = 0.14;\n"
           "  return clamp((color * (A * color + B)) / (color * (C * color + D) + E), 0.0, 1.0);\n"
           "}\n"
           "\n");
  // Curves 2 and 3 share these functions and differ only in the exposure passed in. GLSL fills a
  // mat3 column by column, so the first three numbers are a column, not a row. Each row of the
  // input matrix sums to 1, which keeps greys grey. The output matrix has negative terms that can
  // push a saturated colour below 0, hence the final clamp.
  if (LCurve == 2 || LCurve == 3)
    Append(AOut,
           "const mat3 ACESInputMat = mat3(0.59719, 0.07600, 0.02840, 0.35458, 0.90834, 0.13383, 0.04823, 0.01566, "
           "0.83777);\n"
           "const mat3 ACESOutputMat = mat3(1.60475, -0.10208, -0.00327, -0.53108, 1.10813, -0.07276, -0.07367, "
           "-0.00605, 1.07602);\n"
           "\n"
           "vec3 RRTAndODTFit(vec3 color){\n"
           "  vec3 a = color * (color + 0.0245786) - 0.000090537;\n"
           "  vec3 b = color * (0.983729 * color + 0.4329510) + 0.238081;\n"
           "  return a / b;\n"
           "}\n"
           "\n"
           "vec3 toneMapACES_Hill(vec3 color){\n"
           "  color = ACESInputMat * color;\n"
           "  color = RRTAndODTFit(color);\n"
           "  color = ACESOutputMat * color;\n"
           "  color = clamp(color, 0.0, 1.0);\n"
           "  return color;\n"
           "}\n"
           "\n");
  // The function head and the closing brace after the switch are shared, so each case writes only
  // a body that ends in a return.
  AOut += "vec3 toneMap(vec3 color, in float exposure){\r\n";
  switch (LCurve) {
    case 0:
      AOut += LPBR ? "  return linearTosRGB(color * exposure);\r\n" : "  return color * exposure;\r\n";
      break;
    case 1:
      AOut += LPBR ? "  return linearTosRGB(toneMapACES_Narkowicz(color * exposure));\r\n"
                   : "  return toneMapACES_Narkowicz(color * exposure);\r\n";
      break;
    case 2:
      AOut += LPBR ? "  return linearTosRGB(toneMapACES_Hill(color * exposure));\r\n"
                   : "  return toneMapACES_Hill(color * exposure);\r\n";
      break;
    // Dividing by 0.6 brightens the input by about 1.67 before the same curve: an exposure of 0.6
    // here matches an exposure of 1 in case 2.
    case 3:
      AOut += LPBR ? "  return linearTosRGB(toneMapACES_Hill(color * exposure / 0.6));\r\n"
                   : "  return toneMapACES_Hill(color * exposure / 0.6);\r\n";
      break;
    // Works on each channel separately. With exposure 1 the scale is 1.5, and a channel of 1 gives
    // 1.5 / (1 + 1 / 1.5) = 0.9 before the encode.
    case 4:
      // An exposure of 0 would divide 0 by 0 for black.
      Append(AOut,
             "  float l_Exposure = max(exposure * 1.5, 0.00001);\n"
             "  color = color * l_Exposure / (1.0 + color / l_Exposure);\n"
             "  return linearTosRGB(color);\n");
      break;
    // The three channels share one divisor taken from the luma, which keeps their ratios and so
    // the hue. A grey of 1 becomes 0.5.
    case 5:
      // c * (l / (1 + l)) / l, written without the division by the luma that black makes 0 / 0.
      Append(AOut,
             "  color *= exposure;\n"
             "  float l_Luma = dot(color, vec3(0.2126, 0.7152, 0.0722));\n"
             "  color = color / (1.0 + l_Luma);\n"
             "  return linearTosRGB(color);\n");
      break;
    // l_White is the luma that maps exactly to 1: a grey of 2 gives 2 * (1 + 2 / 4) / (1 + 2) = 1.
    // Brighter input goes above 1.
    case 6:
      // c * (l * (1 + l / w^2) / (1 + l)) / l, likewise without dividing by the luma.
      Append(AOut,
             "  color *= exposure;\n"
             "  float l_White = 2.0;\n"
             "  float l_Luma = dot(color, vec3(0.2126, 0.7152, 0.0722));\n"
             "  color = color * (1.0 + l_Luma / (l_White * l_White)) / (1.0 + l_Luma);\n"
             "  return linearTosRGB(color);\n");
      break;
    // The 0.15 keeps the divisor above 0 for black, which comes out as exp(-6.67), about 0.001.
    // Bright input approaches 1 without passing it.
    case 7:
      Append(AOut,
             "  color *= exposure;\n"
             "  color = exp(-1.0 / (2.72 * color + 0.15));\n"
             "  return linearTosRGB(color);\n");
      break;
    // This fit already contains the display encode, so it returns without linearTosRGB; adding the
    // call would encode twice. The 0.004 is taken off before the curve, and max stops dark input
    // from turning negative.
    case 8:
      Append(AOut,
             "  color = max(vec3(0.0), color * exposure - 0.004);\n"
             "  color = (color * (6.2 * color + 0.5)) / (color * (6.2 * color + 1.7) + 0.06);\n"
             "  return color;\n");
      break;
    // Only index 9 gets here. Subtracting E / F makes black map to exactly 0, and dividing by the
    // curve's value at W makes 11.2 map to 1. Because of the factor 2, a colour of 5.6 at exposure
    // 1 reaches that white.
    default:
      Append(AOut,
             "  const float A = 0.15;\n"
             "  const float B = 0.50;\n"
             "  const float C = 0.10;\n"
             "  const float D = 0.20;\n"
             "  const float E = 0.02;\n"
             "  const float F = 0.30;\n"
             "  const float W = 11.2;\n"
             "  color *= 2.0 * exposure;\n"
             "  color = ((color * (A * color + C * B) + D * E) / (color * (A * color + B) + D * F)) - E / F;\n"
             "  float l_White = ((W * (A * W + C * B) + D * E) / (W * (A * W + B) + D * F)) - E / F;\n"
             "  color /= l_White;\n"
             "  return linearTosRGB(color);\n");
      break;
  }
  AOut += "}\r\n\r\n";
}

// Under PBR the colour merge has already called toneMap, and a second call would compress and
// encode the colour twice. The node must stay after the merge, which writes SumColor.
void TVexarisGLSLTonemappingNode::Print(std::string& AOut) const {
  if (Has("PBR") || !GLSLText::AnyToneMapping(Builder())) return;
  AOut += "  LOCALS.SumColor = toneMap(LOCALS.SumColor, _Material[0]._ToneMapExp);\r\n";
}

// The printed function returns how much of the surface remains visible: 1 is no fog, 0 is fog
// alone. The mode is a set of bits and needs bit 1 besides the curve: 3 is linear fog, while 2
// alone returns 1.0. Linear is tested before exponential, and an enabled mode with neither bit
// falls to the squared exponential. With start 10, end 50 and distance 20, linear gives 30 / 40 =
// 0.75. The clamp handles distances before the start or past the end.
void TVexarisGLSLFogFuncNode::Print(std::string& AOut) const {
  // Equal start and end make a hard edge at that distance instead of a division by zero.
  Append(AOut,
         "#define GLI_FOG_ENABLED        1\n"
         "#define GLI_FOG_MODE_LINEAR    2\n"
         "#define GLI_FOG_MODE_EXP       4\n"
         "#define GLI_FOG_MODE_EXP2      8\n"
         "\n"
         "float computeFog(in int p_FogMode, in float p_FogStart, in float p_FogEnd, in float p_FogDensity, vec3 "
         "p_VertPos, vec3 p_EyePos){\n"
         "  if((p_FogMode & GLI_FOG_ENABLED) != GLI_FOG_ENABLED){\n"
         "    return 1.0;\n"
         "  }\n"
         "  float l_Dist = length(p_VertPos - p_EyePos);\n"
         "  float l_Fog = 1.0;\n"
         "  if((p_FogMode & GLI_FOG_MODE_LINEAR) == GLI_FOG_MODE_LINEAR){\n"
         "    float l_Range = p_FogEnd - p_FogStart;\n"
         "    if(abs(l_Range) < 0.000001){\n"
         "      l_Fog = step(l_Dist, p_FogEnd);\n"
         "    }\n"
         "    else{\n"
         "      l_Fog = (p_FogEnd - l_Dist) / l_Range;\n"
         "    }\n"
         "  }\n"
         "  else if((p_FogMode & GLI_FOG_MODE_EXP) == GLI_FOG_MODE_EXP){\n"
         "    l_Fog = exp(-(l_Dist * p_FogDensity));\n"
         "  }\n"
         "  else{\n"
         "    float l_FogFactor = l_Dist * p_FogDensity;\n"
         "    l_Fog = exp(-(l_FogFactor * l_FogFactor));\n"
         "  }\n"
         "  return clamp(l_Fog, 0.0, 1.0);\n"
         "}\n"
         "\n");
}

}  // namespace Vexaris
