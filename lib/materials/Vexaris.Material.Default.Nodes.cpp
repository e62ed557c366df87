/*
 * Builds, edits and prints the tree of nodes from which shader program text is made. A builder
 * owns the root composite and a table of defines; its first Initialize fills the defines and then
 * builds the tree. Composites own their children and print them in list order, and the plain Print
 * leaves out a child whose conditions do not hold, so changing a define can change the next text
 * without touching the tree. Code that must remember a node owned elsewhere keeps a handle, which
 * reads null once that node is destroyed.
 */
#include "materials/Vexaris.Material.Default.Nodes.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"

namespace Vexaris {

namespace {

constexpr const char* CRLF = "\r\n";

// Marked noreturn so that functions ending in a call to it, such as Compare and the two Build
// stubs, need no return value.
[[noreturn]] void RaiseNodeError(const std::string& AMessage) { throw Exception(AMessage); }

// Prints a node into a string of its own so that an operator can set signs around it. A null node
// gives empty text, and the node's own conditions are not asked here.
std::string ChildText(const TVexarisNodeEntity* ANode) {
  std::string LText;
  if (ANode) ANode->Print(LText);
  return LText;
}

// The supplied value stands on the left: asking with 3 and doLess means "is 3 less than the stored
// value", true for a stored 5 and false for a stored 2. An operator outside the list falls out of
// the switch and raises AInvalid.
template <class T>
bool Compare(const T& ASupplied, const T& AStored, TVexarisDefOp AOp, const char* AInvalid) {
  switch (AOp) {
    case TVexarisDefOp::doEqual: return ASupplied == AStored;
    case TVexarisDefOp::doUnequal: return ASupplied != AStored;
    case TVexarisDefOp::doGreater: return ASupplied > AStored;
    case TVexarisDefOp::doGreaterEqual: return ASupplied >= AStored;
    case TVexarisDefOp::doLess: return ASupplied < AStored;
    case TVexarisDefOp::doLessEqual: return ASupplied <= AStored;
  }
  RaiseNodeError(AInvalid);
}

bool IsBooleanValue(const TValue& AValue) { return AValue.TypeInfo() == TypeInfo<bool>(); }

}  // namespace

// ---- builder ------------------------------------------------------------------------------------

TVexarisNodeBuilder::TVexarisNodeBuilder(TCustomMaterial* AMaterial)
    : FMaterial(AMaterial), FDefinesVersion(NextDefinesVersion()), FSourceCode(std::make_unique<TVexarisCompositeNode>(this)) {}

TVexarisNodeBuilder::~TVexarisNodeBuilder() {
  // The tree goes first, while the builder its nodes point at is still whole.
  FSourceCode.reset();
}

// Runs two virtual steps, so it is called on the finished object; from the base constructor the
// overrides would not be reached. Defines come first so that BuildNodeTree can already read them.
void TVexarisNodeBuilder::Initialize() {
  if (FInitialized) return;  // the tree is built once
  // Set before the work, so a nested call made during the build returns at once.
  FInitialized = true;
  InitializeDefines();
  BuildNodeTree();
}

// One counter serves all builders, so a version given to one is not given to another, and
// comparing versions is enough to notice a change. The atomic increment keeps that true across
// threads.
std::uint64_t TVexarisNodeBuilder::NextDefinesVersion() {
  static std::atomic<std::uint64_t> Counter{0};
  return ++Counter;
}

// An existing name gets the new value. The version moves on even if the value is the same as
// before.
void TVexarisNodeBuilder::AddDefine(const std::string& AName, const TValue& AValue) {
  FDefines[AName] = AValue;
  FDefinesVersion = NextDefinesVersion();
}

// The version moves on here too when the name was not in the table.
void TVexarisNodeBuilder::RemoveDefine(const std::string& AName) {
  FDefines.erase(AName);
  FDefinesVersion = NextDefinesVersion();
}

// Tests presence only: a define stored with the value false still counts as defined.
bool TVexarisNodeBuilder::Defined(const std::string& AName) const { return FDefines.find(AName) != FDefines.end(); }

// A missing name gives false whatever the operator, doUnequal included. To ask "absent or
// different", the caller has to test for presence separately.
bool TVexarisNodeBuilder::Defined(const std::string& AName, const TValue& AValue, TVexarisDefOp AOp) const {
  const auto LFound = FDefines.find(AName);
  if (LFound == FDefines.end()) return false;
  const TValue& LStored = LFound->second;
  // Errors raised inside are caught below and raised again with the define's name in front, since
  // the inner messages do not say which define was asked for.
  try {
    // Kinds must match exactly: asking for an Integer where an Int64 is stored raises instead of
    // widening.
    if (AValue.Kind() != LStored.Kind())
      RaiseNodeError("unsupported definition value: definition value type and supplied value type not equal");
    switch (LStored.Kind()) {
      case tkInteger:
        // 32-bit reading: a Cardinal above the signed range wraps, as a 32-bit read does.
        return Compare(static_cast<std::int32_t>(AValue.AsOrdinal()), static_cast<std::int32_t>(LStored.AsOrdinal()),
                       AOp, "invalid integer operator");
      // Boolean shares this kind with other enumerations, so the type itself is checked and the
      // others raise.
      case tkEnumeration:
        if (!IsBooleanValue(AValue) || !IsBooleanValue(LStored))
          RaiseNodeError("unsupported definition value: only Integer, Int64, Boolean and Float supported");
        // Compared as bytes, false as 0 and true as 1, so the ordering operators work as well:
        // true is greater than false.
        return Compare(static_cast<std::uint8_t>(AValue.AsBoolean()), static_cast<std::uint8_t>(LStored.AsBoolean()),
                       AOp, "invalid boolean operator");
      // Floats are compared without a tolerance, so doEqual needs exactly the same value.
      case tkFloat:
        return Compare(AValue.AsExtended(), LStored.AsExtended(), AOp, "invalid float operator");
      // Compared at full width, so 4294967295 stays positive here, while the Integer case above
      // reads it as -1.
      case tkInt64:
        return Compare(AValue.AsOrdinal(), LStored.AsOrdinal(), AOp, "invalid int64 operator");
      default:
        RaiseNodeError("unsupported definition value: only Integer, Int64, Boolean and Float supported");
    }
  } catch (const Exception& E) {
    RaiseNodeError(Format("failed to check define %s: %s", {AName, E.Message()}));
  }
}

// Returns the number from before the increment: consecutive calls give n, then n + 1, so two
// blocks of one builder do not share a number.
int TVexarisNodeBuilder::IncNumberOfUBOs() { return FNumberOfUBOs++; }

// The cast is unchecked and relies on SetGlobals accepting this node type only. The result is null
// when nothing was set or the node has been destroyed, so callers have to test it.
TVexarisGlobalsNode* TVexarisNodeBuilder::Globals() const {
  return static_cast<TVexarisGlobalsNode*>(FGlobals.Get());
}
TVexarisEntryPointNode* TVexarisNodeBuilder::EntryPoint() const {
  return static_cast<TVexarisEntryPointNode*>(FEntryPoint.Get());
}
TVexarisSurfaceShaderNode* TVexarisNodeBuilder::SurfaceShader() const {
  return static_cast<TVexarisSurfaceShaderNode*>(FSurfaceShader.Get());
}
// Only a handle is stored; ownership stays with the tree. Passing null clears the reference.
void TVexarisNodeBuilder::SetGlobals(TVexarisGlobalsNode* ANode) { FGlobals = ANode ? ANode->Handle() : TVexarisNodeHandle(); }
void TVexarisNodeBuilder::SetEntryPoint(TVexarisEntryPointNode* ANode) {
  FEntryPoint = ANode ? ANode->Handle() : TVexarisNodeHandle();
}

// Hands the node to the entry point, which owns it from then on, so SetEntryPoint has to come
// first. A null argument leaves the current surface shader in place.
void TVexarisNodeBuilder::SetSurfaceShader(std::unique_ptr<TVexarisSurfaceShaderNode> AValue) {
  if (!AValue) return;
  TVexarisEntryPointNode* LEntry = EntryPoint();
  if (!LEntry) return;  // the node is dropped: nothing may hold it
  // The old node is freed here, which turns FSurfaceShader null until the new handle is stored
  // below.
  if (TVexarisSurfaceShaderNode* LOld = SurfaceShader()) LEntry->Remove(LOld);
  TVexarisSurfaceShaderNode* LNew = LEntry->AddNode(std::move(AValue));
  FSurfaceShader = LNew->Handle();
}

std::string TVexarisNodeBuilder::ToString() const { return FSourceCode ? FSourceCode->ToString() : std::string(); }

// ---- node entity --------------------------------------------------------------------------------

TVexarisNodeEntity::~TVexarisNodeEntity() {
  // All handles to this node share the cell, so clearing it makes each of them read null instead
  // of a freed address. Without a cell, no handle was ever asked for.
  if (FHandleCell) *FHandleCell = nullptr;
}

// The cell is made at the first request and reused later, so nodes that nobody refers to cost no
// allocation.
TVexarisNodeHandle TVexarisNodeEntity::Handle() {
  if (!FHandleCell) FHandleCell = std::make_shared<TVexarisNodeEntity*>(this);
  return TVexarisNodeHandle(FHandleCell);
}

bool TVexarisNodeEntity::Has(const char* AName) const { return FBuilder && FBuilder->Defined(AName); }

// Every listed define must be present. An empty list holds, while a node without a builder fails
// as soon as one name is listed.
bool TVexarisNodeEntity::Defined() const {
  for (const auto& LName : FDefines)
    if (!FBuilder || !FBuilder->Defined(LName)) return false;
  return true;
}

// One listed define that is present is enough to fail. Without a builder nothing counts as
// defined, so the condition holds.
bool TVexarisNodeEntity::NotDefined() const {
  for (const auto& LName : FNotDefines)
    if (FBuilder && FBuilder->Defined(LName)) return false;
  return true;
}

void TVexarisNodeEntity::Print(std::string&) const {}

std::string TVexarisNodeEntity::ToString() const {
  std::string LText;
  Print(LText);
  return LText;
}

// ---- composite ----------------------------------------------------------------------------------

TVexarisCompositeNode::~TVexarisCompositeNode() {
  // Children go in reverse order of creation, each while its parent still lists the others.
  while (!FNodes.empty()) FNodes.pop_back();
}

// Takes ownership and returns the position at this moment; a later Insert, Delete or Remove can
// shift it.
int TVexarisCompositeNode::Add(std::unique_ptr<TVexarisNodeEntity> ANode) {
  FNodes.push_back(std::move(ANode));
  return static_cast<int>(FNodes.size()) - 1;
}

// Looks at direct children only and does nothing if the node is not among them. After a hit the
// caller's pointer is dead.
void TVexarisCompositeNode::Remove(TVexarisNodeEntity* ANode) {
  const auto LFound = std::find_if(FNodes.begin(), FNodes.end(), [&](const auto& N) { return N.get() == ANode; });
  if (LFound == FNodes.end()) return;
  // Unlink first, free after: the child's destructor never sees itself in the list.
  std::unique_ptr<TVexarisNodeEntity> LNode = std::move(*LFound);
  FNodes.erase(LFound);
}

void TVexarisCompositeNode::Delete(int AIndex) {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format("List index out of bounds (%d)", {AIndex}));
  std::unique_ptr<TVexarisNodeEntity> LNode = std::move(FNodes[static_cast<std::size_t>(AIndex)]);
  FNodes.erase(FNodes.begin() + AIndex);
}

