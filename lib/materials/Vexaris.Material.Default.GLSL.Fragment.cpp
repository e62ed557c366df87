// The fragment program: its tree, locals, set-up, base colour, colour merges and outputs.
#include "materials/Vexaris.Material.Default.GLSL.h"

#include "gfx/Types3D.h"
#include "materials/Vexaris.Material.Default.GLSL.Text.h"
#include "rtl/Colors.h"
#include "rtl/Format.h"
#include "rtl/Types.h"

namespace Vexaris {

using GLSLText::Append;
using VT = TVexarisShaderNodeVariableType;

namespace {

// Builds one fragment output with its location. The name serves both as node id and as GLSL
// variable name, and the nodes below write to that name in their text, so renaming an output means
// changing those texts too. A null ADefine attaches no define. The caller takes ownership and
// hands the node to the tree.
std::unique_ptr<TVexarisGLSLLayoutLocation> Output(TVexarisNodeBuilder* ABuilder, int AIndex, const char* AName,
                                                   VT AType, const char* ADefine) {
  auto LNode = std::make_unique<TVexarisGLSLLayoutLocation>(ABuilder);
  LNode->Kind = TVexarisGLSLLayoutKind::LayoutOutput;
  LNode->Index = AIndex;
  LNode->SetId(AName);
  LNode->SetVariable(TVexarisGLSLVariable::Build(ABuilder, AName, AType));
  if (ADefine) LNode->AddDefine(ADefine);
  return LNode;
}

}  // namespace

namespace GLSLText {
// Has to agree with the curve search that prints toneMap: true here makes the merge or the
// tone-mapping node write a call, which compiles only if the function was printed. A define added
// to the array beyond that search's ten entries would break this.
bool AnyToneMapping(const TVexarisNodeBuilder* ABuilder) {
  for (const char* LDefine : VexarisToneMappingDefines)
    if (ABuilder->Defined(LDefine)) return true;
  return false;
}
}  // namespace GLSLText

// Declares the struct behind LOCALS, through which the nodes of main and the surface stage pass
// their results on. The defines on a member say which features it belongs to, so text that reads a
// member has to be printed under matching conditions; the weighted blending node, for example,
// reads Specular only with LIGHTING.
TVexarisGLSLFragmentShaderLocalsStructNode::TVexarisGLSLFragmentShaderLocalsStructNode(TVexarisNodeBuilder* ABuilder)
    : TVexarisGLSLLocalsStructNode(ABuilder) {
  SetId("TLocals");
  const TValue LBlack3 = TPoint3D::Create(0, 0, 0);
  const TValue LWhite3 = TPoint3D::Create(1, 1, 1);
  // Attaches the listed defines to the new member and returns it, so that a caller can chain
  // further settings, as the light sums below do.
  auto Add = [this](const char* AName, VT AType, std::initializer_list<const char*> ADefines,
                    const TValue& AValue = TValue()) {
    TVexarisVariableNode* LMember = AddDeclaration(AName, AType, "", false, 0, AValue);
    for (const char* D : ADefines) LMember->AddDefine(D);
    return LMember;
  };
  Add("LightDir", VT::stVec4, {"LIGHTING"});
  Add("LightVec", VT::stVec3, {"LIGHTING"});
  Add("LightType", VT::stInt, {"LIGHTING"});
  Add("LightDist", VT::stFloat, {"LIGHTING"});
  Add("Attenuation", VT::stFloat, {"LIGHTING"}, 1.0);
  // Starts at 0 because the PBR merge takes a value above 0 as the sign that some light reached
  // the fragment.
  Add("SceneAttenuation", VT::stFloat, {"LIGHTING"}, 0.0);
  // The light sums start black so that lights can be added to them. DEFERRED writes no lights
  // loop, so there they start white, and the merge's products then pass the material colours
  // through instead of blacking them out.
  for (const char* N : {"Ambient", "Diffuse", "Specular"})
    Add(N, VT::stVec3, {"LIGHTING"}, LBlack3)->SetConditionalValue("DEFERRED", LWhite3);
  // Carries no define, since the unlit merge and the outputs read it as well.
  Add("Emissive", VT::stVec3, {}, LBlack3);
  Add("TexCoord0", VT::stVec2, {"USE_TEXTURE"});
  Add("TexCoord1", VT::stVec2, {"USE_TEXCOORD1", "USE_TEXTURE"});
  Add("TexCoord2", VT::stVec2, {"USE_TEXCOORD2", "USE_TEXTURE"});
  Add("TexCoord3", VT::stVec2, {"USE_TEXCOORD3", "USE_TEXTURE"});
  Add("TransfVertPos", VT::stVec3, {});
  Add("FragDepth", VT::stFloat, {});
  Add("Normal", VT::stVec3, {});
  Add("FragViewDir", VT::stVec3, {});
  Add("SpecularColor", VT::stVec3, {"LIGHTING"}, LBlack3);
  // Opaque white is the neutral start: a product with it changes nothing, and the alpha cutoff
  // lets it through as long as its threshold is not above 1.
  Add("BaseColor", VT::stVec4, {}, TAlphaColorF::Create(1, 1, 1, 1));
  Add("SumColor", VT::stVec3, {}, LWhite3);
  Add("Alpha", VT::stFloat, {}, 1.0);
  Add("Shading", VT::stVec2, {"LIGHTING"});
  Add("ShadowSum", VT::stFloat, {"LIGHTING", "SHADOW"}, 0.0);
  Add("BumpSum", VT::stVec2, {}, TPointF::Create(1, 1));
}

// Lays out the whole fragment program as a tree of nodes that print their own text. Order is part
// of the logic: functions have to stand before their callers, and a node that reads a LOCALS
// member has to follow the one that writes it.
void TVexarisGLSLFragmentShader::BuildNodeTree() {
  TVexarisCompositeNode* LRoot = SourceCode();
  LRoot->AddNew<TVexarisGLSLPragma>();
  auto* LGlobals = LRoot->AddNew<TVexarisGlobalsNode>();
  SetGlobals(LGlobals);
  auto* LMain = LRoot->AddNew<TVexarisGLSLMainNode>();
  SetEntryPoint(LMain);

  // The index is the output location, which must match the attachment order of the framebuffer
  // drawn into. Locations 0 to 4 carry no define; 5 to 7 belong to DEFERRED, the only mode in
  // which the nodes below write them.
  LGlobals->AddNode(Output(this, 0, "o_Albedo", VT::stVec4, nullptr));
  LGlobals->AddNode(Output(this, 1, "o_Alpha", VT::stFloat, nullptr));
  LGlobals->AddNode(Output(this, 2, "o_Position", VT::stVec4, nullptr));
  LGlobals->AddNode(Output(this, 3, "o_Normals", VT::stVec3, nullptr));
  LGlobals->AddNode(Output(this, 4, "o_Emissive", VT::stVec3, nullptr));
  LGlobals->AddNode(Output(this, 5, "o_Components", VT::stVec4, "DEFERRED"));
  LGlobals->AddNode(Output(this, 6, "o_Ambient", VT::stVec3, "DEFERRED"));
  LGlobals->AddNode(Output(this, 7, "o_Specular", VT::stVec3, "DEFERRED"));

  TVexarisCompositeNode* LTypes = LGlobals->Types();
  LTypes->AddNew<TVexarisGLSLLightType>();
  LTypes->AddNew<TVexarisGLSLTextureType>();
  LTypes->AddNew<TVexarisGLSLMaterialType>();
  LTypes->AddNew<TVexarisGLSLPassDataType>();
  // The pointer is kept because the node that sets up the locals in main needs this struct; the
  // tree owns it.
  auto* LLocalsStruct = LTypes->AddNew<TVexarisGLSLFragmentShaderLocalsStructNode>();
  LGlobals->Uniforms()->AddNew<TVexarisGLSLUBOShaderData>();
  LGlobals->Uniforms()->AddNew<TVexarisGLSLTextureAtlasUniformsNode>();
  LGlobals->Varying()->AddNew<TVexarisGLSLInOutNode>()->Mode = TVexarisGLSLInOutMode::VaryingIn;

  // GLSL has no forward use of functions, so the order counts: the texture functions come before
  // the atlas function, which calls tex2D, and before the tone-mapping functions, which call
  // linearTosRGB.
  TVexarisCompositeNode* LFunctions = LGlobals->Functions();
  LFunctions->AddNew<TVexarisGLSLPackingFuncsNode>();
  LFunctions->AddNew<TVexarisGLSLGetDirLightDirectionFuncNode>();
  LFunctions->AddNew<TVexarisGLSLGetPointLightDirectionFuncNode>();
  LFunctions->AddNew<TVexarisGLSLGetSpotLightDirectionFuncNode>();
  LFunctions->AddNew<TVexarisGLSLGetLightDirectionFuncNode>();
  LFunctions->AddNew<TVexarisGLSLGetSpotFalloffFuncNode>();
  LFunctions->AddNew<TVexarisGLSLGetLightAttenuationFuncNode>();
  LFunctions->AddNew<TVexarisGLSLGetShadingFuncsNode>();
  LFunctions->AddNew<TVexarisGLSLGetTextureFuncsNode>();
  LFunctions->AddNew<TVexarisGLSLGetTextureAtlasFuncNode>();
  LFunctions->AddNew<TVexarisGLSLBasicShadowFuncsNode>();
  LFunctions->AddNew<TVexarisGLSLBumpFuncsNode>();
  LFunctions->AddNew<TVexarisGLSLPOMFuncsNode>();
  LFunctions->AddNew<TVexarisGLSLPBRFuncsNode>();
  LFunctions->AddNew<TVexarisGLSLToneMappingFuncsNode>();
  LFunctions->AddNew<TVexarisGLSLFogFuncNode>();
  LFunctions->AddNew<TVexarisSurfaceShaderFuncNode>();

  // Clipping comes first, so a fragment behind the plane is dropped before further work is done.
  // It reads only varyings and options, so it does not need LOCALS.
  LMain->AddNew<TVexarisGLSLClippingPlaneNode>();
  LMain->AddNew<TVexarisGLSLMatricesOutNode>();
  // Has to precede the nodes that write to LOCALS.
  LMain->AddNew<TVexarisGLSLLightingLocalsNode>()->SetStruct(LLocalsStruct);
  LMain->AddNew<TVexarisGLSLSpecularColorNode>();
  LMain->AddNew<TVexarisGLSLEmissiveColorNode>();
  // The position must be set before the view direction, which is computed from
  // LOCALS.TransfVertPos.
  LMain->AddNew<TVexarisGLSLGetTransfVertPosNode>();
  LMain->AddNew<TVexarisGLSLGetNormalNode>();
  LMain->AddNew<TVexarisGLSLGetFragViewDirNode>();
  LMain->AddNew<TVexarisGLSLTextureCoordsNode>();
  LMain->AddNew<TVexarisGLSLPOMApplyNode>();
  LMain->AddNew<TVexarisGLSLGetBumpNormalNode>();
  LMain->AddNew<TVexarisGLSLPBRPrepareNode>();
  // The three shading nodes are added to the loop, not to main, so that their text belongs to the
  // work done for each light.
  auto* LLoop = LMain->AddNew<TVexarisGLSLLightsLoopNode>();
  LLoop->AddNew<TVexarisGLSLGetLightShadingNode>();
  LLoop->AddNew<TVexarisGLSLLightingSumNode>();
  LLoop->AddNew<TVexarisGLSLAddShadowNode>();

  // The surface stage is built apart from main and its ownership passes to the builder at the end.
  // Its order is a pipeline: base colour, merge with the light sums, tone mapping, brightness,
  // then o_Albedo. Colour clipping reads o_Albedo and stands before fog, so the key colour is
  // compared unfogged. The weighted blending comes last because it replaces o_Albedo with a
  // weighted sum term that later colour steps could no longer treat as a colour.
  auto LSurface = std::make_unique<TVexarisSurfaceShaderNode>(this);
  LSurface->AddNew<TVexarisGLSLGetBaseColorNode>();
  LSurface->AddNew<TVexarisGLSLAlphaCutoffNode>();
  LSurface->AddNew<TVexarisGLSLSpecularMapNode>();
  LSurface->AddNew<TVexarisGLSLAddEnvironmentNode>();
  LSurface->AddNew<TVexarisGLSLAddReflectionNode>();
  LSurface->AddNew<TVexarisGLSLAddRefractionNode>();
  LSurface->AddNew<TVexarisGLSLSurfaceShaderExec>();
  LSurface->AddNew<TVexarisGLSLMergedColorOutputNode>();
  LSurface->AddNew<TVexarisGLSLTonemappingNode>();
  LSurface->AddNew<TVexarisGLSLBrightnessColorNode>();
  LSurface->AddNew<TVexarisGLSLFragColorOutputNode>();
  LSurface->AddNew<TVexarisGLSLColorClipNode>();
  LSurface->AddNew<TVexarisGLSLFogApplyNode>();
  LSurface->AddNew<TVexarisGLSLWeightedBlendedOITNode>();
  SetSurfaceShader(std::move(LSurface));
}

// ---- set-up -------------------------------------------------------------------------------------

void TVexarisGLSLClippingPlaneNode::Print(std::string& AOut) const {
  // The defines decide whether the test is in the program, bit 0x01 of _Options whether it acts
  // for a given draw. A distance of exactly 0 is kept. FRAGMENTSHADER is required because discard
  // exists only in that stage.
  if (!Has("FRAGMENTSHADER") || !Has("CLIPPINGPLANE")) return;
  Append(AOut,
         "  const int c_ClipPlaneFlag = 0x01;\n"
         "  if(((_Options & c_ClipPlaneFlag) == c_ClipPlaneFlag) && (vars.v_ClipDistance < 0.0)){\n"
         "    discard;\n"
         "  }\n");
}

// The alpha of the emissive colour acts as its strength: (1.0, 0.5, 0.0) with alpha 0.5 gives
// (0.5, 0.25, 0.0). Without the feature, zero is written explicitly, so the later additions change
// nothing.
void TVexarisGLSLEmissiveColorNode::Print(std::string& AOut) const {
  if (Has("USE_EMISSIVE"))
    AOut += "  LOCALS.Emissive = _Material[0]._Emissive.rgb * _Material[0]._Emissive.a;\r\n";
  else
    AOut += "  LOCALS.Emissive = vec3(0.0);\r\n";
}

// FragDepth is the window depth from gl_FragCoord. The forward translucent output stores it beside
// the position.
void TVexarisGLSLGetTransfVertPosNode::Print(std::string& AOut) const {
  Append(AOut,
         "  LOCALS.TransfVertPos = vars.v_TransfVertPos.xyz;\n"
         "  LOCALS.FragDepth = gl_FragCoord.z;\n");
}

void TVexarisGLSLGetNormalNode::Print(std::string& AOut) const {
  // Under BUMP the bump node sets the normal; where it does not write (no lighting or no normal
  // map) the normal still has to be set.
  const bool LBumpNormal = Has("LIGHTING") && Has("NORMALMAP") && Has("BUMP");
  // The vertex normal is left out only where BUMP comes with POM or with both LIGHTING and
  // NORMALMAP. BUMP with a normal map but neither lighting nor POM still takes the normal from the
  // third column of the tangent matrix.
  if (Has("BUMP") && (LBumpNormal || Has("POM"))) return;
  AOut += "  LOCALS.Normal = vars.v_TBN[2];\r\n";
}

// Points from the surface to the eye. Both positions have to be in the same space, and
// LOCALS.TransfVertPos must already be set.
void TVexarisGLSLGetFragViewDirNode::Print(std::string& AOut) const {
  AOut += "  LOCALS.FragViewDir = normalize(_EyePos.xyz - LOCALS.TransfVertPos.xyz);\r\n";
}

// Tiles the coordinates and wraps them into 0 to 1: 0.75 with a tiling of 2 gives 1.5 and so 0.5.
// GLSL's mod rounds down, so -0.25 becomes 0.75 rather than staying negative.
void TVexarisGLSLTextureCoordsNode::Print(std::string& AOut) const {
  if (!Has("USE_TEXTURE")) return;
  Append(AOut,
         "  LOCALS.TexCoord0 = vars.v_TexCoord0;\n"
         "  vec2 l_Tiling0 = _Material[0]._Texture[0]._Tiling;\n"
         "  LOCALS.TexCoord0 = vec2(mod(LOCALS.TexCoord0.x * l_Tiling0.x, 1.0), mod(LOCALS.TexCoord0.y * "
         "l_Tiling0.y, 1.0));\n");
  // The number goes into the name of the tiling variable because the sets share one scope in main,
  // where a repeated name would not compile. The format has nine placeholders and takes one N for
  // each; a change to the text has to keep the two in step.
  for (int N = 1; N <= 3; ++N) {
    if (!Has(("USE_TEXCOORD" + std::to_string(N)).c_str())) continue;
    // Each coordinate set takes the tiling of its own pool slot.
    Append(AOut, Format("  LOCALS.TexCoord%d = vars.v_TexCoord%d;\n"
                        "  vec2 l_Tiling%d = _Material[0]._Texture[%d]._Tiling;\n"
                        "  LOCALS.TexCoord%d = vec2(mod(LOCALS.TexCoord%d.x * l_Tiling%d.x, 1.0), "
                        "mod(LOCALS.TexCoord%d.y * l_Tiling%d.y, 1.0));\n",
                        {N, N, N, N, N, N, N, N, N}));
  }
}

// ---- base colour --------------------------------------------------------------------------------

namespace {

// Picks the source of the base colour: texture times vertex colour, texture alone, vertex colour
// alone, or the material's diffuse colour. A texture counts only if USE_TEXTURE and USE_TEXTURE0
// are both set. BaseColorIsDiffuse below repeats this choice, so a new source must be added in
// both places.
void BaseColorChoice(const TVexarisNodeBuilder* B, bool ALit, std::string& AOut) {
  const bool LTexture = B->Defined("USE_TEXTURE") && B->Defined("USE_TEXTURE0");
  const bool LVertexColor = B->Defined("USE_VERTEXCOLOR");
  if (LTexture && LVertexColor) {
    AOut += "  LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0) * vars.v_Color0;\r\n";
    AOut += ALit ? "  LOCALS.Alpha = LOCALS.BaseColor.a * vars.v_Color0.a;\r\n" : "  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n";
  } else if (LTexture) {
    AOut += "  LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0);\r\n";
    AOut += "  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n";
  } else if (LVertexColor) {
    AOut += "  LOCALS.BaseColor = vars.v_Color0;\r\n";
    AOut += ALit ? "  LOCALS.Alpha = vars.v_Color0.a;\r\n" : "  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n";
  } else {
    // ALit changes only the wording of the alpha line here: both forms read the same diffuse
    // alpha.
    AOut += "  LOCALS.BaseColor = _Material[0]._Diffuse;\r\n";
    AOut += ALit ? "  LOCALS.Alpha = _Material[0]._Diffuse.a;\r\n" : "  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n";
  }
}

// Point sprites span their cell with gl_PointCoord and take rotation, alpha scale and fade from
// the particle settings. Other geometry works out its atlas coordinate beforehand and passes a
// point coordinate of zero, so the size term in GetTextureAtlasColor vanishes and that coordinate
// is sampled directly. In both cases a false result discards the fragment.
void AtlasBaseColor(const TVexarisNodeBuilder* B, std::string& AOut) {
  const std::string LUV = GLSLText::FragmentUV(B);
  if (B->Defined("USE_POINTSPRITE")) {
    Append(AOut, "  if(!GetTextureAtlasColor(_Texture0, " + LUV +
                     ", vars.v_ParticleSettings, gl_PointCoord, _TextureSize, LOCALS.BaseColor)){\n"
                     "    discard;\n"
                     "  }\n");
  } else {
    // No rotation, full alpha scale, no rim fade: the atlas texel as it is.
    Append(AOut, "  vec2 l_OfsTexCoord0 = " + LUV +
                     " / _TextureSize + _TextureOfs;\n"
                     "  vec4 l_PointSettings = vec4(0.0, 0.0, 1.0, 0.0);\n"
                     "  if(!GetTextureAtlasColor(_Texture0, l_OfsTexCoord0, l_PointSettings, vec2(0.0, 0.0), "
                     "_TextureSize, LOCALS.BaseColor)){\n"
                     "    discard;\n"
                     "  }\n");
  }
  // This o_Albedo is provisional: the colour output node writes it again from SumColor and
  // LOCALS.Alpha.
  Append(AOut,
         "  o_Albedo = LOCALS.BaseColor;\n"
         "  LOCALS.Alpha = LOCALS.BaseColor.a;\n");
}

}  // namespace

// BUMP is decided first, then the atlas, then the general choice, so an atlas has no effect on the
// base colour under BUMP.
void TVexarisGLSLGetBaseColorNode::Print(std::string& AOut) const {
  const TVexarisNodeBuilder* B = Builder();
  if (Has("BUMP")) {
    if (Has("PBR")) {
      // Lit PBR with BUMP prints nothing at this point, so BaseColor keeps what it held before.
      // Only the unlit variant needs a colour from here.
      if (!Has("LIGHTING")) BaseColorChoice(B, false, AOut);
      return;
    }
    if (Has("USE_TEXTURE") && Has("USE_TEXTURE0"))
      AOut += "  LOCALS.BaseColor = BumpSum(_Texture0, LOCALS.TexCoord0, LOCALS.Normal);\r\n";
    else
      AOut += "  LOCALS.BaseColor = _Material[0]._Diffuse;\r\n";
    AOut += "  LOCALS.Alpha = LOCALS.BaseColor.a;\r\n";
    return;
  }
  if (Has("USE_TEXTURE_ATLAS")) return AtlasBaseColor(B, AOut);
  BaseColorChoice(B, Has("LIGHTING"), AOut);
}

// The x component is the switch and y the threshold. With a threshold of 0.5 an alpha of 0.49 is
// discarded and 0.5 is kept. The test reads the base colour's own alpha, so the opacity factor
// applied later in the colour output does not make a fading surface vanish early.
void TVexarisGLSLAlphaCutoffNode::Print(std::string& AOut) const {
  if (!Has("USE_ALPHACUTOFF")) return;
  Append(AOut,
         "  if((_Material[0]._AlphaCutoff.x > 0.01) && (LOCALS.BaseColor.a < _Material[0]._AlphaCutoff.y)){\n"
         "    discard;\n"
         "  }\n");
}

// ---- colour merge -------------------------------------------------------------------------------

namespace {

// Joins the PBR light sums into SumColor and leaves it encoded for display. The text uses l_AO,
// l_Shininess and l_LightIntensity without declaring them, so earlier nodes have to.
void PBRMerge(const TVexarisNodeBuilder* B, std::string& AOut) {
  // The diffuse colour already sits in the albedo and so in both terms. Without an environment map
  // no image-based light is added: a metal shows its colour only where a light reflects.
  AOut += "  LOCALS.Diffuse *= l_AO;\r\n";
  if (B->Defined("SpecularMapTexture")) AOut += "  LOCALS.Specular *= l_AO;\r\n";
  else AOut += "  LOCALS.Specular *= _Material[0]._Specular.rgb * l_Shininess * l_AO;\r\n";
  AOut += "  LOCALS.Ambient = LOCALS.Diffuse * (_Material[0]._Ambient.rgb * l_AO);\r\n";
  // The intensity is averaged over the lights: two lights summing to 3.0 give 1.5. The count test
  // avoids a division by zero and falls back to 1.0. Specular and ambient are folded into Diffuse
  // before the shading factor, so Shading.x scales all three while Shading.y scales the ambient
  // part alone.
  Append(AOut,
         "  if(_LightsCount > 0){\n"
         "    l_LightIntensity = l_LightIntensity / float(_LightsCount);\n"
         "  }\n"
         "  else{\n"
         "    l_LightIntensity = 1.0;\n"
         "  }\n"
         "  LOCALS.Diffuse += LOCALS.Specular;\n"
         "  LOCALS.Diffuse += LOCALS.Ambient * LOCALS.Shading.y;\n"
         "  LOCALS.SumColor = LOCALS.Diffuse * _ShadingIntensity * LOCALS.Shading.x;\n");
  // Light intensity, attenuation and emissive light act on linear light, before the encode.
  AOut += "  LOCALS.SumColor *= l_LightIntensity;\r\n";
  // Each light's radiance carries its attenuation; no light reaching the fragment leaves no
  // reflected light (the image-based share included). DEFERRED scales by the summed attenuation.
  if (B->Defined("DEFERRED")) AOut += "  LOCALS.SumColor *= clamp(LOCALS.SceneAttenuation, 0.0, 1.0);\r\n";
  else AOut += "  LOCALS.SumColor *= LOCALS.SceneAttenuation > 0.0 ? 1.0 : 0.0;\r\n";
  // Emissive light is added after the intensity and attenuation factors, so a glowing surface
  // stays visible where no light reaches it. It is decoded first because the sum is still linear
  // here.
  AOut += "  LOCALS.SumColor += sRGBToLinear(LOCALS.Emissive);\r\n";
  // Exactly one of the two encodes the colour, which is why the separate tone-mapping node does
  // nothing under PBR.
  if (GLSLText::AnyToneMapping(B))
    AOut += "  LOCALS.SumColor = toneMap(LOCALS.SumColor, _Material[0]._ToneMapExp);\r\n";
  else
    AOut += "  LOCALS.SumColor = linearTosRGB(LOCALS.SumColor);\r\n";
  AOut += "\r\n";
}

// The lit base colour is the material's diffuse colour itself (no texture, no vertex colour).
bool BaseColorIsDiffuse(const TVexarisNodeBuilder* B) {
  // Must follow the choice made by the base colour node. A wrong true loses the material tint on a
  // texture; a wrong false multiplies the diffuse colour in twice.
  const bool Textured = B->Defined("USE_TEXTURE") && B->Defined("USE_TEXTURE0");
  if (B->Defined("BUMP")) return !Textured;
  // The base colour is the atlas texel here, whether or not USE_TEXTURE0 is set.
  if (B->Defined("USE_TEXTURE_ATLAS")) return false;
  return !Textured && !B->Defined("USE_VERTEXCOLOR");
}

}  // namespace

// Chooses between unlit, PBR and classic lighting. It has to run after the base colour and the
// light sums are complete, and SumColor is what tone mapping, brightness and the final output go
// on with.
void TVexarisGLSLMergedColorOutputNode::Print(std::string& AOut) const {
  if (!Has("LIGHTING")) {
    // Unlit, a surface shows its colour as full white light shows it (the diffuse colour tints a
    // texture or vertex colour as it does when lit), and the light it emits.
    if (BaseColorIsDiffuse(Builder()))
      AOut += "  LOCALS.SumColor = LOCALS.BaseColor.rgb + LOCALS.Emissive;\r\n";
    else
      AOut += "  LOCALS.SumColor = _Material[0]._Diffuse.rgb * LOCALS.BaseColor.rgb + LOCALS.Emissive;\r\n";
    // Leaves before the shadow merge, so SHADOW has no effect on an unlit surface; the ShadowSum
    // local is declared for LIGHTING as well as SHADOW.
    return;
  }
  if (Has("PBR")) {
    PBRMerge(Builder(), AOut);
  } else {
    // The diffuse colour tints the lit diffuse light once: the base colour multiplied in below
    // already is that colour when no texture or vertex colour replaces it.
    Append(AOut, "  LOCALS.Specular *= LOCALS.SpecularColor;\n");
    // A diffuse colour of 0.8 under a diffuse light sum of 0.5 should give 0.4. The product with
    // the base colour further down does that already; tinting here as well would give 0.32.
    if (BaseColorIsDiffuse(Builder()))
      AOut += "  LOCALS.SumColor = _Material[0]._Ambient.rgb * LOCALS.Ambient + LOCALS.Diffuse + LOCALS.Specular;\r\n";
    else
      AOut += "  LOCALS.SumColor = _Material[0]._Ambient.rgb * LOCALS.Ambient + _Material[0]._Diffuse.rgb * "
              "LOCALS.Diffuse + LOCALS.Specular;\r\n";
    // Each light's shading already carries its attenuation and cone; only DEFERRED (which writes
    // no lights loop) scales by the summed attenuation, leaving the emitted light alone.
    if (Has("DEFERRED"))
      AOut += "  LOCALS.SumColor = clamp(LOCALS.SceneAttenuation, 0.0, 1.0) * (LOCALS.SumColor * LOCALS.BaseColor.rgb);\r\n";
    else
      AOut += "  LOCALS.SumColor = LOCALS.SumColor * LOCALS.BaseColor.rgb;\r\n";
    // Added after the product with the base colour, so emitted light is not darkened by a dark
    // surface.
    AOut += "  LOCALS.SumColor += LOCALS.Emissive;\r\n";
  }
  // Comes after both lit paths, once SumColor is complete with its emissive part.
  if (Has("SHADOW")) GLSLText::AppendShadowMerge(AOut);
}

// Runs after tone mapping, so it scales the mapped value and can lift it above 1.
void TVexarisGLSLBrightnessColorNode::Print(std::string& AOut) const { AOut += "  LOCALS.SumColor *= _Brightness;\r\n"; }

void TVexarisGLSLFragColorOutputNode::Print(std::string& AOut) const {
  Append(AOut,
         "  LOCALS.Alpha *= _Material[0]._Features.x;\n"
         "  o_Albedo = vec4(LOCALS.SumColor, LOCALS.Alpha);\n");
}

// Drops fragments close to a key colour. Each channel must lie within the tolerance in
// _Clipping.a: with a key of 1.0 and a tolerance of 0.1 a channel of 0.95 matches and 0.85 does
// not. The comparison is strict, so a tolerance of 0 discards nothing. It sees the lit colour
// after brightness, not the texel.
void TVexarisGLSLColorClipNode::Print(std::string& AOut) const {
  if (!Has("USE_COLORCLIP")) return;
  Append(AOut,
         "  if((abs(o_Albedo.r - _Material[0]._Clipping.r) < _Material[0]._Clipping.a) && (abs(o_Albedo.g - "
         "_Material[0]._Clipping.g) < _Material[0]._Clipping.a) && (abs(o_Albedo.b - _Material[0]._Clipping.b) < "
         "_Material[0]._Clipping.a)){\n"
         "    discard;\n"
         "  }\n");
}

// computeFog returns visibility, so it is inverted to get the share of fog. The mix covers all
// four components, which moves the albedo's alpha towards that of the fog colour, while
// LOCALS.Alpha stays as it was.
void TVexarisGLSLFogApplyNode::Print(std::string& AOut) const {
  AOut +=
      "  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, "
      "LOCALS.TransfVertPos.xyz, _EyePos.xyz));\r\n";
}

// Weights translucent fragments for order-independent blending and fills the other outputs. The
// ratio of clip z to the eye's z sets the weight, so near fragments dominate: a ratio of 0.1 gives
// about 273, a ratio of 1 about 0.03, clamped to 0.01 and 3000. The albedo is stored multiplied by
// alpha and weight, and o_Alpha holds the plain alpha. Opaque fragments keep their colour and
// write 1.0 as o_Alpha.
void TVexarisGLSLWeightedBlendedOITNode::Print(std::string& AOut) const {
  AOut += "  const int c_IsTranslucent = 0x02;\r\n";
  if (!Has("DEFERRED")) {
    // Alpha below 0.003 is dropped. One step of an 8-bit alpha, about 0.0039, still passes. Opaque
    // fragments skip this block and get these outputs from the last one.
    Append(AOut,
           "  if((_Options & c_IsTranslucent) == c_IsTranslucent){\n"
           "    if(LOCALS.Alpha >= 0.003){\n"
           "      o_Position = vec4(LOCALS.TransfVertPos.xyz, LOCALS.FragDepth);\n"
           "      o_Normals = LOCALS.Normal.xyz;\n"
           "      o_Emissive = LOCALS.Emissive;\n"
           "    }\n"
           "    else{\n"
           "      discard;\n"
           "    }\n"
           "  }\n");
  } else {
    // The ambient, emissive, specular and component outputs stand outside the test, so opaque and
    // translucent fragments both write them.
    Append(AOut,
           "  if((_Options & c_IsTranslucent) == c_IsTranslucent){\n"
           "    if(LOCALS.Alpha >= 0.003){\n"
           "      o_Position = vec4(LOCALS.TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);\n"
           "      o_Normals = LOCALS.Normal.xyz;\n"
           "    }\n"
           "    else{\n"
           "      discard;\n"
           "    }\n"
           "  }\n"
           "  o_Ambient = _Material[0]._Ambient.rgb;\n"
           "  o_Emissive = LOCALS.Emissive;\n");
    // Without lighting there is no specular local: nothing specular to hand on.
    AOut += Has("LIGHTING") ? "  o_Specular = LOCALS.Specular.rgb;\r\n" : "  o_Specular = vec3(0.0);\r\n";
    // The wrapped local coordinate is read only when USE_TEXTURE is set, since the member is tied
    // to that define. Otherwise the unwrapped varying goes out.
    AOut += Has("USE_TEXTURE_ATLAS") && Has("USE_TEXTURE") ? "  o_Components = vec4(LOCALS.TexCoord0, 1.0, 1.0);\r\n"
                                                           : "  o_Components = vec4(vars.v_TexCoord0, 1.0, 1.0);\r\n";
  }
  // The eye's z is 0 for a camera in the z = 0 plane: the distance ratio stays finite there.
  Append(AOut,
         "  if((_Options & c_IsTranslucent) == c_IsTranslucent){\n"
         "    vec4 l_WBOITColor = o_Albedo;\n"
         "    float l_FragVertDist = abs(vars.v_WorldViewProjVertPos.z) / max(abs(_EyePos.z), 0.00001);\n"
         "    float l_FragDist = clamp(0.03 / (1e-5 + pow(l_FragVertDist, 4.0)), 1e-2, 3e3);\n"
         "    float l_Weight = max(min(1.0, max(max(l_WBOITColor.r, l_WBOITColor.g), l_WBOITColor.b) * LOCALS.Alpha), "
         "LOCALS.Alpha) * l_FragDist;\n"
         "    o_Albedo = vec4(l_WBOITColor.rgb * LOCALS.Alpha, LOCALS.Alpha) * l_Weight;\n"
         "    o_Alpha = LOCALS.Alpha;\n"
         "    o_Emissive = LOCALS.Emissive;\n"
         "  }\n"
         "  else{\n"
         "    o_Position = vec4(LOCALS.TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);\n"
         "    o_Normals = LOCALS.Normal.xyz;\n"
         "    o_Emissive = LOCALS.Emissive;\n"
         "    o_Alpha = 1.0;\n"
         "  }\n");
}

}  // namespace Vexaris
