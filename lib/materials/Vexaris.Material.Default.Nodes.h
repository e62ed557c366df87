#pragma once
// The language-neutral shader node tree: a builder holds a define set and a tree of source-code
// nodes; the tree prints itself in one depth-first pass that skips every node whose defines are
// not satisfied. Changing defines and printing again gives another variant of the program.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Object.h"
#include "rtl/Value.h"

namespace Vexaris {

class TCustomMaterial;
class TVexarisNodeBuilder;
class TVexarisNodeEntity;
class TVexarisCompositeNode;
class TVexarisGlobalsNode;
class TVexarisEntryPointNode;
class TVexarisSurfaceShaderNode;

enum class TVexarisDefOp : std::uint8_t { doEqual, doUnequal, doGreater, doGreaterEqual, doLess, doLessEqual };

enum class TVexarisShaderNodeOperator : std::uint8_t {
  snopUndefined, snopGrouping, snopArraySubscript, snopFuncCall, snopFieldSel, snopPostInc, snopPostDec,
  snopPreInc, snopPreDec, snopADD, snopSUB, snopMUL, snopDIV, snopSignPos, snopSignNeg, snopNOT, snopEQ,
  snopUNEQ, snopGT, snopGEQ, snopLT, snopLEQ, snopLogAND, snopLogOR, snopLogXOR, snopSelection, snopAssign,
  snopAddAssign, snopSubAssign, snopMulAssign, snopDivAssign
};

enum class TVexarisShaderNodeVariableType : std::uint8_t {
  stCustom, stInt, stFloat, stBool, stBVec2, stBVec3, stBVec4, stIVec2, stIVec3, stIVec4, stUVec2, stUVec3,
  stUVec4, stVec2, stVec3, stVec4, stMat33, stMat44, stSampler2D, stSamplerCube, stSampler3D, stStruct
};

// The definition of a declared variable.
struct TVexarisShaderNodeVariable {
  std::string Name;
  TVexarisShaderNodeVariableType _Type = TVexarisShaderNodeVariableType::stInt;
  std::string TypeName;  // the struct name when _Type is stCustom
  TValue Value;          // initial value; empty for none
  bool IsArray = false;
  int ArrayCount = 0;
};

// A class reference: tells whether a node is an instance of the class (or a descendant) and
// makes a new node of the class for a builder.
struct TVexarisNodeEntityClassInfo {
  const char* Name;
  bool (*IsInstance)(const TVexarisNodeEntity* ANode);
  std::unique_ptr<TVexarisNodeEntity> (*Create)(TVexarisNodeBuilder* ABuilder);
};
using TVexarisNodeEntityClass = const TVexarisNodeEntityClassInfo*;

template <class T>
TVexarisNodeEntityClass NodeClass() {
  static const TVexarisNodeEntityClassInfo Info{
      typeid(T).name(), [](const TVexarisNodeEntity* ANode) { return dynamic_cast<const T*>(ANode) != nullptr; },
      [](TVexarisNodeBuilder* ABuilder) -> std::unique_ptr<TVexarisNodeEntity> { return std::make_unique<T>(ABuilder); }};
  return &Info;
}

// A reference to a node that turns null when the node is destroyed, so that nothing that only
// refers to a node (the builder's sections, reference nodes) can reach a freed one.
class TVexarisNodeHandle {
public:
  TVexarisNodeHandle() = default;
  TVexarisNodeEntity* Get() const { return FCell ? *FCell : nullptr; }

private:
  friend class TVexarisNodeEntity;
  explicit TVexarisNodeHandle(std::shared_ptr<TVexarisNodeEntity*> ACell) : FCell(std::move(ACell)) {}
  std::shared_ptr<TVexarisNodeEntity*> FCell;
};

class TVexarisNodeBuilder : public TObject {
public:
  explicit TVexarisNodeBuilder(TCustomMaterial* AMaterial);
  ~TVexarisNodeBuilder() override;
  TVexarisNodeBuilder(const TVexarisNodeBuilder&) = delete;
  TVexarisNodeBuilder& operator=(const TVexarisNodeBuilder&) = delete;

