// Lighting: light direction, falloff and attenuation functions, the shading functions of the
// Phong family, the lights loop and what runs in it, and the shadow functions and term.
#include "materials/Vexaris.Material.Default.GLSL.h"
#include "materials/Vexaris.Material.Default.GLSL.Text.h"

namespace Vexaris {

using GLSLText::Append;

// The printed function negates the whole of _Direction, w included, so the result points from the
// surface towards the light, which is what lightComputeDiffuse takes. It returns the distance to
// _Position as well, although the loop body gives type 0 an attenuation of 1.0 and so never
// applies that distance. It has no half vector parameter; GetLightDir fills that in.
void TVexarisGLSLGetDirLightDirectionFuncNode::Print(std::string& AOut) const {
  // The direction, falloff, attenuation and shading functions share this guard, so a caller and
  // the helpers it names are printed or left out together. GLSL wants a function declared before
  // it is called, so this node has to print ahead of the one for GetLightDir.
  if (!Has("LIGHTING")) return;
  Append(AOut,
         "float GetDirLightDir(in Light p_Light, in vec3 p_TransVertPos, inout vec4 p_LightDir){\n"
         "  vec3 l_VP = p_Light._Position.xyz - p_TransVertPos;\n"
         "  float l_Distance = length(l_VP);\n"
         "  p_LightDir = -p_Light._Direction;\n"
         "  return l_Distance;\n"
         "}\n"
         "\n");
}

// Direction and distance come from the same difference vector. With the light at (0, 3, 4) and the
// fragment at the origin, the distance is 5 and the direction is (0, 0.6, 0.8). The w of 0.0 means
// that no cone is packed. A fragment exactly at the light's position has no direction to
// normalize.
void TVexarisGLSLGetPointLightDirectionFuncNode::Print(std::string& AOut) const {
  if (!Has("LIGHTING")) return;
  Append(AOut,
         "float GetPointLightDir(in Light p_Light, in vec3 p_TransVertPos, inout vec4 p_LightDir, inout vec3 "
         "p_HalfVector){\n"
         "  vec3 l_VP = p_Light._Position.xyz - p_TransVertPos;\n"
         "  float l_Distance = length(l_VP);\n"
         "  p_LightDir = vec4(normalize(l_VP), 0.0);\n"
         "  p_HalfVector = normalize(l_VP + (-p_TransVertPos));\n"
         "  return l_Distance;\n"
         "}\n"
         "\n");
}

// The half vector here is simply the unit vector from the fragment to the light. getAttenuation
// relies on that: it negates the vector and compares it with the light's axis to get the cosine of
// the angle off the axis. Adding the view direction to it, as the point light version does, would
// shift the cutoff with the fragment's position.
void TVexarisGLSLGetSpotLightDirectionFuncNode::Print(std::string& AOut) const {
  if (!Has("LIGHTING")) return;
  Append(AOut,
         "float GetSpotLightDir(in Light p_Light, in vec3 p_TransVertPos, inout vec4 p_LightDir, inout vec3 "
         "p_HalfVector){\n"
         "  vec3 l_VP = p_Light._Position.xyz - p_TransVertPos;\n"
         "  float l_Distance = length(l_VP);\n"
         // Lit like a point light (towards the light from the fragment); the cone's exponent is
         // the spot's own share. w keeps what the axis carried (the cone packing's sign).
         "  p_LightDir = vec4(normalize(l_VP), -p_Light._Direction.w);\n"
         "  p_HalfVector = normalize(l_VP);\n"
         "  return l_Distance;\n"
         "}\n"
         "\n");
}

// Type 0 is directional and type 1 is a point light, while every other value takes the spot
// branch. getAttenuation and the loop body test for exactly 2, so a new type would get a spot's
// direction without its cone. Both results are out parameters and GetDirLightDir writes no half
// vector, hence the explicit zero; without it the value would be undefined. The three helpers must
// be printed before this function.
void TVexarisGLSLGetLightDirectionFuncNode::Print(std::string& AOut) const {
  if (!Has("LIGHTING")) return;
  Append(AOut,
         "float GetLightDir(in Light p_Light, in vec3 p_TransVertPos, out vec4 p_LightDir, out vec3 p_HalfVector){\n"
         "  float l_Distance = 0.0;\n"
         "  if(p_Light._LightType == 0){\n"
         "    l_Distance = GetDirLightDir(p_Light, p_TransVertPos, p_LightDir);\n"
         "    p_HalfVector = vec3(0.0);\n"
         "  }\n"
         "  else if(p_Light._LightType == 1){\n"
         "    l_Distance = GetPointLightDir(p_Light, p_TransVertPos, p_LightDir, p_HalfVector);\n"
         "  }\n"
         "  else{\n"
         "    l_Distance = GetSpotLightDir(p_Light, p_TransVertPos, p_LightDir, p_HalfVector);\n"
         "  }\n"
         "  return l_Distance;\n"
         "}\n"
         "\n");
}

// Two cosines are packed into the one w: the whole part holds the inner cosine in thousandths and
// the fraction holds the outer one. A w of 950.9 unpacks to an inner cosine of 0.95 and an outer
// one of 0.9. The difference is kept at 0.00001 or more, so equal cosines do not divide by zero.
void TVexarisGLSLGetSpotFalloffFuncNode::Print(std::string& AOut) const {
  if (!Has("LIGHTING")) return;
  // Without a packed cone (w at most 0.001) there is no falloff; returning early keeps the
  // 0 / 0 of an empty cone out of the clamp.
  Append(AOut,
         "float computeSpotFalloff(in vec4 p_LightDirection, in vec3 p_HalfVector){\n"
         "  if(p_LightDirection.w <= 0.001){\n"
         "    return 1.0;\n"
         "  }\n"
         "  vec3 l_L = normalize(p_HalfVector);\n"
         "  vec3 l_SpotDir = normalize(p_LightDirection.xyz);\n"
         "  float l_CurAngleCos = dot(-l_L, l_SpotDir);\n"
         "  float l_InnerAngleCos = floor(p_LightDirection.w) * 0.001;\n"
         "  float l_OuterAngleCos = fract(p_LightDirection.w);\n"
         "  float l_InnerMinusOuterAngleCos = max(l_InnerAngleCos - l_OuterAngleCos, 0.00001);\n"
         "  return clamp((l_CurAngleCos - l_OuterAngleCos) / l_InnerMinusOuterAngleCos, 0.0, 1.0);\n"
         "}\n"
         "\n");
}

// The distance term is one over a quadratic: with coefficients 1, 0.1 and 0.01 and a distance of
// 10 the sum is 3 and the result 0.333. The coefficients must not all be zero. For a spot,
// _SpotCosCutoff is a cosine and not an angle, so a larger value means a narrower cone. Below it
// the light gives 0, otherwise the cosine is raised to _SpotExponent: 0.9 with an exponent of 2
// leaves 0.81.
void TVexarisGLSLGetLightAttenuationFuncNode::Print(std::string& AOut) const {
  if (!Has("LIGHTING")) return;
  Append(AOut,
         "float getAttenuation(in Light p_Light, in float p_Distance, in vec3 p_HalfVector){\n"
         "  float l_Attenuation = 1.0 / (p_Light._ConstantAttenuation + p_Light._LinearAttenuation * p_Distance + "
         "p_Light._QuadraticAttenuation * p_Distance * p_Distance);\n"
         "  if(p_Light._LightType == 2){\n"
         "    float l_SpotEffect = dot(-p_HalfVector, normalize(p_Light._Direction.xyz));\n"
         "    if(l_SpotEffect < p_Light._SpotCosCutoff){\n"
         "      l_SpotEffect = 0.0;\n"
         "    }\n"
         "    else{\n"
         "      l_SpotEffect = pow(l_SpotEffect, p_Light._SpotExponent);\n"
         "    }\n"
         "    l_Attenuation *= l_SpotEffect;\n"
         "  }\n"
         "  return l_Attenuation;\n"
         "}\n"
         "\n");
}

// The dot products are cosines only when normal, view and light directions have unit length;
// nothing in these functions normalizes their arguments. The lower limit of 0 keeps a light behind
// the surface from subtracting light.
void TVexarisGLSLGetShadingFuncsNode::Print(std::string& AOut) const {
  if (!Has("LIGHTING")) return;
  Append(AOut,
         "float lightComputeDiffuse(in vec3 p_Normal, in vec3 p_LightDir){\n"
         "  return max(0.0, dot(p_Normal, p_LightDir));\n"
         "}\n"
         "\n");
  // The two models print functions with different names, and PHONG wins when both keys are set.
  // TVexarisGLSLGetLightShadingNode picks the name to call by the same test in the same order, so
  // the two must change together. In the Phong version the light direction points away from the
  // surface, so the reflected vector is negated: normal (0, 0, 1) and light (0.6, 0, 0.8) give
  // (-0.6, 0, 0.8).
  if (Has("PHONG"))
    Append(AOut,
           "float lightComputeSpecularPhong(in vec3 p_Normal, in vec3 p_ViewDir, in vec3 p_LightDir, in float "
           "p_Shiny){\n"
           "  vec3 l_R = -reflect(p_LightDir, p_Normal);\n"
           "  return pow(max(dot(l_R, p_ViewDir), 0.0), p_Shiny);\n"
           "}\n"
           "\n");
  else if (Has("BLINNPHONG"))
    Append(AOut,
           "float lightComputeSpecular(in vec3 p_Normal, in vec3 p_ViewDir, in vec3 p_LightDir, in float p_Shiny){\n"
           "  vec3 l_H = normalize(p_ViewDir + p_LightDir);\n"
           "  return pow(max(0.0, dot(l_H, p_Normal)), p_Shiny);\n"
           "}\n"
           "\n");
}

// ---- the loop -----------------------------------------------------------------------------------

TVexarisGLSLLightsLoopNode::TVexarisGLSLLightsLoopNode(TVexarisNodeBuilder* ABuilder)
    : TVexarisGLSLForLoopNode(ABuilder) {
  using O = TVexarisShaderNodeOperator;
  // The name is part of a contract: the nodes printed inside the loop write _Lights[i] as plain
  // text, so renaming the variable here breaks the shader. The raw pointer is taken before the
  // variable is moved into the assignment, because the later references need the node and
  // LVariable no longer holds it by then.
  auto LVariable = TVexarisGLSLVariable::Build(ABuilder, "i", TVexarisShaderNodeVariableType::stInt);
  TVexarisGLSLVariable* LI = LVariable.get();
  SetLoopVariable(TVexarisOperationNode::Build(ABuilder, O::snopAssign, std::move(LVariable),
                                               TVexarisGLSLConstantValue::Build(ABuilder, "", TValue(0))));
  // The count is looked up by name among the builder's globals. It stays null when there is no
  // builder or it has no globals, and the reference below is then built from null.
  TVexarisNodeEntity* LCount = nullptr;
  if (ABuilder && ABuilder->Globals())
    LCount = ABuilder->Globals()->FindNode(NodeClass<TVexarisVariableNode>(), "_LightsCount", true);
  // The comparison is strict, so a count of 3 runs the body for 0, 1 and 2, and a count of 0 skips
  // it.
  SetCondition(TVexarisOperationNode::Build(ABuilder, O::snopLT, TVexarisReferenceNode::Build(ABuilder, LI),
                                            TVexarisReferenceNode::Build(ABuilder, LCount)));
  // The increment has a single operand, so the right side is null.
  SetLoopOp(TVexarisOperationNode::Build(ABuilder, O::snopPostInc, TVexarisReferenceNode::Build(ABuilder, LI), nullptr));
}

// In a deferred build this node prints nothing of the loop, because the light sum is not formed in
// this pass.
void TVexarisGLSLLightsLoopNode::Print(std::string& AOut) const {
  if (!Has("LIGHTING") || Has("DEFERRED")) return;
  TVexarisGLSLForLoopNode::Print(AOut);
}

// This is the per-light step inside the loop, and its order matters: GetLightDir fills LightDir,
// LightVec and LightDist, which the falloff and attenuation calls then read. l_Falloff starts at
// 1.0 so that lights other than spots pass through unchanged. SceneAttenuation adds up over the
// lights and is not reset here.
void TVexarisGLSLGetLightShadingNode::Print(std::string& AOut) const {
  if (!Has("LIGHTING")) return;
  Append(AOut,
         "    LOCALS.LightType = _Lights[i]._LightType;\n"
         "    LOCALS.LightDist = GetLightDir(_Lights[i], vars.v_TransfVertPos, LOCALS.LightDir, LOCALS.LightVec);\n"
         "    float l_Falloff = 1.0;\n"
         "    if(LOCALS.LightType == 2){\n"
         "      l_Falloff = computeSpotFalloff(LOCALS.LightDir, LOCALS.LightVec);\n"
         "    }\n"
         "    if(LOCALS.LightType == 0){\n"
         "      LOCALS.Attenuation = 1.0;\n"
         "    }\n"
         "    else{\n"
         "      LOCALS.Attenuation = getAttenuation(_Lights[i], LOCALS.LightDist, LOCALS.LightVec);\n"
         "    }\n"
         "    LOCALS.SceneAttenuation += LOCALS.Attenuation;\n"
         "\n");
  // The physically based branch reads N, V, F0, F90, l_CDiff, l_NdotV, l_SpecularWeight and
  // l_AlphaRoughness, which TVexarisGLSLPBRPrepareNode declares. That node must therefore print
  // ahead of the loop, in the same scope or an outer one.
  if (Has("PBR")) {
    // l_NdotL is part of the radiance, so a light behind the surface adds nothing to either sum.
    // _Intensity is collected in l_LightIntensity and is not a factor of l_LightRad.
    Append(AOut,
           "    vec3 Lv = LOCALS.LightDir.xyz;\n"
           "    vec3 H = normalize(V + Lv);\n"
           "    l_LightIntensity += _Lights[i]._Intensity;\n"
           "    float l_NdotL = max(dot(N, Lv), 0.0);\n"
           "    float l_NdotH = max(dot(N, H), 0.0);\n"
           "    float l_VdotH = max(dot(V, H), 0.0);\n"
           // Each light's radiance carries its own attenuation and cone once.
           "    vec3 l_LightRad = _Lights[i]._Diffuse.rgb * LOCALS.Attenuation * l_Falloff * l_NdotL;\n"
           "    LOCALS.Diffuse += l_LightRad * BRDF_lambertian(F0, F90, l_CDiff, l_SpecularWeight, l_VdotH);\n"
           "    LOCALS.Specular += l_LightRad * BRDF_specularGGX(F0, F90, l_AlphaRoughness, l_SpecularWeight, l_VdotH, "
           "l_NdotL, l_NdotV, l_NdotH);\n");
    // Diffuse and Specular are already summed at this point, and TVexarisGLSLLightingSumNode
    // prints nothing under PBR, so no light is counted twice.
    return;
  }
  // Shading.x carries the diffuse factor and Shading.y the specular one. The y is cleared for each
  // light because, with neither PHONG nor BLINNPHONG, no later line sets it.
  Append(AOut,
         "    LOCALS.Shading.x = lightComputeDiffuse(LOCALS.Normal, LOCALS.LightDir.xyz);\n"
         "    LOCALS.Shading.y = 0.0;\n");
  // Null means that no specular function was printed, so no call may be written. The shininess
  // test in the printed text is needed because a power of 0 turns every positive cosine into 1:
  // pow(0.3, 0.0) would light the surface with a full highlight.
  const char* LSpecular = Has("PHONG") ? "lightComputeSpecularPhong" : Has("BLINNPHONG") ? "lightComputeSpecular" : nullptr;
  if (LSpecular)
    Append(AOut, std::string("    if(_Material[0]._Shininess <= 0.001){\n"
                             "      LOCALS.Shading.y = 0.0;\n"
                             "    }\n"
                             "    else{\n"
                             "      LOCALS.Shading.y = ") +
                     LSpecular +
                     "(LOCALS.Normal, LOCALS.FragViewDir, LOCALS.LightDir.xyz, _Material[0]._Shininess);\n"
                     "    }\n");
  // Both factors are scaled alike: shading (0.8, 0.5) with attenuation 0.5 and falloff 1.0 becomes
  // (0.4, 0.25).
  AOut += "    LOCALS.Shading = LOCALS.Shading * vec2(LOCALS.Attenuation) * vec2(l_Falloff);\r\n";
}

// This must follow the shading step of the same iteration, whose Shading it scales and then adds
// up. Ambient is added without attenuation or falloff, so a distant light still contributes it in
// full. _Intensity multiplies the diffuse part but not the ambient or specular part.
void TVexarisGLSLLightingSumNode::Print(std::string& AOut) const {
  if (!Has("LIGHTING") || Has("PBR")) return;
  Append(AOut,
         "    LOCALS.Shading *= _ShadingIntensity;\n"
         "    LOCALS.Ambient += _Lights[i]._Ambient.rgb;\n"
         "    LOCALS.Diffuse += _Lights[i]._Diffuse.rgb * _Lights[i]._Intensity * LOCALS.Shading.x;\n");
  if (Has("USE_SPECULAR")) AOut += "    LOCALS.Specular += _Lights[i]._Specular.rgb * LOCALS.Shading.y;\r\n";
  AOut += "\r\n";
}

// This assignment is the starting value that TVexarisGLSLSpecularMapNode adds to, so it has to be
// printed first. Without USE_SPECULAR the start is black rather than unset.
void TVexarisGLSLSpecularColorNode::Print(std::string& AOut) const {
  if (!Has("LIGHTING")) return;
  AOut += Has("USE_SPECULAR") ? "  LOCALS.SpecularColor = _Material[0]._Specular.rgb;\r\n"
                              : "  LOCALS.SpecularColor = vec3(0.0);\r\n";
}

// The texel is added to the material's specular colour, not multiplied with it, so the sum can
// exceed 1.
void TVexarisGLSLSpecularMapNode::Print(std::string& AOut) const {
  if (!Has("LIGHTING") || !Has("SPECULARMAP")) return;
  AOut += std::string("  LOCALS.SpecularColor += tex2D(_SpecularMapTexture, ") + GLSLText::FragmentUV(Builder()) +
          ").rgb;\r\n";
}

// ---- shadows ------------------------------------------------------------------------------------

void TVexarisGLSLBasicShadowFuncsNode::Print(std::string& AOut) const {
  // LIGHTING is not asked for here, unlike in TVexarisGLSLAddShadowNode, which prints the calls.
  if (!Has("SHADOW")) return;
  // Depth comparison wins when both methods are set. Its result is either 1.0 or the floor of 0.5.
  // The bias grows with the slope: a cosine of 0.6 gives 0.8 / 0.6 = 1.333, so 2.333 texel depths,
  // and the cosine's lower limit of 0.1 caps this near 10.95. The variance method returns a
  // gradual value with no floor: a variance of 0.0001 and a distance of 0.01 behind the mean give
  // 0.5, a distance of 0.02 gives 0.2.
  const bool LDepth = Has("SHADOWMAPPING");
  // With neither method nothing is printed, not even ShadowCalculationOfLight;
  // TVexarisGLSLAddShadowNode makes the same test and writes no call. In ShadowTexelDepth the
  // three gradients leave out the division by w, which cancels in the final product. Gradient
  // lengths of 0.1 across and 0.02 in depth on a map 1024 wide give 1 / 102.4 * 0.02, about
  // 0.0002.
  if (!LDepth && !Has("VARIANCESHADOWMAPPING")) return;
  // The comparison's margin is a length in the world per texel of the map, turned into the map's
  // depth by how fast that depth changes per world unit at the fragment, so it does not grow
  // with the map's depth range (what else stands in the scene) and a small caster keeps its
  // shadow. A 2000th of the depth is added for the rounding of the half-float depth the map
  // stores (the light passes keep that depth to what the map receives on).
  Append(AOut,
         "float ShadowTexelDepth(sampler2D p_ShadowMapTexture, mat4 p_ShadowMapMatrix, vec4 p_Pos){\n"
         "  vec3 l_Proj = p_Pos.xyz / p_Pos.w;\n"
         "  vec3 l_RowW = vec3(p_ShadowMapMatrix[0].w, p_ShadowMapMatrix[1].w, p_ShadowMapMatrix[2].w);\n"
         "  vec3 l_DX = vec3(p_ShadowMapMatrix[0].x, p_ShadowMapMatrix[1].x, p_ShadowMapMatrix[2].x) - l_Proj.x * l_RowW;\n"
         "  vec3 l_DY = vec3(p_ShadowMapMatrix[0].y, p_ShadowMapMatrix[1].y, p_ShadowMapMatrix[2].y) - l_Proj.y * l_RowW;\n"
         "  vec3 l_DZ = vec3(p_ShadowMapMatrix[0].z, p_ShadowMapMatrix[1].z, p_ShadowMapMatrix[2].z) - l_Proj.z * l_RowW;\n"
         "  vec2 l_Size = vec2(textureSize(p_ShadowMapTexture, 0));\n"
         "  float l_Texel = max(1.0 / max(length(l_DX) * l_Size.x, 1e-30), 1.0 / max(length(l_DY) * l_Size.y, 1e-30));\n"
         "  return l_Texel * length(l_DZ);\n"
         "}\n"
         "\n");
  // A fragment outside the light's projection (w <= 0, as with the zero matrix of a light
  // without a map) or beyond the map's far plane is lit.
  if (LDepth)
    Append(AOut,
           "float ShadowCalculation(sampler2D p_ShadowMapTexture, mat4 p_ShadowMapMatrix, mat4 p_ModelMatrix, vec4 "
           "p_LightDir){\n"
           "  const float c_MinVal = 0.5;\n"
           "  vec4 l_FragPosLightSpace = p_ShadowMapMatrix * (p_ModelMatrix * vars.v_VertPos);\n"
           "  if(l_FragPosLightSpace.w <= 0.0){\n"
           "    return 1.0;\n"
           "  }\n"
           "  vec3 l_ProjCoords = l_FragPosLightSpace.xyz / l_FragPosLightSpace.w;\n"
           "  if(l_ProjCoords.z > 1.0){\n"
           "    return 1.0;\n"
           "  }\n"
           "  float l_ClosestDepth = tex2D(p_ShadowMapTexture, l_ProjCoords.xy).r;\n"
           "  float l_CurrentDepth = l_ProjCoords.z;\n"
           "  float l_Cos = clamp(abs(dot(normalize(vars.v_TBN[2]), normalize(p_LightDir.xyz))), 0.1, 1.0);\n"
           "  float l_Slope = sqrt(1.0 - l_Cos * l_Cos) / l_Cos;\n"
           "  float l_Bias = ShadowTexelDepth(p_ShadowMapTexture, p_ShadowMapMatrix, l_FragPosLightSpace) * (1.0 + "
           "l_Slope) + abs(l_CurrentDepth) * 0.0005;\n"
           "  float l_Shadow = 1.0 - ((l_CurrentDepth - l_Bias > l_ClosestDepth) ? 1.0 : 0.0);\n"
           "  if(l_Shadow < c_MinVal){\n"
           "    l_Shadow = c_MinVal;\n"
           "  }\n"
           "  return l_Shadow;\n"
           "}\n"
           "\n");
  else
    Append(AOut,
           "float ShadowCalculation(sampler2D p_ShadowMapTexture, mat4 p_ShadowMapMatrix, mat4 p_ModelMatrix){\n"
           "  vec4 l_FragPosLightSpace = p_ShadowMapMatrix * vec4(vars.v_TransfVertPos, 1.0);\n"
           "  if(l_FragPosLightSpace.w <= 0.0){\n"
           "    return 1.0;\n"
           "  }\n"
           "  vec3 l_ProjCoords = l_FragPosLightSpace.xyz / l_FragPosLightSpace.w;\n"
           "  if(l_ProjCoords.z > 1.0){\n"
           "    return 1.0;\n"
           "  }\n"
           "  vec2 l_Moments = tex2D(p_ShadowMapTexture, l_ProjCoords.xy).rg;\n"
           "  float l_Step = ShadowTexelDepth(p_ShadowMapTexture, p_ShadowMapMatrix, l_FragPosLightSpace);\n"
           "  float l_D = l_ProjCoords.z - l_Moments.x - abs(l_ProjCoords.z) * 0.0005;\n"
           "  if(l_D <= 0.0){\n"
           "    return 1.0;\n"
           "  }\n"
           "  float l_Variance = max(l_Moments.y - l_Moments.x * l_Moments.x, 0.25 * l_Step * l_Step);\n"
           "  return l_Variance / (l_Variance + l_D * l_D);\n"
           "}\n"
           "\n");
  // Light n reads shadow map n (the samplers "ShadowMapTexture0" to "ShadowMapTexture7"); a light
  // without a bound map, or beyond the eighth, is lit. Only the lights with a map get a branch:
  // the rasteriser runs every branch of the chain under a mask, map look-up included.
  const auto* LBuilder = dynamic_cast<const TVexarisGLSLNodeBuilder*>(Builder());
  // With a builder of another type the light mask is unknown, so every map gets its branch.
  const unsigned LLights = LBuilder ? LBuilder->ShadowMapLights() : TVexarisGLSLNodeBuilder::AllShadowMapLights;
  // The signature is the same for both methods, so the caller need not know which one is active;
  // only the depth method passes p_LightDir on.
  AOut += "float ShadowCalculationOfLight(int p_Index, mat4 p_ModelMatrix, vec4 p_LightDir){\r\n";
  for (int N = 0; N < 8; ++N) {
    // Bit N stands for light N: a mask of 5 prints branches for lights 0 and 2.
    if (!(LLights & (1u << N))) continue;
    const std::string LIndex = std::to_string(N);
    AOut += "  if(p_Index == " + LIndex + "){\r\n    return ShadowCalculation(_ShadowMapTexture" + LIndex +
            ", _PassData[0]._ShadowMapMatrix[" + LIndex + "], p_ModelMatrix" + (LDepth ? ", p_LightDir" : "") +
            ");\r\n  }\r\n";
  }
  // This is reached by an index without a branch, and it keeps the function valid when the mask is
  // 0.
  AOut += "  return 1.0;\r\n}\r\n\r\n";
}

// Each pass of the loop adds one term, so ShadowSum is a sum over lights and not a factor: three
// lights, one of them at the depth method's floor, give 2.5. LightDir must already be set for this
// light.
void TVexarisGLSLAddShadowNode::Print(std::string& AOut) const {
  if (!Has("LIGHTING") || !Has("SHADOW")) return;
  if (Has("SHADOWMAPPING") || Has("VARIANCESHADOWMAPPING"))
    AOut += "    LOCALS.ShadowSum += ShadowCalculationOfLight(i, vars.v_ModelMatrix, LOCALS.LightDir);\r\n";
  else
    AOut += "    LOCALS.ShadowSum += 1.0;\r\n";  // no shadow method: no light is shadowed
}

}  // namespace Vexaris