// AIndex may equal Count, which appends: with 3 children, 0 to 3 are valid. On a bad index the
// passed node is freed as the exception unwinds.
void TVexarisCompositeNode::Insert(int AIndex, std::unique_ptr<TVexarisNodeEntity> ANode) {
  if (AIndex < 0 || AIndex > Count()) throw EListError(Format("List index out of bounds (%d)", {AIndex}));
  FNodes.insert(FNodes.begin() + AIndex, std::move(ANode));
}

void TVexarisCompositeNode::Clear() {
  std::vector<std::unique_ptr<TVexarisNodeEntity>> LNodes;
  // After the swap this composite is already empty when the first child's destructor runs.
  LNodes.swap(FNodes);
  while (!LNodes.empty()) LNodes.pop_back();
}

TVexarisNodeEntity* TVexarisCompositeNode::Nodes(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format("List index out of bounds (%d)", {AIndex}));
  return FNodes[static_cast<std::size_t>(AIndex)].get();
}

// Depth-first search that returns the first hit, or null. An empty AId accepts any id, and this
// composite itself is not a candidate.
TVexarisNodeEntity* TVexarisCompositeNode::FindNode(TVexarisNodeEntityClass AType, const std::string& AId,
                                                    bool ARecursive) const {
  for (const auto& LChild : FNodes) {
    if (!LChild) continue;
    if (AType->IsInstance(LChild.get()) && (AId.empty() || LChild->Id() == AId)) return LChild.get();
    // A child's whole subtree is searched before its next sibling, so a deep match in an earlier
    // branch wins over a direct child further on.
    if (ARecursive)
      if (const auto* LComposite = dynamic_cast<const TVexarisCompositeNode*>(LChild.get()))
        if (TVexarisNodeEntity* LHit = LComposite->FindNode(AType, AId, true)) return LHit;
  }
  return nullptr;
}

