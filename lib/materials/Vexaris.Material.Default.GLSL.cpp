/*
 * Turns a tree of shader nodes into GLSL source. Constructors fill the nodes with typed
 * declarations, and each Print appends its piece to one shared string, mostly leaving out members
 * whose conditions don't hold. Those conditions rest on defines, which the builders gather from
 * the graphics context and from their own stage. Declarations and constants pass through two
 * serialisers, so number formatting and type names are decided in one place. Whatever can't be
 * expressed in GLSL throws an Exception instead of producing broken text.
 */
#include "materials/Vexaris.Material.Default.GLSL.h"

#include <charconv>
#include <cmath>

#include "context/Vexaris.Context.h"
#include "gfx/Types3D.h"
#include "materials/Vexaris.Material.Default.GLSL.Text.h"
#include "rtl/Colors.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Matrix.h"
#include "rtl/Types.h"

namespace Vexaris {

using VT = TVexarisShaderNodeVariableType;

// The fixed size makes an eleventh entry a compile error, but a removed one would leave a null
// pointer at the end for a loop over all ten.
const char* const VexarisToneMappingDefines[10] = {
    "TONEMAP_EXPOSURE",           "TONEMAP_ACES_NARKOWICZ",     "TONEMAP_ACES_HILL",
    "TONEMAP_ACES_HILL_EXPOSURE_BOOST", "TONEMAP_REINHARD",     "TONEMAP_LUMABASED_REINHARD",
    "TONEMAP_WP_LUMABASED_REINHARD", "TONEMAP_ROMBINDAHOUSE",   "TONEMAP_FILMIC",
    "TONEMAP_UNCHARTED2"};

namespace {

// Being noreturn, it lets the functions below end in a failure without a return value.
[[noreturn]] void Fail(const std::string& AMessage) { throw Exception(AMessage); }

// Null for stCustom tells the caller to use the declaration's own TypeName. There is no default
// case, so a value outside the enum falls through to the failure at the end.
const char* TypeWord(VT AType) {
  switch (AType) {
    case VT::stCustom: return nullptr;
    case VT::stInt: return "int";
    case VT::stFloat: return "float";
    case VT::stBool: return "bool";
    case VT::stBVec2: return "bvec2";
    case VT::stBVec3: return "bvec3";
    case VT::stBVec4: return "bvec4";
    case VT::stIVec2: return "ivec2";
    case VT::stIVec3: return "ivec3";
    case VT::stIVec4: return "ivec4";
    case VT::stUVec2: return "uvec2";
    case VT::stUVec3: return "uvec3";
    case VT::stUVec4: return "uvec4";
    case VT::stVec2: return "vec2";
    case VT::stVec3: return "vec3";
    case VT::stVec4: return "vec4";
    case VT::stMat33: return "mat3";
    case VT::stMat44: return "mat4";
    case VT::stSampler2D: return "sampler2D";
    case VT::stSamplerCube: return "samplerCube";
    case VT::stSampler3D: return "sampler3D";
    case VT::stStruct: return "struct";
  }
  Fail("failed to serialize variable type - invalid variable type");
}

// True when the whole text parses and gives back the same value in type F. from_chars ignores the
// locale: a text such as "0,5" stops at the comma, isn't fully consumed and is refused.
template <class F>
bool RoundTrips(const std::string& AText, F AValue) {
  double LParsed = 0;
  const auto LResult = std::from_chars(AText.data(), AText.data() + AText.size(), LParsed);
  if (LResult.ec != std::errc() || LResult.ptr != AText.data() + AText.size()) return false;
  return static_cast<F>(LParsed) == AValue;
}

// The general format (15 significant digits; the shortest exact form where 15 digits would change
// the value) and ".0" for integral values. A single-precision value is written with the fewest
// digits that give it back.
std::string FloatConstant(double AValue, bool ASingle) {
  // GLSL has no literal for infinity or NaN.
  if (!std::isfinite(AValue)) Fail("a constant must be finite");
  std::string LText;
  if (!ASingle) {
    LText = FloatToStr(AValue);
    if (!RoundTrips(LText, AValue)) LText.clear();
  }
  // Reached for each single-precision value and for a double that 15 digits can't hold. The cast
  // to float matters: a single 0.1 gives "0.1", whereas its double value would give
  // 0.10000000149011612.
  if (LText.empty()) {
    char LBuffer[64];
    const auto LResult = ASingle ? std::to_chars(LBuffer, LBuffer + sizeof LBuffer, static_cast<float>(AValue))
                                 : std::to_chars(LBuffer, LBuffer + sizeof LBuffer, AValue);
    LText.assign(LBuffer, LResult.ptr);
  }
  // Without a point or an exponent GLSL would read an integer: "3" becomes "3.0", while "1e+20" is
  // already a float.
  if (LText.find_first_of(".Ee") == std::string::npos) LText += ".0";
  return LText;
}

// One vector or matrix component: two decimals (1 gives "1.00"), more where two would change the
// single-precision value (0.005 stays 0.005).
std::string Component(float AValue) {
  if (!std::isfinite(AValue)) Fail("a constant must be finite");
  // Takes the first precision that reads back exactly. For 0.005 two decimals fail and three
  // succeed. A value such as 1e-12 is still all zeros at nine decimals and falls to the shortest
  // form below.
  for (int LDecimals = 2; LDecimals <= 9; ++LDecimals) {
    std::string LText = FloatToStrF(AValue, ffFixed, 18, LDecimals);
    if (RoundTrips(LText, AValue)) return LText;
  }
  return FloatConstant(AValue, true);
}

// Writes a constructor call: "vec2" with 1 and 0.5 gives "vec2(1.00, 0.50)".
std::string Components(const char* AName, std::initializer_list<float> AValues) {
  std::string LText = AName;
  LText += "(";
  bool LFirst = true;
  for (float LValue : AValues) {
    if (!LFirst) LText += ", ";
    LText += Component(LValue);
    LFirst = false;
  }
  return LText + ")";
}

// Chooses the GLSL form by the kind of the value and, for records and enumerations, by the exact
// type. Each path returns text or throws.
std::string ConstantText(const TValue& AValue) {
  const TTypeInfo* LType = AValue.TypeInfo();
  switch (AValue.Kind()) {
    case tkInteger:
    case tkInt64:
      // Everything but an unsigned 64-bit value fits the signed conversion. That one goes its own
      // way, or values from 2^63 up would come out negative.
      return LType->Signed || LType->Size < 8 ? IntToStr(AValue.AsOrdinal()) : UIntToStr(AValue.AsUInt64());
    case tkFloat:
      return FloatConstant(AValue.AsExtended(), LType->FloatType == ftSingle);
    case tkEnumeration:
      // bool is the one enumeration GLSL has a literal for; others are refused.
      if (LType == TypeInfo<bool>()) return AValue.AsBoolean() ? "true" : "false";
      Fail("invalid constant value type");
    case tkRecord:
      if (LType == TypeInfo<TPoint>()) {
        const auto P = AValue.AsType<TPoint>();
        return Format("ivec2(%d, %d)", {P.X, P.Y});
      }
      if (LType == TypeInfo<TPointF>()) {
        const auto P = AValue.AsType<TPointF>();
        return Components("vec2", {P.X, P.Y});
      }
      if (LType == TypeInfo<TPoint3D>()) {
        const auto P = AValue.AsType<TPoint3D>();
        return Components("vec3", {P.X, P.Y, P.Z});
      }
      if (LType == TypeInfo<TVector3D>()) {
        const auto V = AValue.AsType<TVector3D>();
        return Components("vec4", {V.X, V.Y, V.Z, V.W});
      }
      if (LType == TypeInfo<TAlphaColorF>()) {
        const auto C = AValue.AsType<TAlphaColorF>();
        return Components("vec4", {C.R, C.G, C.B, C.A});
      }
      if (LType == TypeInfo<TMatrix>()) {
        const auto M = AValue.AsType<TMatrix>();
        // Components are listed row by row, but the GLSL constructor fills columns first, so m11,
        // m12, m13 become the first column.
        return Components("mat3", {M.m11, M.m12, M.m13, M.m21, M.m22, M.m23, M.m31, M.m32, M.m33});
      }
      if (LType == TypeInfo<TMatrix3D>()) {
        const auto M = AValue.AsType<TMatrix3D>();
        // As with mat3, rows turn into columns: a translation kept in m41 to m43 lands in the
        // fourth column, where a product of matrix * vector needs it.
        return Components("mat4", {M.m11, M.m12, M.m13, M.m14, M.m21, M.m22, M.m23, M.m24, M.m31, M.m32, M.m33,
                                   M.m34, M.m41, M.m42, M.m43, M.m44});
      }
      Fail("invalid constant value type");
    default:
      Fail(Format("invalid constant value type \"%s\" [%d]", {AValue.TypeName(), static_cast<int>(AValue.Kind())}));
  }
}

// "a b c" into its words; blanks only separate.
std::vector<std::string> SplitAtBlanks(const std::string& AText) {
  std::vector<std::string> LParts;
  std::size_t LStart = 0;
  // Each blank ends one part, so "a  b" gives "a", "" and "b", and an empty text gives a single
  // empty part. Callers therefore have to test the parts for emptiness.
  while (LStart <= AText.size()) {
    const std::size_t LEnd = AText.find(' ', LStart);
    const std::size_t LStop = LEnd == std::string::npos ? AText.size() : LEnd;
    LParts.push_back(AText.substr(LStart, LStop - LStart));
    if (LEnd == std::string::npos) break;
    LStart = LEnd + 1;
  }
  return LParts;
}

// Upper-casing for define names: the same name on every machine, whatever the user's locale
// (a Turkish locale would otherwise turn "i" into a dotted capital).
std::string DefineName(const std::string& AText) {
  std::string LName = AText;
  // Bytes outside a to z stay as they are, including blanks, digits and punctuation.
  for (char& C : LName)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return LName;
}

}  // namespace

// ---- serialisers --------------------------------------------------------------------------------

std::string SerializeVariableDeclaration(const TVexarisShaderNodeVariable& ADefinition, const TValue& AValue,
                                         bool AWithType, bool AWithValue) {
  // Gives a declaration without semicolon or line end, which the caller adds. A custom type named
  // "Light" with name "_Lights" and count 32 becomes "Light _Lights[32]".
  std::string LText;
  if (AWithType) {
    const char* LWord = TypeWord(ADefinition._Type);
    LText += LWord ? std::string(LWord) : ADefinition.TypeName;
    LText += " ";
  }
  LText += ADefinition.Name;
  // The array test comes first, so an array of structs gets its brackets and not the braces.
  if (ADefinition.IsArray)
    LText += "[" + IntToStr(ADefinition.ArrayCount) + "]";
  else if (ADefinition._Type == VT::stStruct)
    LText += "{}";
  if (AWithValue) {
    // A value passed in wins over the one stored in the definition; when both are empty no
    // initialiser is written.
    if (!AValue.IsEmpty())
      LText += " = " + SerializeConstantValue(AValue);
    else if (!ADefinition.Value.IsEmpty())
      LText += " = " + SerializeConstantValue(ADefinition.Value);
  }
  return LText;
}

std::string SerializeConstantValue(const TValue& AValue) {
  // Errors raised while converting are caught here and thrown again with a common prefix, so the
  // message tells both the step and the cause.
  try {
    return ConstantText(AValue);
  } catch (const Exception& E) {
    Fail(Format("failed to serialize constant value: %s", {E.Message()}));
  }
}

// ---- builders -----------------------------------------------------------------------------------

void TVexarisGLSLNodeBuilder::InitializeDefines() {
  // Takes the driver's strings from the context and turns them into defines that nodes can test.
  // An empty string adds none.
  AddDefine("LINUX");
  FVendor = TVexarisContext::GetVendorName();
  FRenderer = TVexarisContext::GetRendererName();
  FVersion = TVexarisContext::GetVersion();
  // Cleared first, so that a repeated call doesn't collect the extensions twice.
  FExtensions.clear();
  for (auto& LPart : SplitAtBlanks(TVexarisContext::GetExtensionString()))
    if (!LPart.empty()) FExtensions.push_back(std::move(LPart));
  if (!FVendor.empty()) AddDefine(DefineName(FVendor));
  if (!FRenderer.empty()) AddDefine(DefineName(FRenderer));
  if (!FVersion.empty()) {
    // Only the first word of the version is used: "4.6.0 build 12" gives the define "4.6.0".
    // Vendor and renderer are taken whole, with their blanks.
    const auto LParts = SplitAtBlanks(FVersion);
    if (!LParts.empty() && !LParts.front().empty()) AddDefine(DefineName(LParts.front()));
  }
  for (const auto& LExtension : FExtensions) AddDefine(DefineName(LExtension));
}

// Initialize runs here and not in the base constructor: during base construction a virtual call
// would stop at the base's version and miss this class's InitializeDefines.
TVexarisGLSLVertexShader::TVexarisGLSLVertexShader(TCustomMaterial* AMaterial) : TVexarisGLSLNodeBuilder(AMaterial) {
  Initialize();
}

void TVexarisGLSLVertexShader::InitializeDefines() {
  TVexarisGLSLNodeBuilder::InitializeDefines();
  AddDefine("VERTEXSHADER");
  AddDefine("VARYING_STRUCTS");
  // Makes the attributes node write "in" in place of the older "attribute".
  AddDefine("INOUTVARS");
}

// Calls Initialize at this level for the same reason as the vertex shader's constructor.
TVexarisGLSLFragmentShader::TVexarisGLSLFragmentShader(TCustomMaterial* AMaterial)
    : TVexarisGLSLNodeBuilder(AMaterial) {
  Initialize();
}

void TVexarisGLSLFragmentShader::InitializeDefines() {
  TVexarisGLSLNodeBuilder::InitializeDefines();
  AddDefine("FRAGMENTSHADER");
  AddDefine("VARYING_STRUCTS");
  AddDefine("INOUTVARS");
  // The one define, besides the stage name, that the vertex builder doesn't set.
  AddDefine("USE_EMISSIVE");
}

// ---- declaration nodes --------------------------------------------------------------------------

void TVexarisGLSLPragma::Print(std::string& AOut) const { AOut += "#version 430\r\n\r\n\r\n"; }

// The id and the declared name are set to the same text, so the name used to find the node is also
// the one in the program.
std::unique_ptr<TVexarisGLSLVariable> TVexarisGLSLVariable::Build(TVexarisNodeBuilder* ABuilder,
                                                                  const std::string& AName, VT AType) {
  auto LNode = std::make_unique<TVexarisGLSLVariable>(ABuilder);
  LNode->SetId(AName);
  LNode->Definition().Name = AName;
  LNode->Definition()._Type = AType;
  return LNode;
}

// The conditional value goes in first and the definition's own value is the fallback. The
// statement is left open for whoever prints around it.
void TVexarisGLSLVariable::Print(std::string& AOut) const {
  AOut += SerializeVariableDeclaration(Definition(), GetConditionalValue(), true, true);
}

std::unique_ptr<TVexarisGLSLConstantValue> TVexarisGLSLConstantValue::Build(TVexarisNodeBuilder* ABuilder,
                                                                            const std::string& AName,
                                                                            const TValue& AValue) {
  auto LNode = std::make_unique<TVexarisGLSLConstantValue>(ABuilder);
  LNode->SetId(AName);
  LNode->SetValue(AValue);
  return LNode;
}

void TVexarisGLSLConstantValue::Print(std::string& AOut) const { AOut += SerializeConstantValue(Value()); }

// With index 0 and the variable "vec4 Color" an output gives "layout (location = 0) out vec4
// Color;". When IsLayout is off the location is dropped and the choice is left to the linker.
void TVexarisGLSLLayoutLocation::Print(std::string& AOut) const {
  if (!FVariable) Fail("layout location, missing variable declaration");
  const std::string LVariable = FVariable->ToString();
  switch (Kind) {
    case TVexarisGLSLLayoutKind::LayoutInput:
      AOut += IsLayout ? Format("layout (location = %d) in %s;", {Index, LVariable}) : "in " + LVariable + ";";
      break;
    case TVexarisGLSLLayoutKind::LayoutOutput:
      AOut += IsLayout ? Format("layout (location = %d) out %s;", {Index, LVariable}) : "out " + LVariable + ";";
      break;
    default:
      Fail("invalid kind of layout location");
  }
  AOut += "\r\n\r\n";
}

// Values are left out on purpose, as a GLSL struct member can't have an initialiser; starting
// values of the locals are assigned in main by TVexarisGLSLLocalsNode.
void TVexarisGLSLStructType::Print(std::string& AOut) const {
  AOut += "struct " + Id() + "{\r\n";
  for (int I = 0; I < Count(); ++I) {
    const TVexarisVariableNode* LMember = Declaration(I);
    if (!LMember->ConditionsHold()) continue;
    AOut += "  " + SerializeVariableDeclaration(LMember->Definition(), TValue(), true, false) + ";\r\n";
  }
  AOut += "};\r\n\r\n";
}

namespace {

// A count of 0 declares a plain member; anything above makes it an array.
void Member(TVexarisDeclarationNode* ANode, const char* AName, VT AType, const char* ATypeName = "",
            int AArrayCount = 0) {
  ANode->AddDeclaration(AName, AType, ATypeName, AArrayCount > 0, AArrayCount, TValue());
}

}  // namespace

// This struct sits in the std140 block, where order and types decide each offset, so the data
// written by the host must follow the same order. The first int is padded to 16 bytes, six vec4
// reach 112, and seven floats and an int end at 144 bytes per light.
TVexarisGLSLLightType::TVexarisGLSLLightType(TVexarisNodeBuilder* ABuilder) : TVexarisGLSLStructType(ABuilder) {
  SetId("Light");
  Member(this, "_LightType", VT::stInt);
  for (const char* N : {"_Position", "_Direction", "_Ambient", "_Diffuse", "_Specular", "_Scattering"})
    Member(this, N, VT::stVec4);
  for (const char* N : {"_SpotCutOff", "_SpotCosCutoff", "_SpotExponent", "_ConstantAttenuation", "_LinearAttenuation",
                        "_QuadraticAttenuation", "_Intensity"})
    Member(this, N, VT::stFloat);
  Member(this, "_Enabled", VT::stInt);
}

// In std140 the vec4 and vec2 take 24 bytes, rounded up to a stride of 32 in an array.
TVexarisGLSLTextureType::TVexarisGLSLTextureType(TVexarisNodeBuilder* ABuilder) : TVexarisGLSLStructType(ABuilder) {
  SetId("Texture");
  Member(this, "_Feature", VT::stVec4);
  Member(this, "_Tiling", VT::stVec2);
}

// Needs Texture declared before it. The vec2 at offset 80 and the float at 88 leave four bytes of
// padding, as _Displacement must start at a multiple of 16, at 96. The texture array begins at 144
// and takes 16 * 32 = 512 bytes, giving 656 in all.
TVexarisGLSLMaterialType::TVexarisGLSLMaterialType(TVexarisNodeBuilder* ABuilder) : TVexarisGLSLStructType(ABuilder) {
  SetId("Material");
  for (const char* N : {"_Emissive", "_Ambient", "_Diffuse", "_Specular", "_Clipping"}) Member(this, N, VT::stVec4);
  Member(this, "_AlphaCutoff", VT::stVec2);
  Member(this, "_ToneMapExp", VT::stFloat);
  Member(this, "_Displacement", VT::stVec4);
  Member(this, "_Features", VT::stVec4);
  Member(this, "_Shininess", VT::stFloat);
  Member(this, "_Textures", VT::stInt);
  Member(this, "_PoolTexturesOffset", VT::stInt);
  Member(this, "_PoolTextures", VT::stInt);
  Member(this, "_Texture", VT::stCustom, "Texture", 16);
}

// Eight shadow matrices take 512 bytes and the two texture matrices end at 640; the eight scalars
// after them fill 32 bytes, so the struct ends at 672 without padding.
TVexarisGLSLPassDataType::TVexarisGLSLPassDataType(TVexarisNodeBuilder* ABuilder) : TVexarisGLSLStructType(ABuilder) {
  SetId("PassData");
  Member(this, "_ShadowMapMatrix", VT::stMat44, "", 8);
  Member(this, "_ReflectTextureMatrix", VT::stMat44);
  Member(this, "_RefractTextureMatrix", VT::stMat44);
  for (const char* N : {"_ReflectionPower", "_RefractionPower", "_TranslucentDistance", "_NormalIntensity"})
    Member(this, N, VT::stFloat);
  Member(this, "_ParallaxLevels", VT::stInt);
  for (const char* N : {"_PBRMetallic", "_PBRRoughness", "_PBRAO"}) Member(this, N, VT::stFloat);
}

// The binding comes from the builder's running count, so the order in which blocks are created
// decides their numbers. Without a builder it is 0.
TVexarisGLSLUBO::TVexarisGLSLUBO(TVexarisNodeBuilder* ABuilder)
    : TVexarisDeclarationNode(ABuilder), FBinding(ABuilder ? ABuilder->IncNumberOfUBOs() : 0) {}

TVexarisGLSLUBO::TVexarisGLSLUBO(TVexarisNodeBuilder* ABuilder, std::uintptr_t AReferenceID)
    : TVexarisDeclarationNode(ABuilder), FBinding(0) {
  SetReferenceID(AReferenceID);
  FBinding = ABuilder ? ABuilder->IncNumberOfUBOs() : 0;
}

// No instance name follows the closing brace, so the members are global names in the program: the
// vertex text can write _ViewMatrix or _Material[0] directly.
void TVexarisGLSLUBO::Print(std::string& AOut) const {
  AOut += Format("layout (binding=%d, std140) uniform ", {FBinding}) + Id() + "{\r\n";
  for (int I = 0; I < Count(); ++I) {
    const TVexarisVariableNode* LMember = Declaration(I);
    if (!LMember->ConditionsHold()) continue;
    AOut += "  " + SerializeVariableDeclaration(LMember->Definition(), LMember->GetConditionalValue(), true, true) +
            ";\r\n";
  }
  AOut += "};\r\n\r\n";
}

// Member order fixes the std140 offsets. _ViewDir starts at 224 and takes 12 bytes, so
// _ShadingModel fills the gap at 236 and _Material follows at 240. _Material and _PassData are
// arrays of one, which is why the shader text indexes them with [0].
TVexarisGLSLUBOShaderData::TVexarisGLSLUBOShaderData(TVexarisNodeBuilder* ABuilder) : TVexarisGLSLUBO(ABuilder) {
  SetId("ShaderData");
  for (const char* N : {"_ModelViewProjectionMatrix", "_ViewMatrix", "_ProjectionMatrix"}) Member(this, N, VT::stMat44);
  Member(this, "_TimeInfo", VT::stVec4);
  Member(this, "_EyePos", VT::stVec4);
  Member(this, "_ViewDir", VT::stVec3);
  Member(this, "_ShadingModel", VT::stInt);
  Member(this, "_Material", VT::stCustom, "Material", 1);
  Member(this, "_Lights", VT::stCustom, "Light", 32);
  Member(this, "_LightsCount", VT::stInt);
  Member(this, "_Options", VT::stInt);
  Member(this, "_ShadingIntensity", VT::stFloat);
  Member(this, "_Brightness", VT::stFloat);
  Member(this, "_FogMode", VT::stInt);
  for (const char* N : {"_FogDensity", "_FogStart", "_FogEnd"}) Member(this, N, VT::stFloat);
  for (const char* N : {"_FogColor", "_FrustumMin", "_FrustumMax", "_SceneMin", "_SceneMax", "_BoundaryMin",
                        "_BoundaryMax", "_ViewSize", "_ClippingPlane"})
    Member(this, N, VT::stVec4);
  Member(this, "_PassData", VT::stCustom, "PassData", 1);
}

// Works in two ways. With a struct attached it writes assignments to the fields of LOCALS, which
// main has already declared; without one it declares its own members as separate variables.
void TVexarisGLSLLocalsNode::Print(std::string& AOut) const {
  if (const TVexarisGLSLLocalsStructNode* LStruct = Struct()) {
    for (int I = 0; I < LStruct->Count(); ++I) {
      const TVexarisVariableNode* LMember = LStruct->Declaration(I);
      if (!LMember->ConditionsHold()) continue;
      TValue LValue = LMember->GetConditionalValue();
      // The conditional value comes first, then the declared default. A member with neither gets
      // no line and stays undefined until some later statement writes it.
      if (LValue.IsEmpty()) LValue = LMember->Definition().Value;
      if (LValue.IsEmpty()) continue;
      const auto& D = LMember->Definition();
      AOut += "  LOCALS." + D.Name + (D.IsArray ? "[" + IntToStr(D.ArrayCount) + "]" : std::string()) + " = " +
              SerializeConstantValue(LValue) + ";\r\n";
    }
    return;
  }
  for (int I = 0; I < Count(); ++I) {
    const TVexarisVariableNode* LMember = Declaration(I);
    if (!LMember->ConditionsHold()) continue;
    AOut += "  " + SerializeVariableDeclaration(LMember->Definition(), LMember->GetConditionalValue(), true, true) +
            ";\r\n";
  }
}

// LOCALS is declared ahead of the children because their text reads and writes it. The type name
// is fixed here, so the locals struct must keep the id TLocals.
void TVexarisGLSLMainNode::Print(std::string& AOut) const {
  AOut += "void main(){\r\n  TLocals LOCALS;\r\n";
  TVexarisEntryPointNode::Print(AOut);
  AOut += "}\r\n";
}

// A missing part leaves its slot empty, which GLSL accepts. The three parts must print without a
// semicolon, as this method writes the separators itself.
void TVexarisGLSLForLoopNode::Print(std::string& AOut) const {
  AOut += "  for(";
  if (LoopVariable()) LoopVariable()->Print(AOut);
  AOut += "; ";
  if (Condition()) Condition()->Print(AOut);
  AOut += "; ";
  if (LoopOp()) LoopOp()->Print(AOut);
  AOut += "){\r\n";
  TVexarisCompositeNode::Print(AOut);
  AOut += "  }\r\n";
}

TVexarisGLSLTextureUniformNode::TVexarisGLSLTextureUniformNode(TVexarisNodeBuilder* ABuilder)
    : TVexarisNodeEntity(ABuilder) {
  SetId("Texture0");
}

// The name in the program is the id with an underscore in front, so the default id gives
// _Texture0. IsUnsigned matters for the two 3D kinds only. Texture2D leaves the switch and uses
// the line at the end.
void TVexarisGLSLTextureUniformNode::Print(std::string& AOut) const {
  switch (TextureKind) {
    case TVexarisTextureKind::Texture3D:
      AOut += (IsUnsigned ? "uniform usampler3D _" : "uniform sampler3D _") + Id() + ";\r\n";
      return;
    case TVexarisTextureKind::CubeMap:
      AOut += "uniform samplerCube _" + Id() + ";\r\n";
      return;
    case TVexarisTextureKind::ImageTexture3D:
      // An unsigned image needs the unsigned format to compile.
      AOut += (IsUnsigned ? "layout(rgba8ui) uniform uimage3D _" : "layout(rgba8) uniform image3D _") + Id() + ";";
      return;
    case TVexarisTextureKind::Array2D:
      AOut += "uniform sampler2DArray _" + Id() + ";\r\n";
      return;
    case TVexarisTextureKind::Texture2D:
      break;
  }
  AOut += "uniform sampler2D _" + Id() + ";\r\n";
}

// ---- program interface --------------------------------------------------------------------------

TVexarisGLSLAttributesNode::TVexarisGLSLAttributesNode(TVexarisNodeBuilder* ABuilder)
    : TVexarisDeclarationNode(ABuilder) {
  Member(this, "a_Position", VT::stVec3);
  Member(this, "a_Normal", VT::stVec3);
  for (const char* N : {"a_Color", "a_Color1", "a_Color2", "a_Color3"}) Member(this, N, VT::stVec4);
  for (const char* N : {"a_TexCoord0", "a_TexCoord1", "a_TexCoord2", "a_TexCoord3"}) Member(this, N, VT::stVec2);
  Member(this, "a_Binormal", VT::stVec3);
  Member(this, "a_Tangent", VT::stVec3);
  Member(this, "a_ModelMatrix", VT::stMat44);
}

// Inputs can't be initialised, so any value of a member is left out.
void TVexarisGLSLAttributesNode::Print(std::string& AOut) const {
  const char* LQualifier = Has("INOUTVARS") ? "in " : "attribute ";
  for (int I = 0; I < Count(); ++I) {
    const TVexarisVariableNode* LMember = Declaration(I);
    if (!LMember->ConditionsHold()) continue;
    AOut += LQualifier + SerializeVariableDeclaration(LMember->Definition(), TValue(), true, false) + ";\r\n";
  }
  AOut += "\r\n";
}

// The defines here must agree with those tested where the vertex nodes write to vars. Both stages
// need the same set too, since the members of an out struct and its in counterpart have to match
// for the program to link.
TVexarisGLSLInOutNode::TVexarisGLSLInOutNode(TVexarisNodeBuilder* ABuilder) : TVexarisGLSLStructType(ABuilder) {
  SetId("TVaryingStruct");
  auto Add = [this](const char* AName, VT AType, std::initializer_list<const char*> ADefines = {}) {
    TVexarisVariableNode* LMember = AddDeclaration(AName, AType);
    for (const char* D : ADefines) LMember->AddDefine(D);
  };
  Add("v_VertPos", VT::stVec4);
  Add("v_TransfVertPos", VT::stVec3);
  Add("v_WorldViewProjVertPos", VT::stVec4);
  Add("v_TexCoord0", VT::stVec2);
  Add("v_TexCoord1", VT::stVec2, {"USE_TEXCOORD1"});
  Add("v_TexCoord2", VT::stVec2, {"USE_TEXCOORD2"});
  Add("v_TexCoord3", VT::stVec2, {"USE_TEXCOORD3"});
  Add("v_Color0", VT::stVec4);
  Add("v_TBN", VT::stMat33);
  Add("v_TBN_UT", VT::stMat33);
  Add("v_ModelMatrix", VT::stMat44);
  Add("v_ReflProjTextureCoords", VT::stVec4, {"REFLECTION"});
  Add("v_ClipDistance", VT::stFloat, {"CLIPPINGPLANE"});
  Add("v_Displace", VT::stVec4, {"DISPLACEMENT", "DISPLACE_VAR"});
  Add("v_ParticleSettings", VT::stVec4, {"USE_POINTSPRITE"});
  Add("v_ParticleTimeInfo", VT::stVec4, {"USE_POINTSPRITE"});
}

// The varyings travel as one struct variable, vars, and Mode decides its direction. The qualifier
// starts as null so that a mode outside the two known ones fails before any text is written.
void TVexarisGLSLInOutNode::Print(std::string& AOut) const {
  const char* LQualifier = nullptr;
  switch (Mode) {
    case TVexarisGLSLInOutMode::VaryingOut: LQualifier = "out "; break;
    case TVexarisGLSLInOutMode::VaryingIn: LQualifier = "in "; break;
  }
  if (!LQualifier) Fail("invalid output/input indicator");
  AOut += "struct TVaryingStruct{\r\n";
  for (int I = 0; I < Count(); ++I) {
    const TVexarisVariableNode* LMember = Declaration(I);
    if (!LMember->ConditionsHold()) continue;
    AOut += "  " + SerializeVariableDeclaration(LMember->Definition(), TValue(), true, false) + ";\r\n";
  }
  AOut += "};\r\n";
  AOut += LQualifier;
  AOut += "TVaryingStruct vars;\r\n";
}

// These are plain uniforms outside the ShaderData block, so they don't shift its offsets.
void TVexarisGLSLTextureAtlasUniformsNode::Print(std::string& AOut) const {
  if (!Has("USE_TEXTURE_ATLAS")) return;
  AOut += "uniform vec2 _TextureSize;\r\nuniform vec2 _TextureOfs;\r\n\r\n";
}

}  // namespace Vexaris
