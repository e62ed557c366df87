#pragma once
// The GLSL flavour of the shader node tree: the builders of the default material's vertex and
// fragment programs, the two serialisers for declarations and constants, the declaration nodes
// and every text node of the two programs. Defines only steer which nodes write and what they
// write; no #define of a switch ever reaches the GLSL.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "context/Vexaris.Context.Texturing.h"
#include "materials/Vexaris.Material.Default.Nodes.h"

namespace Vexaris {

// ---- serialisers --------------------------------------------------------------------------------

// "vec3 name[4] = value" and the like; no semicolon, no line end.
std::string SerializeVariableDeclaration(const TVexarisShaderNodeVariable& ADefinition, const TValue& AValue,
                                         bool AWithType, bool AWithValue);
// The GLSL text of a constant; raises "failed to serialize constant value: %s".
std::string SerializeConstantValue(const TValue& AValue);

// ---- builders -----------------------------------------------------------------------------------

class TVexarisGLSLNodeBuilder : public TVexarisNodeBuilder {
public:
  using TVexarisNodeBuilder::TVexarisNodeBuilder;
  const std::string& Vendor() const { return FVendor; }
  const std::string& Renderer() const { return FRenderer; }
  const std::string& Version() const { return FVersion; }
  const std::vector<std::string>& Extensions() const { return FExtensions; }
  // Bit n: light n has a shadow map bound, so the program evaluates a shadow for it. The other
  // lights are lit without running a masked map look-up each. A builder that is told nothing
  // writes all eight.
  static constexpr std::uint8_t AllShadowMapLights = 0xFF;
  std::uint8_t ShadowMapLights() const { return FShadowMapLights; }
  void SetShadowMapLights(std::uint8_t AValue) { FShadowMapLights = AValue; }

protected:
  // The platform define, then the context's vendor, renderer, version number and extensions.
  void InitializeDefines() override;

private:
  std::uint8_t FShadowMapLights = AllShadowMapLights;
  std::string FVendor;
  std::string FRenderer;
  std::string FVersion;
  std::vector<std::string> FExtensions;
};

class TVexarisGLSLVertexShader : public TVexarisGLSLNodeBuilder {
public:
  explicit TVexarisGLSLVertexShader(TCustomMaterial* AMaterial);