int TVexarisCompositeNode::IndexOf(TVexarisNodeEntityClass AType, const std::string& AId) const {
  for (std::size_t I = 0; I < FNodes.size(); ++I) {
    const auto* LChild = FNodes[I].get();
    if (LChild && AType->IsInstance(LChild) && (AId.empty() || LChild->Id() == AId)) return static_cast<int>(I);
  }
  return -1;
}

// A reference id of 0 accepts any child of the type. Only direct children are looked at, and -1
// means none matched.
int TVexarisCompositeNode::IndexOfReference(TVexarisNodeEntityClass AType, std::uintptr_t AReferenceId) const {
  for (std::size_t I = 0; I < FNodes.size(); ++I) {
    const auto* LChild = FNodes[I].get();
    if (LChild && AType->IsInstance(LChild) && (AReferenceId == 0 || LChild->ReferenceID() == AReferenceId))
      return static_cast<int>(I);
  }
  return -1;
}

// Conditions are asked at print time against the builder's current defines, so the tree need not
// be rebuilt when a define changes.
void TVexarisCompositeNode::Print(std::string& AOut) const {
  for (const auto& LChild : FNodes)
    if (LChild && LChild->ConditionsHold()) LChild->Print(AOut);
}

// Prints children without asking their conditions; a statement uses it because dropping one of its
// parts would leave broken text.
void TVexarisCompositeNode::PrintAll(std::string& AOut) const {
  for (const auto& LChild : FNodes)
    if (LChild) LChild->Print(AOut);
}