  // Seeds the defines and builds the tree, once. A subclass's constructor calls it once its own
  // members exist (C++ cannot dispatch to the subclass from the base constructor).
  void Initialize();

  virtual void AddDefine(const std::string& AName) { AddDefine(AName, TValue(true)); }
  virtual void AddDefine(const std::string& AName, const TValue& AValue);
  virtual void RemoveDefine(const std::string& AName);
  virtual bool Defined(const std::string& AName) const;
  virtual bool Defined(const std::string& AName, const TValue& AValue, TVexarisDefOp AOp) const;
  // The current number of uniform blocks, then counts one more.
  virtual int IncNumberOfUBOs();

  TCustomMaterial* Material() const { return FMaterial; }
  const std::map<std::string, TValue>& Defines() const { return FDefines; }
  // Changes with every define added or removed; unique across builders, so a draw can keep
  // what it looked up until this moves.
  std::uint64_t DefinesVersion() const { return FDefinesVersion; }
  TVexarisCompositeNode* SourceCode() const { return FSourceCode.get(); }
  TVexarisGlobalsNode* Globals() const;
  TVexarisEntryPointNode* EntryPoint() const;
  TVexarisSurfaceShaderNode* SurfaceShader() const;
  virtual void SetSurfaceShader(std::unique_ptr<TVexarisSurfaceShaderNode> AValue);
  int NumberOfUBOs() const { return FNumberOfUBOs; }

  // The program text; empty without a tree.
  std::string ToString() const override;

protected:
  virtual void InitializeDefines() = 0;
  virtual void BuildNodeTree() = 0;
  void SetGlobals(TVexarisGlobalsNode* ANode);
  void SetEntryPoint(TVexarisEntryPointNode* ANode);

private:
  TCustomMaterial* FMaterial;
  static std::uint64_t NextDefinesVersion();
  std::map<std::string, TValue> FDefines;
  std::uint64_t FDefinesVersion;
  std::unique_ptr<TVexarisCompositeNode> FSourceCode;
  TVexarisNodeHandle FGlobals;
  TVexarisNodeHandle FEntryPoint;
  TVexarisNodeHandle FSurfaceShader;
  int FNumberOfUBOs = 0;
  bool FInitialized = false;
};

class TVexarisNodeEntity : public TObject {
public:
  explicit TVexarisNodeEntity(TVexarisNodeBuilder* ABuilder) : FBuilder(ABuilder) {}
  ~TVexarisNodeEntity() override;
  TVexarisNodeEntity(const TVexarisNodeEntity&) = delete;
  TVexarisNodeEntity& operator=(const TVexarisNodeEntity&) = delete;

  TVexarisNodeBuilder* Builder() const { return FBuilder; }
  const std::string& Id() const { return FId; }
  void SetId(std::string AValue) { FId = std::move(AValue); }
  const std::vector<std::string>& Defines() const { return FDefines; }
  const std::vector<std::string>& NotDefines() const { return FNotDefines; }
  std::uintptr_t ReferenceID() const { return FReferenceID; }
  void SetReferenceID(std::uintptr_t AValue) { FReferenceID = AValue; }
  void SetReferenceIDByObject(const void* AObj) { FReferenceID = reinterpret_cast<std::uintptr_t>(AObj); }

  void AddDefine(const std::string& ADefine) { FDefines.push_back(ADefine); }
  void AddNotDefine(const std::string& ADefine) { FNotDefines.push_back(ADefine); }
  // Every name of Defines is set in the builder (true for none).
  bool Defined() const;
  // No name of NotDefines is set in the builder (true for none).
  bool NotDefined() const;
  // Both tests: the node takes part in the text.
  bool ConditionsHold() const { return Defined() && NotDefined(); }

  // Appends the node's text; the generic node writes nothing.
  virtual void Print(std::string& AOut) const;
  std::string ToString() const override;

