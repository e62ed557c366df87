// The physically based shading model: its function library and its inputs.
#include "materials/Vexaris.Material.Default.GLSL.h"
#include "materials/Vexaris.Material.Default.GLSL.Text.h"

namespace Vexaris {

using GLSLText::Append;

// The order in the text is binding, since each function calls only those printed above it.
// BRDF_specularGGX multiplies Fresnel, visibility and distribution; V_GGX already includes the
// division by 4 * NdotL * NdotV, so adding that division to the product would apply it twice.
// V_GGX returns 0.0 when both cosines are 0 instead of dividing by zero. Diffuse light is reduced
// by the Fresnel share that BRDF_specularGGX reflects.
void TVexarisGLSLPBRFuncsNode::Print(std::string& AOut) const {
  // PBR alone brings in the library, while the code that calls it from the loop and the prepare
  // step also needs LIGHTING.
  if (!Has("PBR")) return;
  // F_Schlick runs from f0 when looking along the half vector to f90 at grazing angles: f0 0.04,
  // f90 1.0 and a cosine of 0.5 give 0.04 + 0.96 * 0.03125 = 0.07. Schlick_to_F0 is its inverse
  // and takes 0.07 back to 0.04; its power is limited to 0.9999 because 1.0 would make the divisor
  // zero. The sheen functions lift a roughness of 0 to a tiny positive value for the same reason,
  // as they divide by its square.
  Append(AOut,
         "const float PBR_PI = 3.141592653589793;\n"
         "const float PBR_Epsilon = 0.002;\n"
         "const float PBR_EmissiveFac = 0.3;\n"
         "const vec3 Fdielectric = vec3(0.04);\n"
         "\n"
         "vec2 getIBLSamplePointGGXLUT(float p_NdotV, float p_Roughness){\n"
         "  return clamp(vec2(p_NdotV, p_Roughness), vec2(0.0, 0.0), vec2(1.0, 1.0));\n"
         "}\n"
         "\n"
         "vec3 getIBLRadianceLambertian(vec3 p_Irradiance, float p_NdotV, float p_Roughness, vec3 p_DiffuseColor, vec3 "
         "p_F0, float p_SpecularWeight){\n"
         "  vec3 l_Fr = max(vec3(1.0 - p_Roughness), p_F0) - p_F0;\n"
         "  vec3 l_k_S = p_F0 + l_Fr * pow(clamp(1.0 - p_NdotV, 0.0, 1.0), 5.0);\n"
         "  vec3 l_FssEss = p_SpecularWeight * l_k_S;\n"
         "  float l_Ems = 1.0;\n"
         "  vec3 l_F_avg = p_SpecularWeight * (p_F0 + (1.0 - p_F0) / 21.0);\n"
         "  vec3 l_FmsEms = l_Ems * l_FssEss * l_F_avg / (1.0 - l_F_avg);\n"
         "  vec3 l_k_D = p_DiffuseColor * (1.0 - l_FssEss + l_FmsEms);\n"
         "  return (l_FmsEms + l_k_D) * p_Irradiance;\n"
         "}\n"
         "\n"
         "vec3 getIBLRadianceGGX(vec3 p_SpecularLight, float p_NdotV, float p_Roughness, vec3 p_F0, float "
         "p_SpecularWeight){\n"
         "  vec3 l_Fr = max(vec3(1.0 - p_Roughness), p_F0) - p_F0;\n"
         "  vec3 l_k_S = p_F0 + l_Fr * pow(clamp(1.0 - p_NdotV, 0.0, 1.0), 5.0);\n"
         "  return p_SpecularWeight * p_SpecularLight * l_k_S;\n"
         "}\n"
         "\n"
         "float applyIorToRoughness(float p_Roughness, float p_Ior){\n"
         "  return p_Roughness * clamp(p_Ior * 2.0 - 2.0, 0.0, 1.0);\n"
         "}\n"
         "\n"
         "vec3 F_Schlick(vec3 f0, vec3 f90, float VdotH){\n"
         "  return f0 + (f90 - f0) * pow(clamp(1.0 - VdotH, 0.0, 1.0), 5.0);\n"
         "}\n"
         "\n"
         "float F_Schlick(float f0, float f90, float VdotH){\n"
         "  float x = clamp(1.0 - VdotH, 0.0, 1.0);\n"
         "  float x2 = x * x;\n"
         "  float x5 = x * x2 * x2;\n"
         "  return f0 + (f90 - f0) * x5;\n"
         "}\n"
         "\n"
         "float F_Schlick(float f0, float VdotH){\n"
         "  return F_Schlick(f0, 1.0, VdotH);\n"
         "}\n"
         "\n"
         "vec3 F_Schlick(vec3 f0, float f90, float VdotH){\n"
         "  float x = clamp(1.0 - VdotH, 0.0, 1.0);\n"
         "  float x2 = x * x;\n"
         "  float x5 = x * x2 * x2;\n"
         "  return f0 + (f90 - f0) * x5;\n"
         "}\n"
         "\n"
         "vec3 F_Schlick(vec3 f0, float VdotH){\n"
         "  return F_Schlick(f0, 1.0, VdotH);\n"
         "}\n"
         "\n"
         "vec3 Schlick_to_F0(vec3 f, vec3 f90, float VdotH){\n"
         "  float x = clamp(1.0 - VdotH, 0.0, 1.0);\n"
         "  float x2 = x * x;\n"
         "  float x5 = clamp(x * x2 * x2, 0.0, 0.9999);\n"
         "  return (f - f90 * x5) / (1.0 - x5);\n"
         "}\n"
         "\n"
         "float Schlick_to_F0(float f, float f90, float VdotH){\n"
         "  float x = clamp(1.0 - VdotH, 0.0, 1.0);\n"
         "  float x2 = x * x;\n"
         "  float x5 = clamp(x * x2 * x2, 0.0, 0.9999);\n"
         "  return (f - f90 * x5) / (1.0 - x5);\n"
         "}\n"
         "\n"
         "vec3 Schlick_to_F0(vec3 f, float VdotH){\n"
         "  return Schlick_to_F0(f, vec3(1.0), VdotH);\n"
         "}\n"
         "\n"
         "float Schlick_to_F0(float f, float VdotH){\n"
         "  return Schlick_to_F0(f, 1.0, VdotH);\n"
         "}\n"
         "\n"
         "float V_GGX(float NdotL, float NdotV, float alphaRoughness){\n"
         "  float alphaRoughnessSq = alphaRoughness * alphaRoughness;\n"
         "  float GGXV = NdotL * sqrt(NdotV * NdotV * (1.0 - alphaRoughnessSq) + alphaRoughnessSq);\n"
         "  float GGXL = NdotV * sqrt(NdotL * NdotL * (1.0 - alphaRoughnessSq) + alphaRoughnessSq);\n"
         "  float GGX = GGXV + GGXL;\n"
         "  if(GGX > 0.0){\n"
         "    return 0.5 / GGX;\n"
         "  }\n"
         "  return 0.0;\n"
         "}\n"
         "\n"
         "float D_GGX(float NdotH, float alphaRoughness){\n"
         "  float alphaRoughnessSq = alphaRoughness * alphaRoughness;\n"
         "  float f = (NdotH * NdotH) * (alphaRoughnessSq - 1.0) + 1.0;\n"
         "  return alphaRoughnessSq / (PBR_PI * f * f);\n"
         "}\n"
         "\n"
         "float lambdaSheenNumericHelper(float x, float alphaG){\n"
         "  float oneMinusAlphaSq = (1.0 - alphaG) * (1.0 - alphaG);\n"
         "  float a = mix(21.5473, 25.3245, oneMinusAlphaSq);\n"
         "  float b = mix(3.82987, 3.32435, oneMinusAlphaSq);\n"
         "  float c = mix(0.19823, 0.16801, oneMinusAlphaSq);\n"
         "  float d = mix(-1.97760, -1.27393, oneMinusAlphaSq);\n"
         "  float e = mix(-4.32054, -4.85967, oneMinusAlphaSq);\n"
         "  return a / (1.0 + b * pow(x, c)) + d * x + e;\n"
         "}\n"
         "\n"
         "float lambdaSheen(float cosTheta, float alphaG){\n"
         "  if(abs(cosTheta) < 0.5){\n"
         "    return exp(lambdaSheenNumericHelper(cosTheta, alphaG));\n"
         "  }\n"
         "  return exp(2.0 * lambdaSheenNumericHelper(0.5, alphaG) - lambdaSheenNumericHelper(1.0 - cosTheta, alphaG));\n"
         "}\n"
         "\n"
         "float V_Sheen(float NdotL, float NdotV, float sheenRoughness){\n"
         "  sheenRoughness = max(sheenRoughness, 0.000001);\n"
         "  float alphaG = sheenRoughness * sheenRoughness;\n"
         "  return clamp(1.0 / ((1.0 + lambdaSheen(NdotV, alphaG) + lambdaSheen(NdotL, alphaG)) * (4.0 * NdotV * "
         "NdotL)), 0.0, 1.0);\n"
         "}\n"
         "\n"
         "float D_Charlie(float sheenRoughness, float NdotH){\n"
         "  sheenRoughness = max(sheenRoughness, 0.000001);\n"
         "  float alphaG = sheenRoughness * sheenRoughness;\n"
         "  float invR = 1.0 / alphaG;\n"
         "  float cos2h = NdotH * NdotH;\n"
         "  float sin2h = 1.0 - cos2h;\n"
         "  return (2.0 + invR) * pow(sin2h, invR * 0.5) / (2.0 * PBR_PI);\n"
         "}\n"
         "\n"
         "vec3 BRDF_lambertian(vec3 f0, vec3 f90, vec3 diffuseColor, float specularWeight, float VdotH){\n"
         "  return (1.0 - specularWeight * F_Schlick(f0, f90, VdotH)) * (diffuseColor / PBR_PI);\n"
         "}\n"
         "\n"
         "vec3 BRDF_specularGGX(vec3 f0, vec3 f90, float alphaRoughness, float specularWeight, float VdotH, float "
         "NdotL, float NdotV, float NdotH){\n"
         "  vec3 F = F_Schlick(f0, f90, VdotH);\n"
         "  float Vis = V_GGX(NdotL, NdotV, alphaRoughness);\n"
         "  float D = D_GGX(NdotH, alphaRoughness);\n"
         "  return specularWeight * F * Vis * D;\n"
         "}\n"
         "\n"
         "vec3 BRDF_specularSheen(vec3 sheenColor, float sheenRoughness, float NdotL, float NdotV, float NdotH){\n"
         "  float sheenDistribution = D_Charlie(sheenRoughness, NdotH);\n"
         "  float sheenVisibility = V_Sheen(NdotL, NdotV, sheenRoughness);\n"
         "  return sheenColor * sheenDistribution * sheenVisibility;\n"
         "}\n"
         "\n");
}

// This prepares what stays the same for all lights, and it has to be printed between the steps
// that set LOCALS.Normal, FragViewDir and Emissive and the loop that reads l_CDiff, F0 and
// l_AlphaRoughness. Base colour comes first, because the grey level and the albedo derive from it;
// metallic and roughness follow, because F0 and the diffuse colour derive from them.
void TVexarisGLSLPBRPrepareNode::Print(std::string& AOut) const {
  if (!Has("LIGHTING") || !Has("PBR")) return;
  // PBR_TEX is the master switch for the five map flags that follow; without it they are false
  // whatever their own keys say.
  const bool T = Has("PBR_TEX");
  // The albedo map also needs USE_TEXTURE0, as it is read from the general _Texture0 slot.
  const bool A = T && Has("PBR_TEX_ALBEDO") && Has("USE_TEXTURE0");
  const bool M = T && Has("PBR_TEX_METALLIC");
  const bool R = T && Has("PBR_TEX_ROUGHNESS");
  const bool O = T && Has("PBR_TEX_AO");
  const bool E = T && Has("PBR_TEX_EMISSIVE");
  // This flag does not depend on PBR_TEX, and it selects a different set of inputs near the end of
  // the method.
  const bool S = Has("SpecularMapTexture");
  const std::string UV = GLSLText::FragmentUV(Builder());
  // Alpha is taken from the texel as read, not from the converted colour. When PBR_TEX is set
  // without an albedo map, the material's diffuse colour fills both. Without PBR_TEX neither is
  // written, so LOCALS.BaseColor must already hold a value from an earlier step.
  if (A)
    Append(AOut, "  vec4 l_AlbedoTexColor = tex2D(_Texture0, " + UV +
                     ").rgba;\n"
                     "  LOCALS.BaseColor = sRGBToLinear(l_AlbedoTexColor);\n"
                     "  LOCALS.Alpha = l_AlbedoTexColor.a;\n");
  else if (T)
    Append(AOut,
           "  LOCALS.BaseColor = _Material[0]._Diffuse.rgba;\n"
           "  LOCALS.Alpha = LOCALS.BaseColor.a;\n");
  // The colour tints what the albedo slot holds (an empty slot holds white) and stands alone where
  // no slot is read; it already is the base colour when the slot is switched off.
  if (T && !A) AOut += "  vec3 l_Albedo = LOCALS.BaseColor.rgb;\r\n";
  else AOut += "  vec3 l_Albedo = _Material[0]._Diffuse.rgb * LOCALS.BaseColor.rgb;\r\n";
  // Metallic and roughness without their maps follow the grey level of the texel (or of white),
  // not of the colour.
  if (!M || !R || !O)
    AOut +=
        "  float l_GrayScaleFlt = (0.299 * LOCALS.BaseColor.r + 0.587 * LOCALS.BaseColor.g + 0.114 * "
        "LOCALS.BaseColor.b) * 2.25;\r\n";
  // Metallic and roughness stay within 0 to 1: the grey level of white (2.25) times a bias would
  // leave the range the BRDF is defined for.
  if (M)
    Append(AOut, "  float l_Metallic = tex2D(_MetalnessTexture, " + UV +
                     ").b;\n"
                     "  if(l_Metallic > PBR_Epsilon){\n"
                     "    l_Metallic *= _PassData[0]._PBRMetallic;\n"
                     "  }\n");
  else
    AOut += "  float l_Metallic = l_GrayScaleFlt * _PassData[0]._PBRMetallic;\r\n";
  // The weights of the grey level add up to 1, so white gives 2.25: a metallic setting of 0.4
  // yields 0.9, and a setting of 1.0 yields 2.25 and is cut to 1.0.
  AOut += "  l_Metallic = clamp(l_Metallic, PBR_Epsilon, 1.0);\r\n";
  // Roughness is read from green, metallic from blue and occlusion from red, so one packed image
  // can serve all three samplers. A texel at or below PBR_Epsilon skips the setting and ends at
  // the lower limit.
  if (R)
    Append(AOut, "  float l_Roughness = tex2D(_RoughnessTexture, " + UV +
                     ").g;\n"
                     "  if(l_Roughness > PBR_Epsilon){\n"
                     "    l_Roughness *= _PassData[0]._PBRRoughness;\n"
                     "  }\n");
  else
    AOut += "  float l_Roughness = l_GrayScaleFlt * _PassData[0]._PBRRoughness;\r\n";
  // The lower limit matters further down: l_AlphaRoughness is the square of this value, and 0.002
  // still leaves 0.000004 where 0 would make D_GGX vanish or divide by zero.
  AOut += "  l_Roughness = clamp(l_Roughness, PBR_Epsilon, 1.0);\r\n";
  // Without a map the setting is the occlusion itself and the grey level plays no part.
  if (O)
    Append(AOut, "  float l_AO = tex2D(_AmbientOcclusionTexture, " + UV +
                     ").r;\n"
                     "  if(l_AO > PBR_Epsilon){\n"
                     "    l_AO *= _PassData[0]._PBRAO;\n"
                     "  }\n");
  else
    AOut += "  float l_AO = _PassData[0]._PBRAO;\r\n";
  // Only the lower end is limited here, so an occlusion setting of 1.5 stays 1.5.
  AOut += "  l_AO = max(l_AO, PBR_Epsilon);\r\n";
  // Emissive is scaled in place, so it must have been set before and this step must run once only.
  // A value of 1.0 with a texel of 0.5 becomes 1.0 * 0.5 * 0.3 = 0.15.
  if (E)
    AOut += "  LOCALS.Emissive = LOCALS.Emissive * tex2D(_EmissiveTexture, " + UV + ").rgb * PBR_EmissiveFac;\r\n";
  else
    AOut += "  LOCALS.Emissive *= PBR_EmissiveFac;\r\n";
  // A shininess above 1 is read as a percentage: 80 becomes 0.8, while 1.0 stays as it is. The
  // short names N and V are used by the loop body and must not be declared again in this scope.
  // Shading is set to (1.0, 1.0) because the loop body does not compute it under PBR.
  Append(AOut,
         "  vec3 N = LOCALS.Normal.xyz;\n"
         "  vec3 V = LOCALS.FragViewDir.xyz;\n"
         "  float l_NdotV = max(0.0, dot(N, V));\n"
         "  float l_Shininess = _Material[0]._Shininess;\n"
         "  if(l_Shininess > 1.0){\n"
         "    l_Shininess /= 100.0;\n"
         "  }\n"
         "  float l_SpecularWeight = 1.0;\n"
         "  vec3 F90 = vec3(1.0);\n"
         "  float ior = 1.5f;\n"
         "  LOCALS.Shading = vec2(1.0, 1.0);\n"
         "  float l_LightIntensity = 0.0;\n");
  // With a specular map the gloss model replaces the metallic one. The roughness worked out above
  // is overwritten: a shininess of 0.8 and a texel alpha of 0.5 give a gloss of 0.4 and a
  // roughness of 0.6. The strongest channel of F0 is taken off the diffuse colour, so a bright
  // reflector has little diffuse light. Otherwise metallic blends both: albedo 0.8 and metallic
  // 0.5 give a diffuse of 0.4 and an F0 of 0.42, and the index of 1.5 leaves the roughness
  // unchanged.
  if (S)
    Append(AOut, "  vec3 F0 = _Material[0]._Specular.rgb;\n"
                 "  l_Roughness = l_Shininess;\n"
                 "  vec4 l_SGSample = sRGBToLinear(tex2D(_SpecularMapTexture, " + UV +
                     "));\n"
                     "  l_Roughness *= l_SGSample.a;\n"
                     "  F0 *= l_SGSample.rgb;\n"
                     "  float l_F0Max = max(max(F0.r, F0.g), F0.b);\n"
                     "  l_Roughness = clamp(1.0 - l_Roughness, PBR_Epsilon, 1.0);\n"
                     "  vec3 l_CDiff = l_Albedo * (1.0 - l_F0Max);\n");
  else
    Append(AOut,
           "  vec3 l_CDiff = mix(l_Albedo, vec3(0.0), l_Metallic);\n"
           "  l_Roughness = applyIorToRoughness(l_Roughness, ior);\n"
           "  vec3 F0 = mix(Fdielectric, l_Albedo, l_Metallic);\n");
  // The BRDF functions take the squared roughness, so 0.6 is passed on as 0.36. The three sums are
  // cleared here, which means that anything added to them before this point is lost; the loop and
  // the environment step must come later.
  Append(AOut,
         "  float l_AlphaRoughness = l_Roughness * l_Roughness;\n"
         "  LOCALS.Diffuse = vec3(0.0);\n"
         "  LOCALS.Specular = vec3(0.0);\n"
         "  LOCALS.Ambient = vec3(0.0);\n");
}

}  // namespace Vexaris