  // True while the program text places each vertex by the model matrix, the camera and the
  // projection alone: the tree is the one built here (nothing added, removed or replaced), the
  // user's vertex code is empty, and neither displacement nor point sprites are on. Asked when
  // the text is generated, not per draw.
  bool PlacesVerticesAsBuilt() const;

protected:
  void InitializeDefines() override;
  void BuildNodeTree() override;

private:
  // The tree's nodes in walk order, leaving out the texture uniforms (made again with each text).
  std::vector<TVexarisNodeEntity*> PlacementNodes() const;
  std::vector<TVexarisNodeHandle> FBuiltNodes;
  TVexarisNodeHandle FUserCode;
};

class TVexarisGLSLFragmentShader : public TVexarisGLSLNodeBuilder {
public:
  explicit TVexarisGLSLFragmentShader(TCustomMaterial* AMaterial);

protected:
  void InitializeDefines() override;
  void BuildNodeTree() override;
};

// ---- declaration nodes --------------------------------------------------------------------------

class TVexarisGLSLPragma : public TVexarisNodeEntity {
public:
  using TVexarisNodeEntity::TVexarisNodeEntity;
  void Print(std::string& AOut) const override;
};

class TVexarisGLSLVariable : public TVexarisVariableNode {
public:
  using TVexarisVariableNode::TVexarisVariableNode;
  static std::unique_ptr<TVexarisGLSLVariable> Build(TVexarisNodeBuilder* ABuilder, const std::string& AName,
                                                     TVexarisShaderNodeVariableType AType);
  void Print(std::string& AOut) const override;
};

class TVexarisGLSLConstantValue : public TVexarisConstantNode {
public:
  using TVexarisConstantNode::TVexarisConstantNode;
  static std::unique_ptr<TVexarisGLSLConstantValue> Build(TVexarisNodeBuilder* ABuilder, const std::string& AName,
                                                          const TValue& AValue);
  void Print(std::string& AOut) const override;
};

enum class TVexarisGLSLLayoutKind : std::uint8_t { LayoutInput, LayoutOutput };

class TVexarisGLSLLayoutLocation : public TVexarisNodeEntity {
public:
  using TVexarisNodeEntity::TVexarisNodeEntity;
  TVexarisGLSLLayoutKind Kind = TVexarisGLSLLayoutKind::LayoutInput;
  bool IsLayout = true;
  int Index = 0;
  TVexarisGLSLVariable* Variable() const { return FVariable.get(); }
  void SetVariable(std::unique_ptr<TVexarisGLSLVariable> AValue) { FVariable = std::move(AValue); }
  void Print(std::string& AOut) const override;

private:
  std::unique_ptr<TVexarisGLSLVariable> FVariable;
};

class TVexarisGLSLStructType : public TVexarisStructTypeNode {
public:
  using TVexarisStructTypeNode::TVexarisStructTypeNode;
  void Print(std::string& AOut) const override;
};

class TVexarisGLSLLightType : public TVexarisGLSLStructType {
public:
  explicit TVexarisGLSLLightType(TVexarisNodeBuilder* ABuilder);
};
class TVexarisGLSLTextureType : public TVexarisGLSLStructType {
public:
  explicit TVexarisGLSLTextureType(TVexarisNodeBuilder* ABuilder);
};
class TVexarisGLSLMaterialType : public TVexarisGLSLStructType {
public:
  explicit TVexarisGLSLMaterialType(TVexarisNodeBuilder* ABuilder);
};
class TVexarisGLSLPassDataType : public TVexarisGLSLStructType {
public:
  explicit TVexarisGLSLPassDataType(TVexarisNodeBuilder* ABuilder);
};

class TVexarisGLSLLocalsStructNode : public TVexarisGLSLStructType {
public:
  using TVexarisGLSLStructType::TVexarisGLSLStructType;
};
class TVexarisGLSLVertexShaderLocalsStructNode : public TVexarisGLSLLocalsStructNode {
public:
  explicit TVexarisGLSLVertexShaderLocalsStructNode(TVexarisNodeBuilder* ABuilder);
};
class TVexarisGLSLFragmentShaderLocalsStructNode : public TVexarisGLSLLocalsStructNode {
public:
  explicit TVexarisGLSLFragmentShaderLocalsStructNode(TVexarisNodeBuilder* ABuilder);
};

class TVexarisGLSLUBO : public TVexarisDeclarationNode {
public:
  // The binding is the builder's running block number.
  explicit TVexarisGLSLUBO(TVexarisNodeBuilder* ABuilder);
  TVexarisGLSLUBO(TVexarisNodeBuilder* ABuilder, std::uintptr_t AReferenceID);
  int Binding() const { return FBinding; }
  void Print(std::string& AOut) const override;

private:
  int FBinding;
};

class TVexarisGLSLUBOShaderData : public TVexarisGLSLUBO {
public:
  explicit TVexarisGLSLUBOShaderData(TVexarisNodeBuilder* ABuilder);
};

class TVexarisGLSLLocalsNode : public TVexarisDeclarationNode {
public:
  using TVexarisDeclarationNode::TVexarisDeclarationNode;
  TVexarisGLSLLocalsStructNode* Struct() const { return static_cast<TVexarisGLSLLocalsStructNode*>(FStruct.Get()); }
  void SetStruct(TVexarisGLSLLocalsStructNode* AValue) {
    FStruct = AValue ? AValue->Handle() : TVexarisNodeHandle();
  }
  void Print(std::string& AOut) const override;

private:
  TVexarisNodeHandle FStruct;
};
class TVexarisGLSLVertexShaderLocalsNode : public TVexarisGLSLLocalsNode {
public:
  using TVexarisGLSLLocalsNode::TVexarisGLSLLocalsNode;
};
class TVexarisGLSLLightingLocalsNode : public TVexarisGLSLLocalsNode {
public:
  using TVexarisGLSLLocalsNode::TVexarisGLSLLocalsNode;
};

class TVexarisGLSLMainNode : public TVexarisEntryPointNode {
public:
  using TVexarisEntryPointNode::TVexarisEntryPointNode;
  void Print(std::string& AOut) const override;
};

class TVexarisGLSLForLoopNode : public TVexarisForLoopNode {
public:
  using TVexarisForLoopNode::TVexarisForLoopNode;
  void Print(std::string& AOut) const override;
};

class TVexarisGLSLTextureUniformNode : public TVexarisNodeEntity {
public:
  explicit TVexarisGLSLTextureUniformNode(TVexarisNodeBuilder* ABuilder);
  TVexarisTextureKind TextureKind = TVexarisTextureKind::Texture2D;
  bool IsUnsigned = false;
  void Print(std::string& AOut) const override;
};

// ---- program interface --------------------------------------------------------------------------

class TVexarisGLSLAttributesNode : public TVexarisDeclarationNode {
public:
  explicit TVexarisGLSLAttributesNode(TVexarisNodeBuilder* ABuilder);
  void Print(std::string& AOut) const override;
};

enum class TVexarisGLSLInOutMode : std::uint8_t { VaryingIn, VaryingOut };

class TVexarisGLSLInOutNode : public TVexarisGLSLStructType {
public:
  explicit TVexarisGLSLInOutNode(TVexarisNodeBuilder* ABuilder);
  TVexarisGLSLInOutMode Mode = TVexarisGLSLInOutMode::VaryingOut;
  void Print(std::string& AOut) const override;
};

// The uniforms of the texture-atlas path (_TextureSize, _TextureOfs), which no other node declares.
class TVexarisGLSLTextureAtlasUniformsNode : public TVexarisNodeEntity {
public:
  using TVexarisNodeEntity::TVexarisNodeEntity;
  void Print(std::string& AOut) const override;
};

// ---- text nodes ---------------------------------------------------------------------------------

#define VEXARIS_GLSL_TEXT_NODE(Name, Base)        \
  class Name : public Base {                      \
  public:                                         \
    using Base::Base;                             \
    void Print(std::string& AOut) const override; \
  }

// Vertex program.
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLTransformFuncsNode, TVexarisDeclarationNode);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLMatricesOutNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLGetVertexPositionNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLDisplacementMappingGetNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLDisplacementMappingApplyNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLClippingPlaneGetNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLVertexShaderOutputNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLVertexPositionOutputNode, TVexarisNodeEntity);

