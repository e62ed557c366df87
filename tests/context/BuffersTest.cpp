/*
 * Exercises mesh buffer objects and a framebuffer's texture map on top of the fake platform, so no
 * graphics driver takes part. Components are cast to TFakeBufferObject to look at the bytes they
 * received, while the framebuffer case compares the shared call log. MakeMesh supplies the vertex
 * data, and ClearCalls before a step limits the log to what that step causes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakePlatform.h"
#include "context/Vexaris.DefTypes.Cache.h"

#include <cstring>
#include <functional>

namespace Vexaris::Testing {
namespace {

using ::testing::ElementsAre;

// The vertex index goes into X of the position and Z of the normal, so a wrong stride or a
// mixed-up attribute changes the bytes that are compared.
TVertexBuffer MakeMesh(int ACount) {
  TVertexBuffer B(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, ACount);
  for (int I = 0; I < ACount; ++I) {
    B.SetVertices(I, TPoint3D::Create(float(I), 0, 0));
    B.SetNormals(I, TPoint3D::Create(0, 1, float(I)));
  }
  return B;
}

TEST_F(ContextTest, MeshBufferPushesOneAttributeTightlyPacked) {
  TMeshBufferObject M;
  EXPECT_FALSE(M.ComponentAvailable(TMeshBufferComponent::Normal));
  const TVertexBuffer Mesh = MakeMesh(100);
  M.PushData(TMeshBufferComponent::Normal, &Mesh);
  ASSERT_TRUE(M.ComponentAvailable(TMeshBufferComponent::Normal));
  auto* Normals = static_cast<TFakeBufferObject*>(M.Component(TMeshBufferComponent::Normal));
  // The expected bytes come from the same extraction of a single attribute, so the test also fails
  // if the whole interleaved mesh is pushed.
  const auto Expected = TAnimationFrameCompression::GetSourceStream(TVertexFormat::Normal, &Mesh);
  ASSERT_EQ(std::int64_t(Normals->Contents.size()), Expected->Size());
  EXPECT_EQ(std::memcmp(Normals->Contents.data(), Expected->Memory(), Normals->Contents.size()), 0);
  EXPECT_EQ(Normals->Target(), TBufferBindingTarget::_Array);
  EXPECT_FALSE(Normals->Binded());

  M.PushData(TMeshBufferComponent::Vertex, &Mesh);
  // Unlike Normal, the Vertex component receives the complete interleaved buffer, hence the
  // comparison with the size of the whole mesh.
  EXPECT_EQ(static_cast<TFakeBufferObject*>(M.Component(TMeshBufferComponent::Vertex))->Contents.size(), Mesh.Size());
  // The index buffer can be asked for before any index data was pushed, and it already has its own
  // target.
  EXPECT_EQ(M.Component(TMeshBufferComponent::Indices)->Target(), TBufferBindingTarget::ElementArray);
  try {
    // A vertex buffer is no source for indices, so this has to throw instead of storing the bytes.
    M.PushData(TMeshBufferComponent::Indices, &Mesh);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "failed to push index data to mesh buffer object");
  }
  // The cast gives the null pointer a type, which selects the vertex buffer overload. The call
  // only has to return without throwing.
  M.PushData(TMeshBufferComponent::Normal, static_cast<const TVertexBuffer*>(nullptr));
}

TEST_F(ContextTest, MeshBufferStaticBindingNeedsAStaticBuffer) {
  TMeshBufferObject Static;
  TMeshBufferObject M;
  struct TCase {
    std::function<void()> Call;
    const char* Message;
  } Cases[] = {
      {[&] { M.BindStaticVertices(); }, "failed to bind vertices - static buffer not assigned"},
      {[&] { M.UnbindStaticVertices(); }, "failed to unbind vertices - static buffer not assigned"},
      {[&] { M.BindStaticIndices(); }, "failed to bind indices - static buffer not assigned"},
      {[&] { M.UnbindStaticIndices(); }, "failed to unbind indices - static buffer not assigned"},
  };
  for (auto& C : Cases) {
    try {
      C.Call();
      // ADD_FAILURE lets the loop go on, so one missing exception does not hide the remaining
      // cases.
      ADD_FAILURE() << C.Message;
    } catch (const Exception& E) {
      EXPECT_STREQ(E.what(), C.Message);
    }
  }
  M.SetStaticBuffer(&Static);
  // The component appears on Static after a bind made through M, which shows that M forwards to
  // the assigned buffer.
  EXPECT_FALSE(Static.ComponentAvailable(TMeshBufferComponent::All));
  M.BindStaticVertices();
  EXPECT_TRUE(Static.ComponentAvailable(TMeshBufferComponent::All));
  M.UnbindStaticVertices();
}

TEST_F(ContextTest, MeshBufferCompressedStreamsAndBorrowing) {
  TMeshBufferObject M;
  const std::string Payload(5000, 'x');
  // The first stream holds just 10 bytes, so the later size of 5000 proves that the second one
  // replaced it.
  M.SetCompressed(TMeshBufferComponent::Vertex, TAnimationFrameCompression::Compress(Payload.data(), 10));
  // A second stream frees the first (LeakSanitizer would report it otherwise).
  M.SetCompressed(TMeshBufferComponent::Vertex, TAnimationFrameCompression::Compress(Payload.data(), Payload.size()));
  EXPECT_TRUE(M.IsCompressed(TMeshBufferComponent::Vertex));
  auto Out = M.Decompress(TMeshBufferComponent::Vertex);
  ASSERT_EQ(Out->Size(), std::int64_t(Payload.size()));
  // The stream has to come back rewound, so a caller can read it from the start.
  EXPECT_EQ(Out->Position(), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(Out->Memory()), Payload.size()), Payload);
  EXPECT_EQ(M.Decompress(TMeshBufferComponent::Normal), nullptr);

  // A borrower refers to the same buffers and never frees them, even without clearing first.
  const TVertexBuffer Mesh = MakeMesh(3);
  M.PushData(TMeshBufferComponent::Vertex, &Mesh);
  {
    TMeshBufferObject Borrower;
    Borrower.AssignBufferObject(&M);
    EXPECT_EQ(Borrower.Component(TMeshBufferComponent::Vertex), M.Component(TMeshBufferComponent::Vertex));
    EXPECT_EQ(Borrower.Compressed(TMeshBufferComponent::Vertex), M.Compressed(TMeshBufferComponent::Vertex));
  }
  {
    TMeshBufferObject Borrower;
    Borrower.AssignBufferObject(&M);
    Borrower.ClearAssignedBufferObject();
    EXPECT_FALSE(Borrower.ComponentAvailable(TMeshBufferComponent::Vertex));
  }
  // Both borrowers are gone here, one destroyed while still assigned and one cleared first; M must
  // still own a live buffer with its contents.
  EXPECT_EQ(static_cast<TFakeBufferObject*>(M.Component(TMeshBufferComponent::Vertex))->Contents.size(), Mesh.Size());
}

TEST_F(ContextTest, TextureMapAndFramebuffer) {
  auto Fbo = FrameBufferObjectClass->Create(nullptr, true, TMultisample::FourSamples, nullptr);
  EXPECT_EQ(Fbo->MSValue(), 4);
  EXPECT_TRUE(Fbo->HasHandle());
  EXPECT_TRUE(Fbo->IsMultisampleBuffer());
  TFakeTexture T, U;
  TFBOTextureMap* Map = Fbo->Textures();
  Map->AddTexture(&T, TRenderTarget::Color_3);
  // The same texture sits on two targets, to show that removal by texture takes off one attachment
  // per call.
  Map->AddTexture(&T, TRenderTarget::Color_5);
  Map->AddTexture(&U, TRenderTarget::Depth);
  EXPECT_EQ(Map->Count(), 3);
  ClearCalls();
  Map->RemoveTexture(&T);
  EXPECT_THAT(Calls(), ElementsAre("Detach 5"));  // Color_3 has ordinal 5
  EXPECT_FALSE(Map->TextureExists(TRenderTarget::Color_3, &T));
  EXPECT_TRUE(Map->TextureExists(TRenderTarget::Color_5, &T));
  EXPECT_EQ(Fbo->GetTextureByRenderTarget(TRenderTarget::Depth), &U);
  ClearCalls();
  Map->RemoveAll();
  // The remaining attachments go in ascending order of their ordinals: Depth is 1 and Color_5 is
  // 7.
  EXPECT_THAT(Calls(), ElementsAre("Detach 1", "Detach 7"));
  EXPECT_EQ(Map->Count(), 0);
  ClearCalls();
  // The map is already empty, so destruction logs the release of the handle and no further Detach
  // lines.
  Fbo.reset();
  EXPECT_THAT(Calls(), ElementsAre("FBO.Release"));
}

}  // namespace
}  // namespace Vexaris::Testing