TVexarisEntryPointNode::TVexarisEntryPointNode(TVexarisNodeBuilder* ABuilder) : TVexarisCompositeNode(ABuilder) {
  SetId("main");
}

// Children are written with nothing between them, so any spacing must come from the children
// themselves.
void TVexarisStatementNode::Print(std::string& AOut) const {
  PrintAll(AOut);
  AOut += ";";
  AOut += CRLF;
}

// ---- operation ----------------------------------------------------------------------------------

std::unique_ptr<TVexarisOperationNode> TVexarisOperationNode::Build(TVexarisNodeBuilder* ABuilder,
                                                                    TVexarisShaderNodeOperator AOp,
                                                                    std::unique_ptr<TVexarisNodeEntity> ALeft,
                                                                    std::unique_ptr<TVexarisNodeEntity> ARight) {
  auto LNode = std::make_unique<TVexarisOperationNode>(ABuilder);
  LNode->Set_Operator(AOp);
  // A null operand is skipped and leaves no gap: with only ARight given, it becomes child 0. Too
  // few operands for the operator raise in Print, not here.
  if (ALeft) LNode->Add(std::move(ALeft));
  if (ARight) LNode->Add(std::move(ARight));
  return LNode;
}

// Children are the operands in order. No brackets are added for precedence: a product whose left
// operand is the sum a + b prints as "a + b * c" unless the sum sits in a snopGrouping node, which
// gives "(a + b) * c".
void TVexarisOperationNode::Print(std::string& AOut) const {
  using O = TVexarisShaderNodeOperator;
  const auto& LNodes = Children();
  auto Need = [&](std::size_t AMin) {
    if (LNodes.size() < AMin) RaiseNodeError("failed to build source code for operator - invalid nodes list size");
  };
  // Reads without a bounds check, so each case calls Need with its minimum before using it.
  auto C = [&](std::size_t AIndex) { return ChildText(LNodes[AIndex].get()); };
  // Gives empty text when AFrom is past the last child, which is how a call without arguments gets
  // its empty brackets.
  auto Joined = [&](std::size_t AFrom) {
    std::string LText;
    for (std::size_t I = AFrom; I < LNodes.size(); ++I) {
      if (I > AFrom) LText += ", ";
      LText += C(I);
    }
    return LText;
  };
  auto Binary = [&](const char* ASign) {
    Need(2);
    AOut += C(0) + ASign + C(1);
  };
  auto Prefix = [&](const char* ASign) {
    Need(1);
    AOut += ASign + C(0);
  };
  auto Postfix = [&](const char* ASign) {
    Need(1);
    AOut += C(0) + ASign;
  };
  switch (FOperator) {
    case O::snopUndefined:
      Need(1);
      for (std::size_t I = 0; I < LNodes.size(); ++I) AOut += C(I);
      return;
    case O::snopGrouping: Need(1); AOut += "(" + Joined(0) + ")"; return;
    case O::snopArraySubscript: Need(2); AOut += C(0) + "[" + Joined(1) + "]"; return;
    // Child 0 is the function and the rest are arguments: one child prints "f()", three print
    // "f(a, b)".
    case O::snopFuncCall: Need(1); AOut += C(0) + "(" + Joined(1) + ")"; return;
    case O::snopFieldSel: Binary("."); return;
    case O::snopPostInc: Postfix("++"); return;
    case O::snopPostDec: Postfix("--"); return;
    case O::snopPreInc: Prefix("++"); return;
    case O::snopPreDec: Prefix("--"); return;
    case O::snopADD: Binary(" + "); return;
    case O::snopSUB: Binary(" - "); return;
    case O::snopMUL: Binary(" * "); return;
    case O::snopDIV: Binary(" / "); return;
    case O::snopSignPos: Prefix("+"); return;
    case O::snopSignNeg: Prefix("-"); return;
    case O::snopNOT: Prefix("!"); return;
    case O::snopEQ: Binary(" == "); return;
    case O::snopUNEQ: Binary(" != "); return;
    case O::snopGT: Binary(" > "); return;
    case O::snopGEQ: Binary(" >= "); return;
    case O::snopLT: Binary(" < "); return;
    case O::snopLEQ: Binary(" <= "); return;
    case O::snopLogAND: Binary(" && "); return;
    case O::snopLogOR: Binary(" || "); return;
    case O::snopLogXOR: Binary(" ^^ "); return;
    case O::snopSelection: Need(3); AOut += C(0) + " ? " + C(1) + " : " + C(2); return;
    case O::snopAssign: Binary(" = "); return;
    case O::snopAddAssign: Binary(" += "); return;
    case O::snopSubAssign: Binary(" -= "); return;
    case O::snopMulAssign: Binary(" *= "); return;
    case O::snopDivAssign: Binary(" /= "); return;
  }
  // Each case above returns, so only an operator value outside the list gets here.
  RaiseNodeError("failed to build source code for operator - invalid operator found");
}

