// Surface detail: normal packing, bumped normals, parallax occlusion, and the environment,
// reflection and refraction mixes.
#include "materials/Vexaris.Material.Default.GLSL.h"
#include "materials/Vexaris.Material.Default.GLSL.Text.h"

namespace Vexaris {

using GLSLText::Append;

// Unpacking takes a stored 0 .. 1 to -1 .. 1, so 0.5 becomes 0, and Common_PackNormal is the exact
// reverse.
void TVexarisGLSLPackingFuncsNode::Print(std::string& AOut) const {
  if (!Has("LIGHTING") || !Has("PACKED_NORMAL")) return;
  // The z of a two-channel normal comes from the still packed x and y; a sum above 1 gives 0,
  // not the NaN of a negative root.
  Append(AOut,
         "vec3 Common_UnpackNormal(in vec3 norm){\n"
         "  return norm * 2.0 - 1.0;\n"
         "}\n"
         "\n"
         "vec3 Common_UnpackNormalLA(in vec4 norm){\n"
         "  vec3 l_Normal = norm.agb;\n"
         "  l_Normal.b = sqrt(max(1.0 - l_Normal.x * l_Normal.x - l_Normal.y * l_Normal.y, 0.0));\n"
         "  return l_Normal * 2.0 - 1.0;\n"
         "}\n"
         "\n"
         "vec3 Common_PackNormal(in vec3 norm){\n"
         "  return norm * 0.5 + 0.5;\n"
         "}\n"
         "\n");
}

// Only BUMP is tested, since the function text depends on neither lighting nor the normal map;
// TVexarisGLSLGetBumpNormalNode, which writes the call, asks for all three keys.
void TVexarisGLSLBumpFuncsNode::Print(std::string& AOut) const {
  if (!Has("BUMP")) return;
  const bool LPOM = Has("POM");
  // A texel of almost zero length holds no direction, so it takes a separate path and returns
  // early instead of going through the usual decoding. A texel of (0.5, 0.5, 1.0) decodes to (0,
  // 0, 1).
  Append(AOut,
         "vec3 CalcBumpedNormal(in mat3 p_TBN, in float p_NormalIntensity, sampler2D p_NormalMap, vec2 p_TexCoord){\n"
         "  vec3 l_BumpMapNormal = tex2D(p_NormalMap, p_TexCoord).rgb;\n"
         "  if(length(l_BumpMapNormal) < 0.001){\n"
         "    l_BumpMapNormal = p_TBN[2].xyz * 2.0 - 1.0;\n"
         "    l_BumpMapNormal.b *= p_NormalIntensity;\n"
         "    return normalize(l_BumpMapNormal);\n"
         "  }\n"
         "  l_BumpMapNormal = normalize(l_BumpMapNormal * 2.0 - 1.0);\n");
  // Scaling b and normalizing again tilts the normal: (0.6, 0, 0.8) with an intensity of 0.5
  // becomes about (0.83, 0, 0.55), so a value below 1 strengthens the relief and one above 1
  // flattens it. With POM the same setting scales the parallax offset instead, and it is not
  // applied here as well.
  if (!LPOM)
    Append(AOut,
           "  l_BumpMapNormal.b *= p_NormalIntensity;\n"
           "  l_BumpMapNormal = normalize(l_BumpMapNormal);\n");
  // The result is normalized once more because interpolated basis vectors need not have unit
  // length.
  Append(AOut,
         "  return normalize(mat3(p_TBN[2], p_TBN[1], p_TBN[0]) * l_BumpMapNormal);\n"
         "}\n"
         "\n"
         "vec4 BumpSum(sampler2D p_BaseTex, vec2 p_TexCoord, vec3 p_Normal){\n"
         "  return tex2D(p_BaseTex, p_TexCoord.xy);\n"
         "}\n"
         "\n");
  // The z is rebuilt from x and y for a unit normal: (0.6, 0) gives 0.8. The limit at 0 avoids the
  // root of a negative number when x and y are too long together.
  if (!LPOM)
    Append(AOut,
           "vec3 ConvertDirectXNormalToOpenGL(vec3 p_Normal){\n"
           "  return vec3(p_Normal.x, p_Normal.y, sqrt(max(1.0 - dot(p_Normal.xy, p_Normal.xy), 0.0)));\n"
           "}\n"
           "\n");
}

// The printed function walks along the view ray in equal depth layers until the ray lies below the
// stored depth, then blends the last two coordinates by how far each missed the surface. Misses of
// -0.02 after and 0.03 before give a weight of 0.4 towards the previous one. The view direction
// must be a unit vector in tangent space with a z other than 0, as the offset divides by it.
void TVexarisGLSLPOMFuncsNode::Print(std::string& AOut) const {
  if (!Has("POM")) return;
  // Looking straight down uses 4 layers and a grazing view up to p_ParallaxLevels: with 32 levels
  // and a z of 0.5 there are 18. The step count is fixed before the loop, so a depth map that
  // never stops the ray cannot keep it running.
  Append(AOut,
         "vec2 ParallaxOcclusionMapping(in float p_NormalIntensity, in int p_ParallaxLevels, sampler2D p_DepthMap, vec2 "
         "p_Uv, vec3 p_FragViewDir, float p_Pivot){\n"
         "  float l_NumLayers = mix(float(p_ParallaxLevels), 4.0, max(dot(vec3(0.0, 0.0, 1.0), p_FragViewDir), 0.0));\n"
         "  float l_LayerDepth = 1.0 / l_NumLayers;\n"
         "  float l_CurrentLayerDepth = 0.0;\n"
         "  vec2 l_DeltaTexCoords = (p_FragViewDir.xy / p_FragViewDir.z) / l_NumLayers * p_NormalIntensity;\n"
         "  vec2 l_CurrentTexCoords = p_Uv + p_Pivot * l_DeltaTexCoords;\n"
         "  float l_CurrentDepthMapValue = tex2D(p_DepthMap, l_CurrentTexCoords).r;\n"
         "  int l_MaxSteps = int(l_NumLayers);\n"
         "  for(int l_Step = 0; l_Step < l_MaxSteps; l_Step++){\n"
         "    if(l_CurrentLayerDepth > l_CurrentDepthMapValue){\n"
         "      break;\n"
         "    }\n"
         "    l_CurrentTexCoords -= l_DeltaTexCoords;\n"
         "    l_CurrentDepthMapValue = tex2D(p_DepthMap, l_CurrentTexCoords).r;\n"
         "    l_CurrentLayerDepth += l_LayerDepth;\n"
         "  }\n"
         "  vec2 l_PrevTexCoords = l_CurrentTexCoords + l_DeltaTexCoords;\n"
         "  float l_AfterDepth = l_CurrentDepthMapValue - l_CurrentLayerDepth;\n"
         "  float l_BeforeDepth = tex2D(p_DepthMap, l_PrevTexCoords).r - l_CurrentLayerDepth + l_LayerDepth;\n"
         "  float l_Weight = l_AfterDepth / (l_AfterDepth - l_BeforeDepth);\n"
         "  return mix(l_CurrentTexCoords, l_PrevTexCoords, l_Weight);\n"
         "}\n"
         "\n");
}

// The vector stands left of the matrix, which multiplies by the transpose; that takes world
// positions into tangent space as long as the basis is orthonormal. LOCALS.TexCoord0 is replaced,
// so a texture read that should follow the relief has to be printed after this node.
void TVexarisGLSLPOMApplyNode::Print(std::string& AOut) const {
  if (!Has("POM")) return;
  Append(AOut,
         "  LOCALS.Normal = vars.v_TBN[2];\n"
         "  mat3 l_TBN2 = vars.v_TBN;\n"
         "  vec3 l_TanViewPos = _EyePos.xyz * l_TBN2;\n"
         "  vec3 l_TanFragPos = LOCALS.TransfVertPos.xyz * l_TBN2;\n"
         "  vec3 l_POMViewDir = normalize(l_TanViewPos - l_TanFragPos);\n");
  // Without a texture the coordinates are left alone, but the normal and the view direction above
  // are still set.
  if (!Has("USE_TEXTURE")) return;
  // The depth map is read with y flipped; the result is flipped back into the mesh's coordinates.
  Append(AOut,
         "  vec2 l_POM_UV = vec2(LOCALS.TexCoord0.x, 1.0 - LOCALS.TexCoord0.y);\n"
         "  LOCALS.TexCoord0 = ParallaxOcclusionMapping(_PassData[0]._NormalIntensity, _PassData[0]._ParallaxLevels, "
         "_POMTexture, l_POM_UV, l_POMViewDir.xyz, 0.0);\n"
         "  LOCALS.TexCoord0.y = 1.0 - LOCALS.TexCoord0.y;\n");
  // The test is on the shifted coordinates against 0 .. 1, so a mesh that repeats its texture also
  // loses the fragments beyond that range: a coordinate of 1.2 is discarded.
  if (Has("POM_DISCARD"))
    Append(AOut,
           "  if((LOCALS.TexCoord0.x > 1.0) || (LOCALS.TexCoord0.y > 1.0) || (LOCALS.TexCoord0.x < 0.0) || "
           "(LOCALS.TexCoord0.y < 0.0)){\n"
           "    discard;\n"
           "  }\n");
}

// BUMP is required because CalcBumpedNormal is printed only with it. The call replaces
// LOCALS.Normal, including the one set by the parallax step, so it belongs after that step and
// before the lighting.
void TVexarisGLSLGetBumpNormalNode::Print(std::string& AOut) const {
  if (!Has("LIGHTING") || !Has("NORMALMAP") || !Has("BUMP")) return;
  AOut += std::string("  LOCALS.Normal = CalcBumpedNormal(vars.v_TBN, _PassData[0]._NormalIntensity, _NormalMapTexture, ") +
          GLSLText::FragmentUV(Builder()) + ");\r\n";
}

void TVexarisGLSLAddEnvironmentNode::Print(std::string& AOut) const {
  if (!Has("ENVIRONMENT")) return;
  // Under PBR the environment is added to the light sums instead of being mixed into the base
  // colour. It uses l_Roughness, l_AO, F0 and l_NdotV from TVexarisGLSLPBRPrepareNode, which is
  // printed only with LIGHTING, hence the extra test. It must come after that node, which clears
  // the sums.
  if (Has("PBR")) {
    if (!Has("LIGHTING")) return;
    // A rougher surface gets a higher mip value and so a softer image: 0.5 gives 4.0. Refraction
    // is weakened by the occlusion, while reflection goes through getIBLRadianceGGX and depends on
    // the view angle. Both use the mesh normal from v_TBN, not the bumped one.
    Append(AOut,
           "  vec3 l_EnvPos = (_PassData[0]._ReflectTextureMatrix * vec4(vars.v_TransfVertPos.xyz, 1.0)).xyz;\n"
           "  vec3 l_InvFragViewDir = -normalize(LOCALS.FragViewDir.xyz);\n"
           "  vec3 l_EnvNormal = normalize(vars.v_TBN[2]);\n"
           "  float l_MipMapLevel = l_Roughness * 8.0;\n"
           "  if(_PassData[0]._RefractionPower > 0.0){\n"
           "    vec3 l_RefrViewDir = l_EnvPos + refract(l_InvFragViewDir, l_EnvNormal, 1.0 / 1.52);\n"
           "    vec4 l_EnvTex = texture(_EnvironmentTexture, l_RefrViewDir, l_MipMapLevel);\n"
           "    LOCALS.Diffuse += l_EnvTex.rgb * _PassData[0]._RefractionPower * l_AO;\n"
           "  }\n"
           "  if(_PassData[0]._ReflectionPower > 0.0){\n"
           "    vec3 l_ReflViewDir = l_EnvPos + reflect(l_InvFragViewDir, l_EnvNormal);\n"
           "    vec4 l_EnvTex = texture(_EnvironmentTexture, l_ReflViewDir, l_MipMapLevel);\n"
           "    l_EnvTex.rgb *= _PassData[0]._ReflectionPower;\n"
           "    LOCALS.Specular += getIBLRadianceGGX(l_EnvTex.rgb, l_NdotV, l_Roughness, F0, l_SpecularWeight);\n"
           "  }\n");
    // Going on would declare l_EnvPos and the other locals a second time in the same scope.
    return;
  }
  // The view direction points from the surface to the eye; reflect and refract take the
  // incident direction, from the eye to the surface.
  // _ReflectTextureMatrix carries the fragment from the world into the map's frame.
  Append(AOut,
         "  vec3 l_EnvPos = (_PassData[0]._ReflectTextureMatrix * vec4(vars.v_TransfVertPos.xyz, 1.0)).xyz;\n"
         "  vec3 l_InvFragViewDir = -normalize(LOCALS.FragViewDir.xyz);\n"
         "  vec3 l_EnvNormal = normalize(vars.v_TBN[2]);\n"
         "  if(_PassData[0]._RefractionPower > 0.0){\n"
         "    float l_RefrRatio = 1.0 / 1.52;\n"
         "    vec3 l_RefrViewDir = l_EnvPos + refract(l_InvFragViewDir, l_EnvNormal, l_RefrRatio);\n"
         "    vec4 l_EnvTex = texCube(_EnvironmentTexture, l_RefrViewDir);\n"
         "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_EnvTex, _PassData[0]._RefractionPower);\n"
         "  }\n"
         "  if(_PassData[0]._ReflectionPower > 0.0){\n"
         "    vec3 l_ReflViewDir = l_EnvPos + reflect(l_InvFragViewDir, l_EnvNormal);\n"
         "    vec4 l_EnvTex = texCube(_EnvironmentTexture, l_ReflViewDir);\n"
         "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_EnvTex, _PassData[0]._ReflectionPower);\n"
         "  }\n");
}

// The power is the share of the reflection: 0.25 keeps three quarters of the base colour, and
// alpha is mixed the same way. A power of 0 skips the texture read. The projective read divides by
// the last coordinate, so the varying must be passed on undivided.
void TVexarisGLSLAddReflectionNode::Print(std::string& AOut) const {
  if (!Has("REFLECTION")) return;
  Append(AOut,
         "  if(_PassData[0]._ReflectionPower > 0.0){\n"
         "    vec4 l_ReflTex = tex2DProj(_ReflectionTexture, vars.v_ReflProjTextureCoords);\n"
         "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_ReflTex, _PassData[0]._ReflectionPower);\n"
         "  }\n");
}

// This mixes into whatever LOCALS.BaseColor holds by then, so when reflection is active too, the
// step printed last weighs on the result of the other.
void TVexarisGLSLAddRefractionNode::Print(std::string& AOut) const {
  if (!Has("REFRACTION")) return;
  // The pass drew the view from the same camera: the fragment's own screen position, its clip
  // position taken into 0 .. 1 by the pass's texture matrix, shows what lies behind it.
  Append(AOut,
         "  if(_PassData[0]._RefractionPower > 0.0){\n"
         "    vec4 l_RefrTex = tex2DProj(_RefractionTexture, _PassData[0]._RefractTextureMatrix * vars.v_WorldViewProjVertPos);\n"
         "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_RefrTex, _PassData[0]._RefractionPower);\n"
         "  }\n");
}

}  // namespace Vexaris