  // A reference that turns null when this node is destroyed.
  TVexarisNodeHandle Handle();

protected:
  // True when the builder defines AName (false without a builder).
  bool Has(const char* AName) const;

private:
  TVexarisNodeBuilder* FBuilder;
  std::string FId;
  std::vector<std::string> FDefines;
  std::vector<std::string> FNotDefines;
  std::uintptr_t FReferenceID = 0;
  std::shared_ptr<TVexarisNodeEntity*> FHandleCell;
};

class TVexarisCompositeNode : public TVexarisNodeEntity {
public:
  using TVexarisNodeEntity::TVexarisNodeEntity;
  ~TVexarisCompositeNode() override;

  // Takes ownership; returns the index of the new child.
  virtual int Add(std::unique_ptr<TVexarisNodeEntity> ANode);
  // Frees the child; nothing when ANode is not a child.
  virtual void Remove(TVexarisNodeEntity* ANode);
  virtual void Delete(int AIndex);
  virtual void Insert(int AIndex, std::unique_ptr<TVexarisNodeEntity> ANode);
  virtual int Count() const { return static_cast<int>(FNodes.size()); }
  virtual void Clear();
  virtual TVexarisNodeEntity* FindNode(TVexarisNodeEntityClass AType, const std::string& AId, bool ARecursive) const;
  virtual int IndexOf(TVexarisNodeEntityClass AType, const std::string& AId) const;
  virtual int IndexOfReference(TVexarisNodeEntityClass AType, std::uintptr_t AReferenceId) const;

  TVexarisNodeEntity* Nodes(int AIndex) const;
  template <class T>
  T* AddNode(std::unique_ptr<T> ANode) {
    T* LNode = ANode.get();
    Add(std::move(ANode));
    return LNode;
  }
  template <class T>
  T* AddNew() {
    return AddNode(std::make_unique<T>(Builder()));
  }

  // The children whose conditions hold, in order.
  void Print(std::string& AOut) const override;

protected:
  // Every child, without testing conditions.
  void PrintAll(std::string& AOut) const;
  const std::vector<std::unique_ptr<TVexarisNodeEntity>>& Children() const { return FNodes; }

private:
  std::vector<std::unique_ptr<TVexarisNodeEntity>> FNodes;
};

class TVexarisEntryPointNode : public TVexarisCompositeNode {
public:
  explicit TVexarisEntryPointNode(TVexarisNodeBuilder* ABuilder);
};

class TVexarisSurfaceInputNode;
class TVexarisSurfaceOutputNode;

class TVexarisSurfaceShaderNode : public TVexarisCompositeNode {
public:
  using TVexarisCompositeNode::TVexarisCompositeNode;
  TVexarisSurfaceInputNode* Input() const { return nullptr; }
  TVexarisSurfaceOutputNode* Output() const { return nullptr; }
};

class TVexarisStatementNode : public TVexarisCompositeNode {
public:
  using TVexarisCompositeNode::TVexarisCompositeNode;
  // All children without condition test, then ";" and a line end.
  void Print(std::string& AOut) const override;
};

class TVexarisOperationNode : public TVexarisCompositeNode {
public:
  using TVexarisCompositeNode::TVexarisCompositeNode;
  static std::unique_ptr<TVexarisOperationNode> Build(TVexarisNodeBuilder* ABuilder, TVexarisShaderNodeOperator AOp,
                                                      std::unique_ptr<TVexarisNodeEntity> ALeft,
                                                      std::unique_ptr<TVexarisNodeEntity> ARight);
  TVexarisShaderNodeOperator _Operator() const { return FOperator; }
  void Set_Operator(TVexarisShaderNodeOperator AValue) { FOperator = AValue; }
  void Print(std::string& AOut) const override;

private:
  TVexarisShaderNodeOperator FOperator = TVexarisShaderNodeOperator::snopADD;
};

class TVexarisForLoopNode : public TVexarisStatementNode {
public:
  using TVexarisStatementNode::TVexarisStatementNode;
  TVexarisOperationNode* LoopVariable() const { return FLoopVariable.get(); }
  TVexarisOperationNode* Condition() const { return FCondition.get(); }
  TVexarisOperationNode* LoopOp() const { return FLoopOp.get(); }
  void SetLoopVariable(std::unique_ptr<TVexarisOperationNode> AValue) { FLoopVariable = std::move(AValue); }
  void SetCondition(std::unique_ptr<TVexarisOperationNode> AValue) { FCondition = std::move(AValue); }
  void SetLoopOp(std::unique_ptr<TVexarisOperationNode> AValue) { FLoopOp = std::move(AValue); }

private:
  std::unique_ptr<TVexarisOperationNode> FLoopVariable;
  std::unique_ptr<TVexarisOperationNode> FCondition;
  std::unique_ptr<TVexarisOperationNode> FLoopOp;
};

class TVexarisVariableNode;

class TVexarisDeclarationNode : public TVexarisCompositeNode {
public:
  using TVexarisCompositeNode::TVexarisCompositeNode;