// Fragment program: set-up, base colour and outputs.
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLClippingPlaneNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLEmissiveColorNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLGetTransfVertPosNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLGetNormalNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLGetFragViewDirNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLTextureCoordsNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLGetBaseColorNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLAlphaCutoffNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLMergedColorOutputNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLBrightnessColorNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLFragColorOutputNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLColorClipNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLFogApplyNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLWeightedBlendedOITNode, TVexarisNodeEntity);

// Lighting.
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLGetDirLightDirectionFuncNode, TVexarisDeclarationNode);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLGetPointLightDirectionFuncNode, TVexarisDeclarationNode);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLGetSpotLightDirectionFuncNode, TVexarisDeclarationNode);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLGetLightDirectionFuncNode, TVexarisDeclarationNode);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLGetSpotFalloffFuncNode, TVexarisDeclarationNode);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLGetLightAttenuationFuncNode, TVexarisDeclarationNode);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLGetShadingFuncsNode, TVexarisDeclarationNode);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLGetLightShadingNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLLightingSumNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLSpecularColorNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLSpecularMapNode, TVexarisNodeEntity);

// The loop over the lights: for(int i = 0; i < _LightsCount; i++), built from generic nodes.
class TVexarisGLSLLightsLoopNode : public TVexarisGLSLForLoopNode {
public:
  explicit TVexarisGLSLLightsLoopNode(TVexarisNodeBuilder* ABuilder);
  void Print(std::string& AOut) const override;
};

// Shadows.
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLBasicShadowFuncsNode, TVexarisDeclarationNode);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLAddShadowNode, TVexarisNodeEntity);

// Surface detail.
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLPackingFuncsNode, TVexarisDeclarationNode);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLBumpFuncsNode, TVexarisDeclarationNode);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLPOMFuncsNode, TVexarisDeclarationNode);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLPOMApplyNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLGetBumpNormalNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLAddEnvironmentNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLAddReflectionNode, TVexarisNodeEntity);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLAddRefractionNode, TVexarisNodeEntity);

// Tone mapping and fog.
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLToneMappingFuncsNode, TVexarisDeclarationNode);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLFogFuncNode, TVexarisDeclarationNode);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLTonemappingNode, TVexarisNodeEntity);

// PBR.
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLPBRFuncsNode, TVexarisDeclarationNode);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLPBRPrepareNode, TVexarisNodeEntity);

// Texture sampling (with the gamma functions), texture atlas, point sprites.
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLGetTextureFuncsNode, TVexarisDeclarationNode);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLGetTextureAtlasFuncNode, TVexarisDeclarationNode);
VEXARIS_GLSL_TEXT_NODE(TVexarisGLSLAdjustPointSizeNode, TVexarisDeclarationNode);

#undef VEXARIS_GLSL_TEXT_NODE

// The ten tone-mapping defines in the order in which the first defined one decides.
extern const char* const VexarisToneMappingDefines[10];

}  // namespace Vexaris