// ---- declarations -------------------------------------------------------------------------------

TVexarisVariableNode* TVexarisDeclarationNode::AddDeclaration(const std::string& AName,
                                                              TVexarisShaderNodeVariableType AType) {
  return AddDeclaration(AName, AType, std::string(), false, 0, TValue());
}

TVexarisVariableNode* TVexarisDeclarationNode::AddDeclaration(const std::string& AName,
                                                              TVexarisShaderNodeVariableType AType,
                                                              const std::string& ACustomTypeName) {
  return AddDeclaration(AName, AType, ACustomTypeName, false, 0, TValue());
}

TVexarisVariableNode* TVexarisDeclarationNode::AddDeclaration(const std::string& AName,
                                                              TVexarisShaderNodeVariableType AType,
                                                              const std::string& ACustomTypeName, bool AIsArray,
                                                              int AArrayCount, const TValue& AValue) {
  // Checked before anything is created, so a duplicate name leaves the node unchanged.
  if (IndexOfDeclaration(AName) >= 0) RaiseNodeError(Format("attribute %s already exists", {AName}));
  auto LNode = std::make_unique<TVexarisVariableNode>(Builder());
  // The name is stored twice: the id is what references print and FindNode matches, while the
  // definition's name is what IndexOfDeclaration compares.
  LNode->SetId(AName);
  auto& LDef = LNode->Definition();
  LDef.Name = AName;
  LDef._Type = AType;
  LDef.TypeName = ACustomTypeName;
  LDef.IsArray = AIsArray;
  LDef.ArrayCount = AArrayCount;
  LDef.Value = AValue;
  return AddNode(std::move(LNode));
}

