// The vertex program: its tree and the text nodes of its main function.
#include "materials/Vexaris.Material.Default.GLSL.h"
#include "materials/Vexaris.Material.Default.GLSL.Text.h"

#include <algorithm>

namespace Vexaris {

using GLSLText::Append;
using VT = TVexarisShaderNodeVariableType;

// Optional members carry the define of their feature on top of VERTEXSHADER. The Print methods
// below test those same defines before they write to such a member, for instance USE_TEXCOORD1
// before LOCALS.TexCoord1, so a define changed here must change there too.
TVexarisGLSLVertexShaderLocalsStructNode::TVexarisGLSLVertexShaderLocalsStructNode(TVexarisNodeBuilder* ABuilder)
    : TVexarisGLSLLocalsStructNode(ABuilder) {
  SetId("TLocals");
  auto Add = [this](const char* AName, VT AType, const char* ADefine = nullptr) {
    TVexarisVariableNode* LMember = AddDeclaration(AName, AType);
    LMember->AddDefine("VERTEXSHADER");
    if (ADefine) LMember->AddDefine(ADefine);
  };
  Add("Position", VT::stVec4);
  Add("TransfVertexPos", VT::stVec4);
  Add("WorldViewProjVertPos", VT::stVec4);
  Add("TexCoord0", VT::stVec2);
  Add("TexCoord1", VT::stVec2, "USE_TEXCOORD1");
  Add("TexCoord2", VT::stVec2, "USE_TEXCOORD2");
  Add("TexCoord3", VT::stVec2, "USE_TEXCOORD3");
  Add("Color0", VT::stVec4);
  Add("Normal", VT::stVec3);
  Add("Tangent", VT::stVec3);
  Add("Binormal", VT::stVec3);
  Add("Displace", VT::stVec4, "DISPLACEMENT");
  Add("ClippingPlane", VT::stVec4, "CLIPPINGPLANE");
}

// Builds the tree in two parts: the source under the root and a surface shader held apart from it.
// The nodes of main rely on their order: the position is read, displaced, then transformed, and
// the point size needs the transformed w.
void TVexarisGLSLVertexShader::BuildNodeTree() {
  TVexarisCompositeNode* LRoot = SourceCode();
  LRoot->AddNew<TVexarisGLSLPragma>();
  auto* LGlobals = LRoot->AddNew<TVexarisGlobalsNode>();
  SetGlobals(LGlobals);
  auto* LMain = LRoot->AddNew<TVexarisGLSLMainNode>();
  SetEntryPoint(LMain);

  // GLSL wants a type declared before its use: Material holds an array of Texture, and the
  // ShaderData block uses Light, Material and PassData.
  LGlobals->Types()->AddNew<TVexarisGLSLLightType>();
  LGlobals->Types()->AddNew<TVexarisGLSLTextureType>();
  LGlobals->Types()->AddNew<TVexarisGLSLMaterialType>();
  LGlobals->Types()->AddNew<TVexarisGLSLPassDataType>();
  // The locals node in main is handed this same instance, so the struct and its starting values
  // come from one list of members.
  auto* LLocalsStruct = LGlobals->Types()->AddNew<TVexarisGLSLVertexShaderLocalsStructNode>();
  LGlobals->Uniforms()->AddNew<TVexarisGLSLUBOShaderData>();
  LGlobals->Attributes()->AddNew<TVexarisGLSLAttributesNode>();
  LGlobals->Varying()->AddNew<TVexarisGLSLInOutNode>()->Mode = TVexarisGLSLInOutMode::VaryingOut;
  LGlobals->Functions()->AddNew<TVexarisGLSLTransformFuncsNode>();
  LGlobals->Functions()->AddNew<TVexarisGLSLGetTextureFuncsNode>();
  LGlobals->Functions()->AddNew<TVexarisVertexShaderFuncNode>();

  LMain->AddNew<TVexarisGLSLVertexShaderLocalsNode>()->SetStruct(LLocalsStruct);
  LMain->AddNew<TVexarisGLSLMatricesOutNode>();
  LMain->AddNew<TVexarisGLSLGetVertexPositionNode>();
  LMain->AddNew<TVexarisGLSLDisplacementMappingGetNode>();
  LMain->AddNew<TVexarisGLSLDisplacementMappingApplyNode>();
  LMain->AddNew<TVexarisGLSLClippingPlaneGetNode>();
  LMain->AddNew<TVexarisGLSLVertexShaderOutputNode>();
  LMain->AddNew<TVexarisGLSLAdjustPointSizeNode>();
  auto LSurface = std::make_unique<TVexarisSurfaceShaderNode>(this);
  LSurface->AddNew<TVexarisGLSLVertexShaderExec>();
  LSurface->AddNew<TVexarisGLSLVertexPositionOutputNode>();
  SetSurfaceShader(std::move(LSurface));
  // The snapshot must come after SetSurfaceShader, since PlacementNodes also walks that tree.
  // PlacesVerticesAsBuilt later compares the live tree with these handles.
  FBuiltNodes.clear();
  for (TVexarisNodeEntity* N : PlacementNodes()) FBuiltNodes.push_back(N->Handle());
  if (auto* LUserCode = LGlobals->Functions()->FindNode(NodeClass<TVexarisVertexShaderFuncNode>(), std::string(), false))
    FUserCode = LUserCode->Handle();
}

namespace {

// Walks depth first and lists a parent before its children. Meeting ASkip ends that branch, so
// nothing below it is listed either; a null node adds nothing.
void CollectVertexTreeNodes(TVexarisNodeEntity* ANode, const TVexarisNodeEntity* ASkip,
                            std::vector<TVexarisNodeEntity*>& AOut) {
  if (!ANode || ANode == ASkip) return;
  AOut.push_back(ANode);
  if (auto* C = dynamic_cast<TVexarisCompositeNode*>(ANode))
    for (int I = 0; I < C->Count(); ++I) CollectVertexTreeNodes(C->Nodes(I), ASkip, AOut);
}

// An empty line counts as blank too, as the search then finds no character at all.
bool BlankLine(const std::string& ALine) { return ALine.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

// The branch of texture uniforms is left out, so adding or removing a texture doesn't count as a
// change to the vertex placement. Without globals or uniforms there is nothing to skip and the
// whole source is listed.
std::vector<TVexarisNodeEntity*> TVexarisGLSLVertexShader::PlacementNodes() const {
  std::vector<TVexarisNodeEntity*> L;
  const TVexarisNodeEntity* Textures = Globals() && Globals()->Uniforms() ? Globals()->Uniforms()->Textures() : nullptr;
  CollectVertexTreeNodes(SourceCode(), Textures, L);
  CollectVertexTreeNodes(SurfaceShader(), nullptr, L);
  return L;
}

// Answers true only when nothing that can move a vertex differs from BuildNodeTree's result: the
// two defines are unset, the nodes are the same ones in the same order, and the user function is
// empty. Each doubtful case gives false.
bool TVexarisGLSLVertexShader::PlacesVerticesAsBuilt() const {
  // Displacement moves positions along their normals; a point sprite grows around its vertex.
  if (Defined("DISPLACEMENT") || Defined("USE_POINTSPRITE")) return false;
  const std::vector<TVexarisNodeEntity*> Now = PlacementNodes();
  if (Now.size() != FBuiltNodes.size()) return false;
  // Comparing identity and not just the count catches a node that was replaced by another or
  // moved.
  for (std::size_t I = 0; I < Now.size(); ++I)
    if (FBuiltNodes[I].Get() != Now[I]) return false;
  // The user's vertex code gets the locals, position included: only an empty body leaves it.
  auto* UserCode = static_cast<TVexarisVertexShaderFuncNode*>(FUserCode.Get());
  if (!UserCode) return false;
  const std::vector<std::string>& L = UserCode->SourceCode();
  // The size test protects front() and back() and keeps the range below valid. The first line must
  // match to the letter, so even other spacing counts as changed. With just these two lines the
  // range is empty and the result is true; a comment in the body makes it false.
  if (L.size() < 2 || L.front() != "void VertexShader(inout TLocals DATA){" || L.back() != "}") return false;
  return std::all_of(L.begin() + 1, L.end() - 1, BlankLine);
}

void TVexarisGLSLTransformFuncsNode::Print(std::string& AOut) const {
  Append(AOut,
         "vec4 TransformModel(mat4 p_ModelMatrix, vec4 position){\n"
         "  return p_ModelMatrix * position;\n"
         "}\n"
         "\n"
         "vec4 TransformModelViewProjection(mat4 p_ProjMatrix, mat4 p_ViewMatrix, mat4 p_ModelMatrix, vec4 position){\n"
         "  return p_ProjMatrix * p_ViewMatrix * p_ModelMatrix * position;\n"
         "}\n"
         "\n"
         "vec3 TransformModelNormal(mat3 p_NormalMatrix, vec3 normal){\n"
         "  return normalize(p_NormalMatrix * normal);\n"
         "}\n"
         "\n");
}

// Writes spacing only: one line end in a vertex program, two when SHADOW is set.
void TVexarisGLSLMatricesOutNode::Print(std::string& AOut) const {
  if (!Has("VERTEXSHADER")) return;
  AOut += "\r\n";
  if (Has("SHADOW")) AOut += "\r\n";
}

// The w of 1.0 lets the translation of the model matrix act on the point.
void TVexarisGLSLGetVertexPositionNode::Print(std::string& AOut) const {
  AOut += "  LOCALS.Position = vec4(a_Position, 1.0);\r\n";
}

// The texel, the normal and _Displacement.xyz are multiplied per component, then scaled by
// _Displacement.w. With normal (0,1,0), texel 0.5 grey and _Displacement (1,1,1,2) the offset is
// (0,1,0,0). Its w stays 0, so adding it keeps the position's w at 1.
void TVexarisGLSLDisplacementMappingGetNode::Print(std::string& AOut) const {
  if (!Has("DISPLACEMENT")) return;
  Append(AOut,
         "  LOCALS.Displace = vec4(tex2D(_DisplacementMapTexture, a_TexCoord0.xy).rgb, 0.0);\n"
         "  LOCALS.Displace = _Material[0]._Displacement.w * (vec4(a_Normal, 0.0) * LOCALS.Displace * "
         "vec4(_Material[0]._Displacement.xyz, 0.0));\n");
}

// The offset is in object space, so it has to be added before the output node applies the model
// matrix.
void TVexarisGLSLDisplacementMappingApplyNode::Print(std::string& AOut) const {
  if (!Has("DISPLACEMENT")) return;
  AOut += "  LOCALS.Position += LOCALS.Displace;\r\n\r\n";
}

void TVexarisGLSLClippingPlaneGetNode::Print(std::string& AOut) const {
  if (!Has("CLIPPINGPLANE")) return;
  AOut += "  LOCALS.ClippingPlane = _ClippingPlane;\r\n";
}

// Both products start from LOCALS.Position, so the position must be final by now. The
// l_NormalMatrix declared in this text is used again by the tangent line of the unmapped path.
void TVexarisGLSLVertexShaderOutputNode::Print(std::string& AOut) const {
  Append(AOut,
         "  LOCALS.TransfVertexPos = a_ModelMatrix * LOCALS.Position;\n"
         "  LOCALS.TransfVertexPos.xyz = LOCALS.TransfVertexPos.xyz / LOCALS.TransfVertexPos.w;\n"
         "  LOCALS.WorldViewProjVertPos = _ProjectionMatrix * _ViewMatrix * a_ModelMatrix * LOCALS.Position;\n"
         "  LOCALS.TexCoord0 = a_TexCoord0;\n"
         "  LOCALS.Color0 = a_Color;\n");
  if (Has("USE_TEXCOORD1")) AOut += "  LOCALS.TexCoord1 = a_TexCoord1;\r\n";
  if (Has("USE_TEXCOORD2")) AOut += "  LOCALS.TexCoord2 = a_TexCoord2;\r\n";
  if (Has("USE_TEXCOORD3")) AOut += "  LOCALS.TexCoord3 = a_TexCoord3;\r\n";
  // Normals go through the normal matrix on every path (under a non-uniform scale the model
  // matrix tilts them); the mapped paths carry the tangent as a surface direction.
  Append(AOut,
         "  mat4 l_TIMMat = transpose(inverse(a_ModelMatrix));\n"
         "  mat3 l_NormalMatrix = mat3(l_TIMMat);\n"
         "  LOCALS.Normal = normalize(l_NormalMatrix * a_Normal);\n");
  if (Has("POM") || Has("NORMALMAP"))
    AOut += "  LOCALS.Tangent = normalize(a_ModelMatrix * vec4(a_Tangent, 0.0)).xyz;\r\n";
  else
    AOut += "  LOCALS.Tangent = normalize(l_NormalMatrix * a_Tangent);\r\n";
  // The cross product is taken from the raw attributes and transformed afterwards; w = 0 keeps the
  // translation out of a direction.
  Append(AOut,
         "  LOCALS.Binormal = cross(a_Normal, a_Tangent);\n"
         "  LOCALS.Binormal = normalize(a_ModelMatrix * vec4(LOCALS.Binormal, 0.0)).xyz;\n"
         "\n");
  if (Has("REFLECTION"))
    AOut += "  vars.v_ReflProjTextureCoords = (_PassData[0]._ReflectTextureMatrix * a_ModelMatrix) * LOCALS.Position;\r\n";
}

// The distance is the plane equation at the world position. Plane (0,1,0,-2) gives 3 for a vertex
// at y = 5 and -1 at y = 1, so the sign tells the side.
void TVexarisGLSLVertexPositionOutputNode::Print(std::string& AOut) const {
  if (Has("CLIPPINGPLANE"))
    AOut += "  vars.v_ClipDistance = dot(vec4(LOCALS.TransfVertexPos.xyz, 1.0), LOCALS.ClippingPlane);\r\n";
  Append(AOut,
         "  vars.v_TBN = mat3(LOCALS.Tangent, LOCALS.Binormal, LOCALS.Normal);\n"
         "  vars.v_TBN_UT = mat3(a_Tangent, cross(a_Normal, a_Tangent), a_Normal);\n"
         "\n"
         "  vars.v_TexCoord0 = LOCALS.TexCoord0;\n");
  if (Has("USE_TEXCOORD1")) AOut += "  vars.v_TexCoord1 = LOCALS.TexCoord1;\r\n";
  if (Has("USE_TEXCOORD2")) AOut += "  vars.v_TexCoord2 = LOCALS.TexCoord2;\r\n";
  if (Has("USE_TEXCOORD3")) AOut += "  vars.v_TexCoord3 = LOCALS.TexCoord3;\r\n";
  // gl_Position takes the product made by the output node. A later change to LOCALS.Position alone
  // would reach v_VertPos but not gl_Position.
  Append(AOut,
         "  vars.v_Color0 = LOCALS.Color0;\n"
         "  vars.v_VertPos = LOCALS.Position;\n"
         "  vars.v_TransfVertPos = LOCALS.TransfVertexPos.xyz;\n"
         "  vars.v_WorldViewProjVertPos = LOCALS.WorldViewProjVertPos;\n"
         "  gl_Position = LOCALS.WorldViewProjVertPos;\n"
         "  vars.v_ModelMatrix = a_ModelMatrix;\n");
  // Both defines are needed because the varying struct declares v_Displace under both.
  if (Has("DISPLACEMENT") && Has("DISPLACE_VAR")) AOut += "  vars.v_Displace = LOCALS.Displace;\r\n";
}

// The size falls with the clip-space w, whose lower clamp prevents a division by zero. For a 200
// by 100 view the aspect is 2; size 3 at w = 4 gives (3 * 2 * 2) / 4 * 2 = 6. A zero a_Color2
// counts as size 1.
void TVexarisGLSLAdjustPointSizeNode::Print(std::string& AOut) const {
  if (!Has("USE_POINTSPRITE")) return;
  // The view height is 0 before the first draw: no division by it.
  Append(AOut,
         "  const float SIZE_MULTIPLIER = 2.0;\n"
         "  float l_SpriteDist = clamp(LOCALS.WorldViewProjVertPos.w, 0.00001, 1000.0);\n"
         "  float l_SpriteSize = a_Color2.x;\n"
         "  if(length(a_Color2) < 0.00001){\n"
         "    l_SpriteSize = 1.0;\n"
         "  }\n"
         "  float l_Aspect = _ViewSize.x / max(_ViewSize.y, 1.0);\n"
         "  gl_PointSize = ((l_SpriteSize * SIZE_MULTIPLIER * l_Aspect) / l_SpriteDist) * l_Aspect;\n"
         "  vars.v_ParticleSettings = a_Color2;\n"
         "  vars.v_ParticleTimeInfo = a_Color3;\n"
         "\n");
}

}  // namespace Vexaris