  TVexarisVariableNode* AddDeclaration(const std::string& AName, TVexarisShaderNodeVariableType AType);
  TVexarisVariableNode* AddDeclaration(const std::string& AName, TVexarisShaderNodeVariableType AType,
                                       const std::string& ACustomTypeName);
  // Raises "attribute %s already exists" for a name already declared.
  virtual TVexarisVariableNode* AddDeclaration(const std::string& AName, TVexarisShaderNodeVariableType AType,
                                               const std::string& ACustomTypeName, bool AIsArray, int AArrayCount,
                                               const TValue& AValue);
  virtual void RemoveDeclaration(const std::string& AName);
  // A child that is not a variable node raises EInvalidCast.
  virtual int IndexOfDeclaration(const std::string& AName) const;
  virtual void SetConditionalValue(const std::string& ADefine, const TValue& AValue);
  // The value of the first entry (in key order) whose define is set; empty when none.
  virtual TValue GetConditionalValue() const;
  const std::map<std::string, TValue>& ConditionalValues() const { return FConditionalValues; }
  TVexarisVariableNode* Declaration(int AIndex) const;

private:
  std::map<std::string, TValue> FConditionalValues;
};

class TVexarisTypeNode : public TVexarisDeclarationNode {
public:
  using TVexarisDeclarationNode::TVexarisDeclarationNode;
};
class TVexarisStructTypeNode : public TVexarisTypeNode {
public:
  using TVexarisTypeNode::TVexarisTypeNode;
};
class TVexarisSurfaceInputNode : public TVexarisStructTypeNode {
public:
  using TVexarisStructTypeNode::TVexarisStructTypeNode;
};
class TVexarisSurfaceOutputNode : public TVexarisStructTypeNode {
public:
  using TVexarisStructTypeNode::TVexarisStructTypeNode;
};

class TVexarisVariableNode : public TVexarisDeclarationNode {
public:
  using TVexarisDeclarationNode::TVexarisDeclarationNode;
  // Raises "TVexarisVariableNode.Build needs to be overwritten"; the GLSL variable has its own.
  static std::unique_ptr<TVexarisVariableNode> Build(TVexarisNodeBuilder* ABuilder, const std::string& AName,
                                                     TVexarisShaderNodeVariableType AType);
  TVexarisShaderNodeVariable& Definition() { return FDefinition; }
  const TVexarisShaderNodeVariable& Definition() const { return FDefinition; }

private:
  TVexarisShaderNodeVariable FDefinition;
};

class TVexarisUniformsNode : public TVexarisCompositeNode {
public:
  explicit TVexarisUniformsNode(TVexarisNodeBuilder* ABuilder);
  TVexarisCompositeNode* Textures() const;
  void ClearTextures();

private:
  TVexarisNodeHandle FTextures;
};

class TVexarisGlobalsNode : public TVexarisCompositeNode {
public:
  explicit TVexarisGlobalsNode(TVexarisNodeBuilder* ABuilder);
  // Each section is null once it has been removed from the node.
  TVexarisCompositeNode* Constants() const { return Section(0); }
  TVexarisCompositeNode* Types() const { return Section(1); }
  TVexarisCompositeNode* Attributes() const { return Section(2); }
  TVexarisUniformsNode* Uniforms() const { return static_cast<TVexarisUniformsNode*>(Section(3)); }
  TVexarisCompositeNode* Varying() const { return Section(4); }
  TVexarisCompositeNode* Functions() const { return Section(5); }
  TVexarisCompositeNode* Variables() const { return Section(6); }
  void ClearConstants() { ClearSection(0); }
  void ClearTypes() { ClearSection(1); }
  void ClearAttributes() { ClearSection(2); }
  // Clears the blocks and the texture section, which stays in place.
  void ClearUniforms();
  void ClearVarying() { ClearSection(4); }
  void ClearFunctions() { ClearSection(5); }
  void ClearVariables() { ClearSection(6); }

private:
  TVexarisCompositeNode* Section(int AIndex) const {
    return static_cast<TVexarisCompositeNode*>(FSections[static_cast<std::size_t>(AIndex)].Get());
  }
  void ClearSection(int AIndex) {
    if (auto* LSection = Section(AIndex)) LSection->Clear();
  }
  TVexarisNodeHandle FSections[7];
};

class TVexarisConstantNode : public TVexarisNodeEntity {
public:
  using TVexarisNodeEntity::TVexarisNodeEntity;
  // Raises "TVexarisConstantNode.Build needs to be overwritten"; the GLSL constant has its own.
  static std::unique_ptr<TVexarisConstantNode> Build(TVexarisNodeBuilder* ABuilder, const std::string& AName,
                                                     const TValue& AValue);
  const TValue& Value() const { return FValue; }
  void SetValue(const TValue& AValue) { FValue = AValue; }

private:
  TValue FValue;
};

class TVexarisReferenceNode : public TVexarisNodeEntity {
public:
  using TVexarisNodeEntity::TVexarisNodeEntity;
  // Raises "failed to create reference to different node - owner node not assigned" for nil.
  static std::unique_ptr<TVexarisReferenceNode> Build(TVexarisNodeBuilder* ABuilder, TVexarisNodeEntity* AOwner);
  TVexarisNodeEntity* Owner() const { return FOwner.Get(); }
  void SetOwner(TVexarisNodeEntity* AValue);
  // The owner's Id; "<undefined>" without owner (also once the owner is freed).
  void Print(std::string& AOut) const override;

private:
  TVexarisNodeHandle FOwner;
};

// The user-replaceable functions of the programs.
class TVexarisVertexShaderFuncNode : public TVexarisNodeEntity {
public:
  explicit TVexarisVertexShaderFuncNode(TVexarisNodeBuilder* ABuilder);
  // The lines a new node holds: the empty function.
  static std::vector<std::string> DefaultSourceCode() { return {"void VertexShader(inout TLocals DATA){", "", "}"}; }
  std::vector<std::string>& SourceCode() { return FSourceCode; }
  void Print(std::string& AOut) const override;

private:
  std::vector<std::string> FSourceCode;
};

class TVexarisSurfaceShaderFuncNode : public TVexarisNodeEntity {
public:
  explicit TVexarisSurfaceShaderFuncNode(TVexarisNodeBuilder* ABuilder);
  // The lines a new node holds: the empty function.
  static std::vector<std::string> DefaultSourceCode() { return {"void SurfaceShader(inout TLocals DATA){", "", "}"}; }
  std::vector<std::string>& SourceCode() { return FSourceCode; }
  void Print(std::string& AOut) const override;

private:
  std::vector<std::string> FSourceCode;
};

class TVexarisGLSLVertexShaderExec : public TVexarisNodeEntity {
public:
  using TVexarisNodeEntity::TVexarisNodeEntity;
  void Print(std::string& AOut) const override;
};

class TVexarisGLSLSurfaceShaderExec : public TVexarisNodeEntity {
public:
  using TVexarisNodeEntity::TVexarisNodeEntity;
  void Print(std::string& AOut) const override;
};

}  // namespace Vexaris