void TVexarisDeclarationNode::RemoveDeclaration(const std::string& AName) {
  const int LIndex = IndexOfDeclaration(AName);
  if (LIndex >= 0) Delete(LIndex);
}

// A child that is not a variable node raises an invalid cast, and a bad index raises from Nodes,
// so the result is not null.
TVexarisVariableNode* TVexarisDeclarationNode::Declaration(int AIndex) const {
  auto* LNode = dynamic_cast<TVexarisVariableNode*>(Nodes(AIndex));
  if (!LNode) RaiseInvalidCast();
  return LNode;
}

// Goes through Declaration, so a child of another type met before the match raises instead of
// being skipped.
int TVexarisDeclarationNode::IndexOfDeclaration(const std::string& AName) const {
  for (int I = 0; I < Count(); ++I)
    if (Declaration(I)->Definition().Name == AName) return I;
  return -1;
}

void TVexarisDeclarationNode::SetConditionalValue(const std::string& ADefine, const TValue& AValue) {
  FConditionalValues[ADefine] = AValue;
}

// The first entry, in the container's order, whose define is present decides. No match, or no
// builder, gives an empty TValue.
TValue TVexarisDeclarationNode::GetConditionalValue() const {
  for (const auto& [LDefine, LValue] : FConditionalValues)
    if (Builder() && Builder()->Defined(LDefine)) return LValue;
  return TValue();
}

// The GLSL class hides this with a Build of its own, so the call has to name the concrete class;
// naming this one raises.
std::unique_ptr<TVexarisVariableNode> TVexarisVariableNode::Build(TVexarisNodeBuilder*, const std::string&,
                                                                  TVexarisShaderNodeVariableType) {
  RaiseNodeError("TVexarisVariableNode.Build needs to be overwritten");
}

std::unique_ptr<TVexarisConstantNode> TVexarisConstantNode::Build(TVexarisNodeBuilder*, const std::string&,
                                                                  const TValue&) {
  RaiseNodeError("TVexarisConstantNode.Build needs to be overwritten");
}

// ---- sections -----------------------------------------------------------------------------------

TVexarisUniformsNode::TVexarisUniformsNode(TVexarisNodeBuilder* ABuilder) : TVexarisCompositeNode(ABuilder) {
  // The texture uniforms get a composite of their own inside this node, so they can be thrown away
  // without touching the other uniforms.
  FTextures = AddNew<TVexarisCompositeNode>()->Handle();
}

TVexarisCompositeNode* TVexarisUniformsNode::Textures() const {
  return static_cast<TVexarisCompositeNode*>(FTextures.Get());
}

// Empties the texture composite but keeps it, so the handle stays valid for the next fill.
void TVexarisUniformsNode::ClearTextures() {
  if (auto* LTextures = Textures()) LTextures->Clear();
}

