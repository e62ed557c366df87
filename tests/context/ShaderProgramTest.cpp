/*
 * Checks how shader programs are built, cached and fed with uniforms, by comparing the calls
 * recorded by a fake platform. The first fixture prepares four initialised stages and can create
 * programs outside the cache for the uniform block tests, while the cache tests go through the
 * context's static functions and its current program. Block tests follow a block from registration
 * through pushes to release, watching binding points and uploaded byte spans. The record fixture
 * adds field descriptions and makes a program current, since a record array is expanded into
 * uniforms of the current program.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "FakePlatform.h"
#include "rtl/Log.h"
#include "rtl/RecordInfo.h"

namespace Vexaris::Testing {
namespace {

using ::testing::ElementsAre;

class ShaderProgramTest : public ContextTest {
protected:
  void SetUp() override {
    ContextTest::SetUp();
    Context = MakeTextureContext();
    VS.LoadFromData("vs", TContextShaderKind::VertexShader, "", {});
    PS.LoadFromData("ps", TContextShaderKind::PixelShader, "", {});
    // Both are loaded as vertex shaders, yet tests pass them in the geometry position. The
    // argument position decides the slot, as the check on GS() further down shows.
    GS1.LoadFromData("gs1", TContextShaderKind::VertexShader, "", {});
    GS2.LoadFromData("gs2", TContextShaderKind::VertexShader, "", {});
    // Initialising comes after loading and gives the stages their handles, so later tests see no
    // DoInitializeShader calls for them.
    for (TContextShader* S : {&VS, &PS, &GS1, &GS2}) TContextManager::InitializeShader(S);
  }
  void TearDown() override {
    Context.reset();
    ContextTest::TearDown();
  }
  // Creates a fresh program directly, without going through AcquireProgram, so tests do not share
  // blocks through the cache. The returned pointer owns the program, which is freed with its
  // blocks when the pointer goes out of scope.
  TPlatformPtr<TShaderProgram> NewProgram() {
    return ShaderProgramClass->Create(dynamic_cast<const TVexarisContextClass*>(Context->ContextClass()), &VS, &PS);
  }

  std::unique_ptr<TFakeContext> Context;
  TContextShader VS, PS, GS1, GS2;
};

TEST_F(ShaderProgramTest, RegisteringABlockTwiceKeepsTheFirstEntry) {
  auto P = NewProgram();
  std::uint8_t Data[6352] = {};
  ClearCalls();
  // The first registration takes binding 0 and uploads at once, which is where the three buffer
  // calls come from.
  PUniformBufferStruct E = P->RegisterUniformBuffer("ShaderData", Data, sizeof(Data));
  ASSERT_NE(E, nullptr);
  EXPECT_EQ(E->Binding, 0);
  EXPECT_EQ(CallsStartingWith("Buffer").size(), 3u);  // bind, push, unbind
  ClearCalls();
  // The name alone decides. Null data and size 99 are ignored, the first entry comes back with its
  // 6352 bytes, and the buffer is not touched.
  EXPECT_EQ(P->RegisterUniformBuffer("ShaderData", nullptr, 99), E);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(E->Size, std::int64_t(sizeof(Data)));
  // Entries keep their address while more are registered.
  std::uint8_t Small[16] = {};
  // Ten further entries would force a plain array of entries to grow and move. Callers keep the
  // returned pointer, so an entry's address must stay the same until it is unregistered.
  for (int I = 0; I < 10; ++I) P->RegisterUniformBuffer("Block" + std::to_string(I), Small, sizeof(Small));
  EXPECT_EQ(P->GetUniformBufferByName("ShaderData"), E);
  EXPECT_EQ(E->Name, "ShaderData");
}

// Walks through a table in which registration succeeds, raises or returns null. A full list
// raises: with 2 blocks present and a limit of 2, a third is refused. A vertex limit of 1 or a
// fragment limit of 0 gives null instead, even with no blocks registered, so callers must handle
// both outcomes.
TEST_F(ShaderProgramTest, RegistrationLimits) {
  std::uint8_t Data[20000] = {};
  struct TCase {
    int MaxVertex, MaxFragment, Existing;
    std::int64_t Size;
    const char* Error;  // nullptr: registered; "nil": no block
  } Cases[] = {
      {14, 14, 0, 6352, nullptr},
      {14, 14, 0, 20000, "failed to register uniform buffer - maximum uniform block size exceeded"},
      {2, 14, 2, 16, "failed to register uniform buffer - maximum number of vertex uniform blocks exceeded"},
      {14, 2, 2, 16, "failed to register uniform buffer - maximum number of fragment uniform blocks exceeded"},
      {1, 14, 0, 16, "nil"},
      {14, 0, 0, 16, "nil"},
  };
  for (const auto& C : Cases) {
    // Generous limits come back for each case, so the existing blocks can be registered whatever
    // the previous case left behind. The tight limits are set just before the registration under
    // test.
    Fake().MaxVertexUniformBlocks = 14;
    Fake().MaxFragmentUniformBlocks = 14;
    auto P = NewProgram();
    for (int I = 0; I < C.Existing; ++I) P->RegisterUniformBuffer("B" + std::to_string(I), Data, 16);
    Fake().MaxVertexUniformBlocks = C.MaxVertex;
    Fake().MaxFragmentUniformBlocks = C.MaxFragment;
    if (!C.Error) {
      EXPECT_NE(P->RegisterUniformBuffer("X", Data, C.Size), nullptr);
    } else if (std::string(C.Error) == "nil") {
      EXPECT_EQ(P->RegisterUniformBuffer("X", Data, C.Size), nullptr);
      // A null result leaves no entry behind, so the name stays unknown.
      EXPECT_EQ(P->IndexOfUniformBuffer("X"), -1);
    } else {
      try {
        P->RegisterUniformBuffer("X", Data, C.Size);
        ADD_FAILURE() << C.Error;
      } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), C.Error);
      }
      // The check runs before anything is stored: with 2 existing blocks the count is still 2
      // after the exception.
      EXPECT_EQ(P->UniformBufferCount(), C.Existing);
    }
  }
}

TEST_F(ShaderProgramTest, PushRelinksBlocksToTheirCurrentIndex) {
  auto P = NewProgram();
  std::uint8_t A[16] = {}, B[32] = {}, C[48] = {};
  P->RegisterUniformBuffer("A", A, sizeof(A));
  P->RegisterUniformBuffer("B", B, sizeof(B));
  P->RegisterUniformBuffer("C", C, sizeof(C));
  // This push links all three blocks and clears the modified flag, so the calls recorded later
  // stem from the removal.
  P->PushUniformBuffers();
  EXPECT_FALSE(P->UniformBuffersModified());
  ClearCalls();
  // Removing A moves B from index 1 to 0 and C from 2 to 1. Their links still name the old points,
  // which is why the next push has to renew them.
  P->UnregisterUniformBufferByIdx(0);
  // Two blocks are left, so index 5 is out of range; it is ignored without a call or an exception.
  P->UnregisterUniformBufferByIdx(5);
  EXPECT_THAT(Calls(), ElementsAre("Release A", ::testing::EndsWith(".Free")));
  ClearCalls();
  P->PushUniformBuffers();
  // Relinked to their new points; their GPU copies are still current, so nothing is uploaded.
  EXPECT_THAT(CallsStartingWith("Buffer"),
              ElementsAre(::testing::EndsWith(".Unlink"), ::testing::EndsWith(".LinkPoint 0"),
                          ::testing::EndsWith(".LinkProgram B"), ::testing::EndsWith(".Unlink"),
                          ::testing::EndsWith(".LinkPoint 1"), ::testing::EndsWith(".LinkProgram C")));
  // Unchanged blocks are neither linked nor uploaded again: only bound to their points, which
  // other programs share.
  ClearCalls();
  P->PushUniformBuffers();
  EXPECT_THAT(CallsStartingWith("Buffer"), ElementsAre(::testing::EndsWith(".LinkPoint 0"), ::testing::EndsWith(".LinkPoint 1")));
}

TEST_F(ShaderProgramTest, PushUploadsOnlyTheChangedSpanAndTheGPUCopyFollows) {
  auto P = NewProgram();
  std::uint8_t Data[600] = {};
  for (int I = 0; I < 600; ++I) Data[I] = std::uint8_t(I);
  PUniformBufferStruct E = P->RegisterUniformBuffer("Block", Data, sizeof(Data));
  // The fake buffer keeps the uploaded bytes in Contents, which stands in for the GPU copy in the
  // comparison below.
  auto* Buffer = static_cast<TFakeBufferObject*>(E->Buffer.get());
  P->PushUniformBuffers();
  const std::int64_t Uploads = P->UniformUploadCount();
  EXPECT_EQ(Uploads, 1) << "registration uploads once; the first push finds nothing changed";
  struct TCase {
    std::vector<int> Changed;  // byte offsets written before the push
    const char* Expected;      // the upload call, "" for none
  };
  // A span runs from the first to the last changed byte, both included: 257 and 300 give 300 - 257
  // + 1 = 44 bytes, 7 and 520 give 514. Unchanged bytes in between are uploaded too, in exchange
  // for a single call.
  const TCase Cases[] = {
      {{}, ""},
      {{0}, ".PushRange 0 1"},
      {{599}, ".PushRange 599 1"},
      {{257, 300}, ".PushRange 257 44"},  // one span from the first to the last change
      {{7, 520}, ".PushRange 7 514"},
  };
  for (const TCase& C : Cases) {
    // The program is not told about the write; the push has to find it by itself. Adding 1 with a
    // cast back to a byte changes the value even at 255, which wraps to 0.
    for (int At : C.Changed) Data[At] = std::uint8_t(Data[At] + 1);
    ClearCalls();
    P->PushUniformBuffers();
    std::vector<std::string> Uploaded;
    // A push also records link calls, so those are filtered out. The text before the dot
    // identifies the buffer and is cut off to leave the operation and its range.
    for (const std::string& Call : CallsStartingWith("Buffer"))
      if (Call.find(".Push") != std::string::npos) Uploaded.push_back(Call.substr(Call.find('.')));
    if (*C.Expected)
      EXPECT_THAT(Uploaded, ElementsAre(C.Expected)) << C.Expected;
    else
      EXPECT_TRUE(Uploaded.empty());
    // Comparing the whole block catches a span that is too short as well as one written to the
    // wrong offset.
    EXPECT_TRUE(std::equal(Data, Data + sizeof(Data), Buffer->Contents.begin(), Buffer->Contents.end()))
        << "the GPU copy equals the CPU copy after " << C.Expected;
  }
  // Five cases but four uploads, since the first changes nothing. The byte count includes the 600
  // bytes from registration: 600 + 1 + 1 + 44 + 514 = 1160.
  EXPECT_EQ(P->UniformUploadCount(), Uploads + 4);
  EXPECT_EQ(P->UniformUploadBytes(), 600 + 1 + 1 + 44 + 514);
}

TEST_F(ShaderProgramTest, ClearingAndDestroyingReleaseEveryBlock) {
  {
    auto P = NewProgram();
    // No block was ever registered, so there is nothing to clear and the flag stays false.
    P->ClearUniformBuffers();
    EXPECT_FALSE(P->UniformBuffersModified());
    std::uint8_t D[16] = {};
    P->RegisterUniformBuffer("A", D, 16);
    P->UnregisterUniformBufferByName("A");
    // The push resets the modified flag set by the removal, so that the flag checked below can
    // come from nothing but the clear.
    P->PushUniformBuffers();
    P->ClearUniformBuffers();  // the list exists but is empty: it goes and marks the change
    EXPECT_TRUE(P->UniformBuffersModified());
    P->RegisterUniformBuffer("B", D, 16);
    P->RegisterUniformBuffer("C", D, 16);
    // Last statement of the scope: what is recorded from here on comes from the program's
    // destructor. It makes the program current, releases the blocks in registration order and
    // frees the program at the end.
    ClearCalls();
  }
  EXPECT_THAT(Calls(), ElementsAre("Program.Use", "Release B", ::testing::EndsWith(".Free"), "Release C",
                                   ::testing::EndsWith(".Free"), "Program.Free"));
}

TEST_F(ShaderProgramTest, ProgramsAreCachedByEveryStage) {
  ClearCalls();
  TShaderProgram* Plain = TVexarisContext::AcquireProgram(nullptr, &VS, nullptr, nullptr, nullptr, &PS);
  TShaderProgram* WithGS1 = TVexarisContext::AcquireProgram(nullptr, &VS, &GS1, nullptr, nullptr, &PS);
  TShaderProgram* WithGS2 = TVexarisContext::AcquireProgram(nullptr, &VS, &GS2, nullptr, nullptr, &PS);
  EXPECT_NE(Plain, WithGS1);
  EXPECT_NE(WithGS1, WithGS2);
  // The same set of stages finds the existing program, so the count stays at 3. Leaving the
  // geometry stage out of the key would hand out a program with the wrong stage.
  EXPECT_EQ(TVexarisContext::AcquireProgram(nullptr, &VS, &GS1, nullptr, nullptr, &PS), WithGS1);
  EXPECT_EQ(TVexarisContext::ProgramCount(), 3);
  EXPECT_EQ(Context->GetProgram(&VS, &PS), Plain);

  Context->SetShaders(&VS, &PS);
  // SetShaders uses the same cache, so the plain program acquired above becomes the current one.
  EXPECT_EQ(TVexarisContext::GetCurrentProgram(), Plain);
  // Removing the current program also resets the current pointer, which would otherwise refer to a
  // freed program. Plain must not be used after this.
  Context->RemoveProgram(Plain);
  EXPECT_EQ(TVexarisContext::GetCurrentProgram(), nullptr);
  EXPECT_EQ(TVexarisContext::ProgramCount(), 2);
  // The vertex and pixel pair still finds the programs with a geometry stage, and removing the
  // pair removes every program of it.
  EXPECT_EQ(Context->GetProgram(&VS, &PS), WithGS1);
  Context->RemoveProgram(&VS, &PS);
  EXPECT_EQ(TVexarisContext::ProgramCount(), 0);
  EXPECT_EQ(Context->GetProgram(&VS, &PS), nullptr);

  // Unusable stages or no platform context give no program.
  TContextShader Empty;
  // A stage without any source is refused with null rather than with an exception.
  EXPECT_EQ(TVexarisContext::AcquireProgram(nullptr, &Empty, nullptr, nullptr, nullptr, &PS), nullptr);
  Fake().ContextAvailable = false;
  EXPECT_EQ(TVexarisContext::AcquireProgram(nullptr, &VS, nullptr, nullptr, nullptr, &PS), nullptr);
  Fake().ContextAvailable = true;
  // Clearing a list that is already empty is allowed and leaves the count at 0.
  TVexarisContext::ClearProgramList();
  EXPECT_EQ(TVexarisContext::ProgramCount(), 0);
}

TEST_F(ShaderProgramTest, AFailedBuildIsNotCached) {
  // Makes the fake fail the link of programs that use this vertex shader. The fixture has already
  // initialised it, so the handle exists.
  Fake().FailLinkForVS = VS.Handle();
  TLogCapture Log;
  try {
    TVexarisContext::AcquireProgram(nullptr, &VS, nullptr, nullptr, nullptr, &PS);
    FAIL();
  } catch (const EContext3DException& E) {
    EXPECT_STREQ(E.what(), "Schattiererprogramm für 'TVexarisContext' kann nicht aktiviert werden.");
  }
  EXPECT_EQ(TVexarisContext::ProgramCount(), 0);
  Fake().FailLinkForVS = 0;
  // The same stages succeed once the fault is lifted. Had the failed program been cached, this
  // call would have returned it instead of building a new one.
  EXPECT_NE(TVexarisContext::AcquireProgram(nullptr, &VS, nullptr, nullptr, nullptr, &PS), nullptr);
}

TEST_F(ShaderProgramTest, SetShadersInitialisesStagesInOrder) {
  // Unlike the fixture's stages, these are loaded but not initialised, so SetShaders has to do it
  // and the calls show the order.
  TContextShader V("v", TContextShaderKind::VertexShader), P("p", TContextShaderKind::PixelShader),
      G("g", TContextShaderKind::VertexShader);
  ClearCalls();
  // Without a pixel stage nothing happens, and even the vertex stage stays uninitialised.
  Context->SetShaders(&V, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(Calls().empty());
  Context->SetShaders(&V, &G, nullptr, nullptr, &P);
  // The pixel stage is initialised before the geometry stage, although it comes last in the
  // argument list.
  EXPECT_THAT(Calls(), ElementsAre("DoInitializeShader v", "DoInitializeShader p", "DoInitializeShader g",
                                   "Program.Link", "Program.Use"));
  EXPECT_EQ(TVexarisContext::GetCurrentProgram()->GS(), G.Handle());
}

TEST_F(ShaderProgramTest, CompileStageSourceReportsFailures) {
  const std::string Good = "void main() {}";
  const std::string Bad = "bad code";
  EXPECT_GT(TVexarisContext::CompileStageSource(nullptr, 0x8B31, {Good.begin(), Good.end()}), 0);
  TLogCapture Log;
  EXPECT_THROW(TVexarisContext::CompileStageSource(nullptr, 0x8B31, {Bad.begin(), Bad.end()}), EContext3DException);
  EXPECT_TRUE(Log.Contains("[Shader Compile Exception]: Schattierer für 'TVexarisContext' kann nicht erstellt werden."));
  // With raising switched off, the same bad source yields a handle, so a positive result does not
  // prove that the source compiled.
  RaiseShaderCompileErrors = false;
  EXPECT_GT(TVexarisContext::CompileStageSource(nullptr, 0x8B31, {Bad.begin(), Bad.end()}), 0);
  Fake().ContextAvailable = false;
  EXPECT_EQ(TVexarisContext::CompileStageSource(nullptr, 0x8B31, {Good.begin(), Good.end()}), 0);
  Fake().Valid = false;
  // The platform context is still unavailable here, which alone would give 0. The exception shows
  // that an invalid platform is checked first.
  EXPECT_THROW(TVexarisContext::CompileStageSource(nullptr, 0x8B31, {}), Exception);
}

TEST_F(ShaderProgramTest, TextureIndexAndBindingLog) {
  struct TCase {
    // The prefix is matched without regard to case and the digits behind it are read as one
    // number, so "TEXTURE12" gives 12. A name with no number after the prefix, or without the
    // prefix, gives 0.
    const char* Name;
    int Index;
  } Cases[] = {{"Texture3", 3}, {"TEXTURE12", 12}, {"textureA", 0}, {"diffuse", 0}, {"texture", 0}};
  for (const auto& C : Cases) EXPECT_EQ(Context->TextureIndexOfVariable(C.Name), C.Index) << C.Name;
  TLogCapture Log;
  TFakeTexture T;
  Context->LogTextureBinding("Texture0", nullptr, &T, 4);
  Context->LogTextureBinding("Texture1", nullptr, nullptr, 5);
  EXPECT_TRUE(Log.Contains(", Texture = "));
  EXPECT_TRUE(Log.Contains("Texture1 - Program = ?, Texture = ?, Index = 5"));
  const auto Lines = Log.Lines();
  // A null program or texture is logged as "?". The text for a real texture varies, so the check
  // stops right before it.
  EXPECT_TRUE(Lines[0].rfind("Texture0 - Program = ?, Texture = ", 0) == 0);
}

// ---- records expanded into uniforms ------------------------------------------------------------

struct TTestLight {
  // One field for each kind of value the expansion handles, so a record of this type takes every
  // branch once.
  TPointF Offset;
  float Power;
  std::int32_t Count;
  bool On;
  TAlphaColorF Color;
  TPoint3D Where;
  TMatrix3D Matrix;
};

struct TInner {
  float Value;
};

// Holds a static array of another record, which needs both an index and a nested field name in the
// uniform's name.
struct TOuter {
  TInner Items[3];
};

// A supported field comes before the unsupported one, so the expansion fails in the middle of a
// record.
struct TWithText {
  float A;
  std::string Name;
};

// Left out of the registrations in SetUp on purpose, to have a record type without field
// descriptions.
struct TNoFields {
  int Hidden;
};

class RecordExpansionTest : public ShaderProgramTest {
protected:
  void SetUp() override {
    ShaderProgramTest::SetUp();
    // The uniforms are sent in the order of this list, which the expected calls below rely on.
    RegisterRecordType<TTestLight>({VEXARIS_RECORD_FIELD(TTestLight, Offset), VEXARIS_RECORD_FIELD(TTestLight, Power),
                                    VEXARIS_RECORD_FIELD(TTestLight, Count), VEXARIS_RECORD_FIELD(TTestLight, On),
                                    VEXARIS_RECORD_FIELD(TTestLight, Color), VEXARIS_RECORD_FIELD(TTestLight, Where),
                                    VEXARIS_RECORD_FIELD(TTestLight, Matrix)});
    RegisterRecordType<TInner>({VEXARIS_RECORD_FIELD(TInner, Value)});
    RegisterRecordType<TOuter>({VEXARIS_RECORD_FIELD(TOuter, Items)});
    RegisterRecordType<TWithText>({VEXARIS_RECORD_FIELD(TWithText, A), VEXARIS_RECORD_FIELD(TWithText, Name)});
    // A program has to be current, or the expansion returns without doing anything and the tests
    // would see no calls.
    Context->SetShaders(&VS, &PS);
  }
};

TEST_F(RecordExpansionTest, EveryFieldOfEveryElementBecomesAUniform) {
  TTestLight Lights[3] = {};
  // Just the last element is filled, so reading with a wrong element size would show zeros instead
  // of these values.
  Lights[2] = {TPointF(1.5f, 2.5f), 0.75f, -4, true, TAlphaColorF::Create(0.1f, 0.2f, 0.3f, 0.4f),
               TPoint3D::Create(7, 8, 9), TMatrix3D::Identity()};
  const void* Caller = Lights;
  ClearCalls();
  Context->SetShaderVariableArrayOfStruct("Lights", TypeInfo<TTestLight>(), 3, Caller);
  // The expansion walks through memory field by field; the caller's own pointer must not move
  // along with it.
  EXPECT_EQ(Caller, static_cast<const void*>(Lights));
  // 3 elements with 7 fields give 21 calls, and the last element's start at index 14. Shorter
  // vectors are padded with zeros to four components, and the bool is sent as the integer 1.
  EXPECT_EQ(Calls().size(), 21u);
  EXPECT_THAT(std::vector<std::string>(Calls().begin() + 14, Calls().end()),
              ElementsAre("Vector Lights[2].Offset = (1.5,2.5,0,0)", "Vector Lights[2].Power = (0.75,0,0,0)",
                          "Int Lights[2].Count = -4", "Int Lights[2].On = 1",
                          "Vector Lights[2].Color = (0.1,0.2,0.3,0.4)", "Vector Lights[2].Where = (7,8,9,0)",
                          "Matrix4 Lights[2].Matrix m11=1 m44=1"));
}

TEST_F(RecordExpansionTest, StaticArraysOfRecordsNest) {
  TOuter Data[1] = {{{{1}, {2}, {3}}}};
  ClearCalls();
  Context->SetShaderVariableArrayOfStruct("Data", TypeInfo<TOuter>(), 1, Data);
  EXPECT_THAT(Calls(), ElementsAre("Vector Data[0].Items[0].Value = (1,0,0,0)", "Vector Data[0].Items[1].Value = (2,0,0,0)",
                                   "Vector Data[0].Items[2].Value = (3,0,0,0)"));
}

TEST_F(RecordExpansionTest, UnsupportedTypesRaiseWithTheUniformName) {
  TWithText Text[2] = {};
  TNoFields None[1] = {};
  float Plain[1] = {};
  struct TCase {
    PTypeInfo Type;
    const void* Data;
    const char* Message;
  } Cases[] = {
      {TypeInfo<TWithText>(), Text, "structure field \"Rec[0].Name\" - type not supported in shader language!"},
      {TypeInfo<TNoFields>(), None, "TVexarisContext.DoSetShaderVariableArrayOfStruct - structure fields missing"},
      {TypeInfo<float>(), Plain, "TVexarisContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!"},
  };
  for (const auto& C : Cases) {
    try {
      Context->SetShaderVariableArrayOfStruct("Rec", C.Type, 1, C.Data);
      ADD_FAILURE() << C.Message;
    } catch (const Exception& E) {
      EXPECT_STREQ(E.what(), C.Message);
    }
  }
  // Nothing happens without elements or without a current program.
  ClearCalls();
  // With a count of 0 the type is not examined at all: the same type raised an exception in the
  // loop above.
  Context->SetShaderVariableArrayOfStruct("Rec", TypeInfo<TWithText>(), 0, Text);
  EXPECT_TRUE(Calls().empty());

  // A pending error after the uniforms names the array.
  TInner One[1] = {{5}};
  // The uniform itself is accepted; the queued error is found afterwards, so the message can name
  // the array but not a single field.
  Fake().Errors = {0x502};
  try {
    Context->SetShaderVariableArrayOfStruct("Arr", TypeInfo<TInner>(), 1, One);
    FAIL();
  } catch (const EContext3DException& E) {
    EXPECT_STREQ(E.what(), "Schattierervariable \"Arr\" nicht gefunden.");
  }
}

}  // namespace
}  // namespace Vexaris::Testing
