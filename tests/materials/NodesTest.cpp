// The language-neutral node tree: define tests, printing conditions, the operator table, searches,
// declarations, block numbering and the surface-shader section.
#include <gtest/gtest.h>

#include <limits>

#include "materials/Vexaris.Material.Default.GLSL.h"
#include "materials/Vexaris.Material.Default.Nodes.h"

using namespace Vexaris;

namespace {

using O = TVexarisShaderNodeOperator;
using Op = TVexarisDefOp;

// A builder with a root, an entry point and nothing else.
class TTestBuilder : public TVexarisNodeBuilder {
public:
  // Initialize runs in this constructor, not the base one, because virtual calls reach the
  // overrides below only once the base is complete. By then FWithEntryPoint is set, which
  // BuildNodeTree reads.
  explicit TTestBuilder(bool AWithEntryPoint = true) : TVexarisNodeBuilder(nullptr), FWithEntryPoint(AWithEntryPoint) {
    Initialize();
  }

protected:
  // Leaves the define set empty, so a test sees only the defines it adds itself.
  void InitializeDefines() override {}
  void BuildNodeTree() override {
    if (FWithEntryPoint) SetEntryPoint(SourceCode()->AddNew<TVexarisEntryPointNode>());
  }

private:
  bool FWithEntryPoint;
};

// A node printing a fixed text.
class TTextNode : public TVexarisNodeEntity {
public:
  TTextNode(TVexarisNodeBuilder* ABuilder, std::string AText = {}) : TVexarisNodeEntity(ABuilder), FText(std::move(AText)) {}
  // Appends to AOut without testing any conditions; whether the node is printed at all is up to
  // its parent.
  void Print(std::string& AOut) const override { AOut += FText; }

private:
  std::string FText;
};

// Returns an owning pointer that can go straight into AddNode.
std::unique_ptr<TTextNode> Text(TVexarisNodeBuilder* B, const char* AText) { return std::make_unique<TTextNode>(B, AText); }

// Runs the action and returns the message of a library Exception. Other exception types pass
// through and fail the test, while "(no error)" makes a missing exception visible in the
// comparison.
std::string ErrorOf(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "(no error)";
}

TEST(ShaderNodes, TypedDefineTestsCompareSuppliedAgainstStored) {
  TTestBuilder B;
  B.AddDefine("I", TValue(3));
  B.AddDefine("F", TValue(0.5));
  // NaN compares false with everything except through doUnequal. The doLessEqual case would catch
  // an implementation that negates doGreater.
  B.AddDefine("N", TValue(std::numeric_limits<double>::quiet_NaN()));
  // As a double this number would round to 2^53 and equal the supplied 9007199254740992, so the
  // doUnequal case passes only if Int64 values are compared as integers.
  B.AddDefine("L", TValue(std::int64_t(9007199254740993LL)));  // 2^53 + 1
  // A define added without a value compares as true: the cases below expect true to equal it and
  // false to be less than it.
  B.AddDefine("B");
  struct TCase {
    const char* Name;
    TValue Supplied;
    Op Operator;
    bool Expected;
  } Cases[] = {
      {"I", TValue(5), Op::doGreater, true},         {"I", TValue(5), Op::doLess, false},
      {"I", TValue(3), Op::doGreaterEqual, true},    {"I", TValue(3), Op::doEqual, true},
      {"I", TValue(2), Op::doLessEqual, true},       {"I", TValue(3), Op::doUnequal, false},
      {"F", TValue(0.25), Op::doLess, true},         {"F", TValue(0.5), Op::doEqual, true},
      {"N", TValue(1.0), Op::doEqual, false},        {"N", TValue(1.0), Op::doUnequal, true},
      {"N", TValue(1.0), Op::doGreater, false},      {"N", TValue(1.0), Op::doLessEqual, false},
      {"L", TValue(std::int64_t(9007199254740992LL)), Op::doUnequal, true},
      {"B", TValue(true), Op::doEqual, true},        {"B", TValue(false), Op::doLess, true},
      {"Missing", TValue(1), Op::doEqual, false},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(B.Defined(C.Name, C.Supplied, C.Operator), C.Expected) << C.Name << " " << C.Supplied.ToString();
  EXPECT_TRUE(B.Defined("B"));
  EXPECT_FALSE(B.Defined("b")) << "names are case-sensitive";
}

// Supplied and stored value must be of the same kind, and that kind must be one of the four the
// message lists. Matching strings or enumeration values are therefore refused as well.
TEST(ShaderNodes, TypedDefineTestsRefuseOtherKinds) {
  TTestBuilder B;
  B.AddDefine("B");
  B.AddDefine("S", TValue(std::string("text")));
  B.AddDefine("E", TValue(O::snopADD));
  EXPECT_EQ(ErrorOf([&] { B.Defined("B", TValue(1), Op::doEqual); }),
            "failed to check define B: unsupported definition value: definition value type and supplied value type "
            "not equal");
  EXPECT_EQ(ErrorOf([&] { B.Defined("S", TValue(std::string("text")), Op::doEqual); }),
            "failed to check define S: unsupported definition value: only Integer, Int64, Boolean and Float supported");
  EXPECT_EQ(ErrorOf([&] { B.Defined("E", TValue(O::snopADD), Op::doEqual); }),
            "failed to check define E: unsupported definition value: only Integer, Int64, Boolean and Float supported");
  B.AddDefine("I", TValue(1));
  // Both values are integers here, so the kind checks pass and the out-of-range operator 9 is what
  // fails.
  EXPECT_EQ(ErrorOf([&] { B.Defined("I", TValue(1), static_cast<Op>(9)); }),
            "failed to check define I: invalid integer operator");
  EXPECT_TRUE(B.Defined("B")) << "a failed test leaves the set unchanged";
}

// The same tree is printed again after each change of the defines, which shows that conditions are
// tested at print time and no rebuild is needed.
TEST(ShaderNodes, CompositePrintsOnlyChildrenWhoseConditionsHold) {
  TTestBuilder B;
  TVexarisCompositeNode LRoot(&B);
  LRoot.AddNode(Text(&B, "A"));
  LRoot.AddNode(Text(&B, "B"))->AddDefine("X");
  LRoot.AddNode(Text(&B, "C"))->AddNotDefine("X");
  // Two conditions on one node must both hold, so D is still missing when only X is defined.
  auto* LBoth = LRoot.AddNode(Text(&B, "D"));
  LBoth->AddDefine("X");
  LBoth->AddDefine("Y");
  EXPECT_EQ(LRoot.ToString(), "AC");
  B.AddDefine("X");
  EXPECT_EQ(LRoot.ToString(), "AB");
  B.AddDefine("Y", TValue(0));  // presence alone counts, whatever the value
  EXPECT_EQ(LRoot.ToString(), "ABD");
  B.RemoveDefine("X");
  // Removing a define that is already gone must do nothing. Y is still set at this point, but D
  // needs X too, and C returns because X is absent.
  B.RemoveDefine("X");
  EXPECT_EQ(LRoot.ToString(), "AC");
}

// Each row gives an operator, its operands in order and the exact text expected, spaces included.
// The last row shows that a surplus third operand of a binary operator is left out.
TEST(ShaderNodes, OperatorTable) {
  TTestBuilder B;
  struct TCase {
    O Operator;
    std::vector<const char*> Operands;
    const char* Expected;
  } Cases[] = {
      {O::snopUndefined, {"a", "b"}, "ab"},         {O::snopGrouping, {"a", "b"}, "(a, b)"},
      {O::snopArraySubscript, {"arr", "i"}, "arr[i]"}, {O::snopFuncCall, {"f", "a", "b"}, "f(a, b)"},
      {O::snopFuncCall, {"f"}, "f()"},              {O::snopFieldSel, {"s", "x"}, "s.x"},
      {O::snopPostInc, {"i"}, "i++"},               {O::snopPostDec, {"i"}, "i--"},
      {O::snopPreInc, {"i"}, "++i"},                {O::snopPreDec, {"i"}, "--i"},
      {O::snopADD, {"a", "b"}, "a + b"},            {O::snopSUB, {"a", "b"}, "a - b"},
      {O::snopMUL, {"a", "b"}, "a * b"},            {O::snopDIV, {"a", "b"}, "a / b"},
      {O::snopSignPos, {"a"}, "+a"},                {O::snopSignNeg, {"a"}, "-a"},
      {O::snopNOT, {"a"}, "!a"},                    {O::snopEQ, {"a", "b"}, "a == b"},
      {O::snopUNEQ, {"a", "b"}, "a != b"},          {O::snopGT, {"a", "b"}, "a > b"},
      {O::snopGEQ, {"a", "b"}, "a >= b"},           {O::snopLT, {"a", "b"}, "a < b"},
      {O::snopLEQ, {"a", "b"}, "a <= b"},           {O::snopLogAND, {"a", "b"}, "a && b"},
      {O::snopLogOR, {"a", "b"}, "a || b"},         {O::snopLogXOR, {"a", "b"}, "a ^^ b"},
      {O::snopSelection, {"c", "x", "y"}, "c ? x : y"}, {O::snopAssign, {"a", "b"}, "a = b"},
      {O::snopAddAssign, {"a", "b"}, "a += b"},     {O::snopSubAssign, {"a", "b"}, "a -= b"},
      {O::snopMulAssign, {"a", "b"}, "a *= b"},     {O::snopDivAssign, {"a", "b"}, "a /= b"},
      {O::snopADD, {"a", "b", "ignored"}, "a + b"},
  };
  // A fresh operation node per row keeps operands of earlier rows out of the text.
  for (const auto& C : Cases) {
    TVexarisOperationNode LNode(&B);
    LNode.Set_Operator(C.Operator);
    for (const char* T : C.Operands) {
      auto* LChild = LNode.AddNode(Text(&B, T));
      LChild->AddDefine("NEVER");  // operands print without their conditions being tested
    }
    EXPECT_EQ(LNode.ToString(), C.Expected) << static_cast<int>(C.Operator);
  }
  // One operand is too few for these operators: two are needed for the first two and three for the
  // selection. The error is raised on printing, not when the node is filled.
  for (O LOp : {O::snopADD, O::snopArraySubscript, O::snopSelection}) {
    TVexarisOperationNode LNode(&B);
    LNode.Set_Operator(LOp);
    LNode.AddNode(Text(&B, "a"));
    EXPECT_EQ(ErrorOf([&] { LNode.ToString(); }), "failed to build source code for operator - invalid nodes list size");
  }
  TVexarisOperationNode LBad(&B);
  // 31 is not an operator of the table, and the message must name that instead of the size of the
  // operand list.
  LBad.Set_Operator(static_cast<O>(31));
  LBad.AddNode(Text(&B, "a"));
  EXPECT_EQ(ErrorOf([&] { LBad.ToString(); }), "failed to build source code for operator - invalid operator found");
}

// Covers statements, references that outlive their owner, and the Build functions that derived
// classes have to replace.
TEST(ShaderNodes, StatementsAndReferences) {
  TTestBuilder B;
  TVexarisStatementNode LStatement(&B);
  // A statement prints its children without testing their conditions, just as operations do, then
  // closes with a semicolon and CR LF.
  LStatement.AddNode(Text(&B, "x"))->AddDefine("NEVER");
  LStatement.AddNode(Text(&B, " = 1"));
  EXPECT_EQ(LStatement.ToString(), "x = 1;\r\n");

  auto LOwner = std::make_unique<TTextNode>(&B);
  LOwner->SetId("_LightsCount");
  auto LRef = TVexarisReferenceNode::Build(&B, LOwner.get());
  EXPECT_EQ(LRef->ToString(), "_LightsCount");
  // Destroys the node the reference points to. The reference must notice this, drop its owner and
  // print a placeholder instead of reading freed memory.
  LOwner.reset();
  EXPECT_EQ(LRef->Owner(), nullptr) << "a freed owner is not reached";
  EXPECT_EQ(LRef->ToString(), "<undefined>");
  EXPECT_EQ(ErrorOf([&] { TVexarisReferenceNode::Build(&B, nullptr); }),
            "failed to create reference to different node - owner node not assigned");
  // Null is refused here as it is by Build, although the reference has already lost its owner.
  EXPECT_EQ(ErrorOf([&] { LRef->SetOwner(nullptr); }),
            "failed to create reference to different node - owner node not assigned");
  EXPECT_EQ(ErrorOf([&] { TVexarisConstantNode::Build(&B, "c", TValue(1)); }),
            "TVexarisConstantNode.Build needs to be overwritten");
  EXPECT_EQ(ErrorOf([&] { TVexarisVariableNode::Build(&B, "v", TVexarisShaderNodeVariableType::stInt); }),
            "TVexarisVariableNode.Build needs to be overwritten");
}

// The tree is LRoot with LInner at 0 and LTop at 1, and LDeep inside LInner. An empty id matches
// any node of the class, and the last argument of FindNode decides whether nested nodes are
// searched.
TEST(ShaderNodes, FindNodeIndexOfAndReferenceIds) {
  TTestBuilder B;
  TVexarisCompositeNode LRoot(&B);
  auto* LInner = LRoot.AddNew<TVexarisCompositeNode>();
  auto* LDeep = LInner->AddNew<TVexarisStatementNode>();
  LDeep->SetId("deep");
  auto* LTop = LRoot.AddNew<TVexarisStatementNode>();
  LTop->SetId("top");
  LTop->SetReferenceID(42);
  auto Statement = NodeClass<TVexarisStatementNode>();
  EXPECT_EQ(LRoot.FindNode(Statement, "", true), LDeep) << "pre-order: the nested one comes first";
  EXPECT_EQ(LRoot.FindNode(Statement, "", false), LTop);
  // The node exists, but one level down, so a search of the direct children must miss it.
  EXPECT_EQ(LRoot.FindNode(Statement, "deep", false), nullptr);
  EXPECT_EQ(LRoot.FindNode(NodeClass<TVexarisCompositeNode>(), "", true), LInner) << "descendant classes match";
  // The index counts all direct children, not just those of the class: LInner occupies 0, so the
  // first statement is at 1.
  EXPECT_EQ(LRoot.IndexOf(Statement, ""), 1);
  EXPECT_EQ(LRoot.IndexOf(Statement, "nope"), -1);
  EXPECT_EQ(LRoot.IndexOfReference(Statement, 42), 1);
  EXPECT_EQ(LRoot.IndexOfReference(Statement, 0), 1) << "reference 0 matches any node of the class";
  EXPECT_EQ(LRoot.IndexOfReference(Statement, 7), -1);
  // Takes out the whole subtree, so LDeep can no longer be found either.
  LRoot.Remove(LInner);
  EXPECT_EQ(LRoot.Count(), 1);
  EXPECT_EQ(LRoot.FindNode(Statement, "deep", true), nullptr);
}

// Names are unique within a declaration node whatever the type, and a conditional value shows only
// while its define is set.
TEST(ShaderNodes, DeclarationsRefuseDuplicatesAndPickConditionalValues) {
  TTestBuilder B;
  TVexarisDeclarationNode LDecl(&B);
  auto* LFirst = LDecl.AddDeclaration("a", TVexarisShaderNodeVariableType::stFloat);
  EXPECT_EQ(ErrorOf([&] { LDecl.AddDeclaration("a", TVexarisShaderNodeVariableType::stInt); }),
            "attribute a already exists");
  // Fatal, because the next checks access index 0. The refused second "a" must leave neither a new
  // entry nor a changed type.
  ASSERT_EQ(LDecl.Count(), 1);
  EXPECT_EQ(LDecl.Declaration(0), LFirst);
  EXPECT_EQ(LFirst->Definition()._Type, TVexarisShaderNodeVariableType::stFloat);
  LDecl.AddDeclaration("b", TVexarisShaderNodeVariableType::stInt);
  EXPECT_EQ(LDecl.IndexOfDeclaration("b"), 1);
  LDecl.RemoveDeclaration("a");
  // Removing an unknown name does nothing; "b" has moved to index 0 only because "a" was removed.
  LDecl.RemoveDeclaration("absent");
  EXPECT_EQ(LDecl.IndexOfDeclaration("b"), 0);
  // Add takes any node, so the list can hold something that is not a variable. A search for an
  // absent name runs past "b", reaches this node and throws on the cast.
  LDecl.Add(Text(&B, "not a variable"));
  EXPECT_THROW(LDecl.IndexOfDeclaration("zzz"), EInvalidCast);

  // The variable was removed above, so the pointer is cleared to prevent any later use.
  LFirst = nullptr;
  auto* LVar = LDecl.Declaration(0);
  EXPECT_TRUE(LVar->GetConditionalValue().IsEmpty());
  // Stored right away, yet the getter stays empty until DEFERRED is defined in the builder.
  LVar->SetConditionalValue("DEFERRED", TValue(2));
  EXPECT_TRUE(LVar->GetConditionalValue().IsEmpty());
  B.AddDefine("DEFERRED");
  EXPECT_EQ(LVar->GetConditionalValue().AsInteger(), 2);
  // A second value for the same define replaces the first, so 3 is returned instead of 2.
  LVar->SetConditionalValue("DEFERRED", TValue(3));
  EXPECT_EQ(LVar->GetConditionalValue().AsInteger(), 3);
}

// The two blocks of B1 get bindings 0 and 1, while B2 starts again at 0. The 99 passed to LSecond
// is its reference id and does not affect the numbering.
TEST(ShaderNodes, UniformBlocksAreNumberedPerBuilder) {
  TTestBuilder B1, B2;
  TVexarisGLSLUBO LFirst(&B1), LSecond(&B1, 99), LOther(&B2);
  EXPECT_EQ(LFirst.Binding(), 0);
  EXPECT_EQ(LSecond.Binding(), 1);
  EXPECT_EQ(LSecond.ReferenceID(), 99u);
  EXPECT_EQ(LOther.Binding(), 0);
  // Returns the number before the increment, like a post-increment: two blocks exist, so it gives
  // 2 and leaves 3.
  EXPECT_EQ(B1.IncNumberOfUBOs(), 2);
  EXPECT_EQ(B1.NumberOfUBOs(), 3);
}

TEST(ShaderNodes, SurfaceShaderSectionIsReplacedInTheEntryPoint) {
  TTestBuilder LNoEntry(false);
  LNoEntry.SetSurfaceShader(std::make_unique<TVexarisSurfaceShaderNode>(&LNoEntry));
  EXPECT_EQ(LNoEntry.SurfaceShader(), nullptr) << "without an entry point nothing changes";

  TTestBuilder B;
  // Setting null where no section exists must be harmless.
  B.SetSurfaceShader(nullptr);
  EXPECT_EQ(B.SurfaceShader(), nullptr);
  auto LFirst = std::make_unique<TVexarisSurfaceShaderNode>(&B);
  LFirst->AddNode(Text(&B, "first"));
  B.SetSurfaceShader(std::move(LFirst));
  // Added after the first section, so that the later replacement shows where the new one lands.
  B.EntryPoint()->AddNode(Text(&B, "|tail"));
  EXPECT_EQ(B.ToString(), "first|tail");
  auto LSecond = std::make_unique<TVexarisSurfaceShaderNode>(&B);
  LSecond->AddNode(Text(&B, "second"));
  // Kept because the move below empties LSecond, while the checks still need the address.
  auto* LSecondRaw = LSecond.get();
  B.SetSurfaceShader(std::move(LSecond));
  EXPECT_EQ(B.SurfaceShader(), LSecondRaw);
  EXPECT_EQ(B.ToString(), "|tailsecond") << "the old section is freed, the new one is the last child";
  B.EntryPoint()->Remove(LSecondRaw);
  EXPECT_EQ(B.SurfaceShader(), nullptr) << "a removed section is not referred to";
  // Clearing the tree removes the entry point too, and the builder must then report null for it
  // and print nothing.
  B.SourceCode()->Clear();
  EXPECT_EQ(B.EntryPoint(), nullptr);
  EXPECT_EQ(B.ToString(), "");
}

TEST(ShaderNodes, GlobalsSectionsAndUserFunctions) {
  TTestBuilder B;
  TVexarisGlobalsNode LGlobals(&B);
  // The number and order of the sections are fixed; the uniforms sit at index 3, with the textures
  // as their first child.
  ASSERT_EQ(LGlobals.Count(), 7);
  EXPECT_EQ(LGlobals.Nodes(3), LGlobals.Uniforms());
  EXPECT_EQ(LGlobals.Uniforms()->Nodes(0), LGlobals.Uniforms()->Textures());
  // Filled in a different order from the one printed: constants, textures, uniforms and functions
  // come out as "CTUF", so the output follows the sections and not the order of adding.
  LGlobals.Functions()->AddNode(Text(&B, "F"));
  LGlobals.Constants()->AddNode(Text(&B, "C"));
  LGlobals.Uniforms()->AddNode(Text(&B, "U"));
  LGlobals.Uniforms()->Textures()->AddNode(Text(&B, "T"));
  EXPECT_EQ(LGlobals.ToString(), "CTUF");
  LGlobals.ClearUniforms();
  EXPECT_EQ(LGlobals.ToString(), "CF");
  LGlobals.Uniforms()->Textures()->AddNode(Text(&B, "T"));
  EXPECT_EQ(LGlobals.ToString(), "CTF") << "the texture section survives clearing the uniforms";

  // Without source lines, both function nodes print an empty body between the braces, with CR LF
  // line ends.
  TVexarisVertexShaderFuncNode LVertex(&B);
  TVexarisSurfaceShaderFuncNode LSurface(&B);
  EXPECT_EQ(LVertex.ToString(), "void VertexShader(inout TLocals DATA){\r\n\r\n}\r\n");
  EXPECT_EQ(LSurface.ToString(), "void SurfaceShader(inout TLocals DATA){\r\n\r\n}\r\n");
  // The lines replace the whole default text, signature included, so they must bring their own
  // header and closing brace.
  LSurface.SourceCode() = {"void SurfaceShader(inout TLocals DATA){", "  DATA.Alpha = 0.5;", "}"};
  EXPECT_EQ(LSurface.ToString(), "void SurfaceShader(inout TLocals DATA){\r\n  DATA.Alpha = 0.5;\r\n}\r\n");
  // The exec nodes print the calls that go with the two functions above, passing LOCALS for the
  // inout parameter.
  EXPECT_EQ(TVexarisGLSLVertexShaderExec(&B).ToString(), "  VertexShader(LOCALS);\r\n");
  EXPECT_EQ(TVexarisGLSLSurfaceShaderExec(&B).ToString(), "  SurfaceShader(LOCALS);\r\n");
}

}  // namespace