TVexarisGlobalsNode::TVexarisGlobalsNode(TVexarisNodeBuilder* ABuilder) : TVexarisCompositeNode(ABuilder) {
  // Creation order is print order. GLSL needs a name declared before it is used, so swapping
  // sections can break the program text.
  FSections[0] = AddNew<TVexarisCompositeNode>()->Handle();
  FSections[1] = AddNew<TVexarisCompositeNode>()->Handle();
  FSections[2] = AddNew<TVexarisCompositeNode>()->Handle();
  FSections[3] = AddNew<TVexarisUniformsNode>()->Handle();
  FSections[4] = AddNew<TVexarisCompositeNode>()->Handle();
  FSections[5] = AddNew<TVexarisCompositeNode>()->Handle();
  FSections[6] = AddNew<TVexarisCompositeNode>()->Handle();
}

void TVexarisGlobalsNode::ClearUniforms() {
  TVexarisUniformsNode* LUniforms = Uniforms();
  if (!LUniforms) return;
  TVexarisCompositeNode* LTextures = LUniforms->Textures();
  // Runs backwards because each Delete shifts the later children down. The texture composite is
  // spared: deleting it would turn its handle null and leave no place for new textures.
  for (int I = LUniforms->Count() - 1; I >= 0; --I)
    if (LUniforms->Nodes(I) != LTextures) LUniforms->Delete(I);
  LUniforms->ClearTextures();
}

// ---- reference and function nodes ---------------------------------------------------------------

std::unique_ptr<TVexarisReferenceNode> TVexarisReferenceNode::Build(TVexarisNodeBuilder* ABuilder,
                                                                    TVexarisNodeEntity* AOwner) {
  auto LNode = std::make_unique<TVexarisReferenceNode>(ABuilder);
  LNode->SetOwner(AOwner);
  return LNode;
}

void TVexarisReferenceNode::SetOwner(TVexarisNodeEntity* AValue) {
  if (!AValue) RaiseNodeError("failed to create reference to different node - owner node not assigned");
  // The owner is only referred to, not owned, so it may be destroyed before this node.
  FOwner = AValue->Handle();
}

// Looks up the id when printing, so a changed id is followed. A destroyed owner prints as
// "<undefined>", which is not valid GLSL and so shows up when the shader is compiled.
void TVexarisReferenceNode::Print(std::string& AOut) const {
  const TVexarisNodeEntity* LOwner = Owner();
  AOut += LOwner ? LOwner->Id() : std::string("<undefined>");
}

namespace {
// The last line gets its line end too, so whatever prints next starts on a new line.
void PrintLines(const std::vector<std::string>& ALines, std::string& AOut) {
  for (const auto& LLine : ALines) {
    AOut += LLine;
    AOut += CRLF;
  }
}
}  // namespace

// Starts with the default lines, and Print writes whatever lines are held at that time, unchecked.
TVexarisVertexShaderFuncNode::TVexarisVertexShaderFuncNode(TVexarisNodeBuilder* ABuilder)
    : TVexarisNodeEntity(ABuilder), FSourceCode(DefaultSourceCode()) {}

void TVexarisVertexShaderFuncNode::Print(std::string& AOut) const { PrintLines(FSourceCode, AOut); }

TVexarisSurfaceShaderFuncNode::TVexarisSurfaceShaderFuncNode(TVexarisNodeBuilder* ABuilder)
    : TVexarisNodeEntity(ABuilder), FSourceCode(DefaultSourceCode()) {}

void TVexarisSurfaceShaderFuncNode::Print(std::string& AOut) const { PrintLines(FSourceCode, AOut); }

// Fixed text: the program must declare a function VertexShader before this point and have LOCALS
// in scope here.
void TVexarisGLSLVertexShaderExec::Print(std::string& AOut) const { AOut += "  VertexShader(LOCALS);\r\n"; }

// The same holds here for SurfaceShader and LOCALS.
void TVexarisGLSLSurfaceShaderExec::Print(std::string& AOut) const { AOut += "  SurfaceShader(LOCALS);\r\n"; }

}  // namespace Vexaris
