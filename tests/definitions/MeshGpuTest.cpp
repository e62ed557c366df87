// The static GPU copy of a mesh on the process's OpenGL context.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "context/Vexaris.Context.Buffers.h"
#include "context/Vexaris.Context.h"
#include "context/opengl/Vexaris.Context.Linux.h"
#include "definitions/Vexaris.DefTypes.h"
#include "support/TestSupport.h"

namespace Vexaris {
namespace {

// Compares the mesh's vertex and index data in memory with what its OpenGL buffers hold, byte for
// byte. Each test fills a triangle, makes the mesh static and reads the buffers back through
// ReadBack, which needs the context that the suite's setup finds or opens. The tests then vary
// what happens around the upload: a refresh after an edit, a request from another thread, or a
// second mesh linked to the same buffers.
class MeshGpuTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    // Another suite of this program may have opened the context already.
    if (!TVexarisContext::Valid()) {
      RegisterContextOpenGLLinux();
      FRegistered = true;
    }
  }
  static void TearDownTestSuite() {
    // A context that was already valid when the suite started belongs to whoever opened it, so it
    // is left open.
    if (!FRegistered) return;
    FinalizeContextUnit();
    UnregisterContextOpenGLLinux();
    FRegistered = false;
  }
  // A fatal failure here makes gtest skip the test body, so no test touches a buffer without a
  // context.
  void SetUp() override { ASSERT_TRUE(TVexarisContext::Valid()) << "no OpenGL context"; }

  static std::string ReadBack(TBufferObject* ABuffer) {
    ABuffer->Bind();
    void** mapped = ABuffer->SynchronizedMap(TBufferAccessMode::ReadOnly);
    // The bytes are copied out while the buffer is still mapped; the pointer must not be used
    // after the unmap.
    std::string bytes(static_cast<const char*>(*mapped), std::size_t(ABuffer->Size()));
    ABuffer->SynchronizedUnmap();
    ABuffer->Unbind();
    return bytes;
  }

  static void FillTriangle(TMeshDef& AMesh, float AZ) {
    std::vector<TVertexData> vertices(3);
    vertices[0].Position = TPoint3D::Create(0, 0, AZ);
    vertices[1].Position = TPoint3D::Create(1, 0, AZ);
    vertices[2].Position = TPoint3D::Create(0, 1, AZ);
    AMesh.AddVertices(vertices, 0, 3);
    AMesh.AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
  }

  static inline bool FRegistered = false;
};

std::string BytesOf(const void* AData, std::size_t ASize) { return std::string(static_cast<const char*>(AData), ASize); }

TEST_F(MeshGpuTest, StaticCopyHoldsBothBuffersAndFollowsRefresh) {
  TMeshDef mesh(nullptr);
  FillTriangle(mesh, 1);
  mesh.SetIsStatic(true);
  TMeshBufferObject* copy = mesh.BufferObject();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->StaticBuffer(), copy);
  EXPECT_EQ(copy->Kind(), TVexarisPrimitivesKind::Triangles);
  EXPECT_EQ(ReadBack(copy->Component(TMeshBufferComponent::All)),
            BytesOf(mesh.VertexSource()->Buffer(), mesh.VertexSource()->Size()));
  EXPECT_EQ(ReadBack(copy->Component(TMeshBufferComponent::Indices)),
            BytesOf(mesh.IndexSource()->Buffer(), mesh.IndexSource()->Size()));

  mesh.VertexSource()->SetVertices(2, TPoint3D::Create(5, 5, 5));
  mesh.RefreshMeshBuffer(false);
  // Read through the pointer taken before the edit, so the refresh has to update the existing
  // object in place.
  EXPECT_EQ(ReadBack(copy->Component(TMeshBufferComponent::All)),
            BytesOf(mesh.VertexSource()->Buffer(), mesh.VertexSource()->Size()));

  // Lines differs from the Triangles seen above, so finding it after the update shows that the
  // kind was carried over, not set afresh. The object is fetched again from the mesh instead of
  // relying on the old pointer.
  copy->SetKind(TVexarisPrimitivesKind::Lines);
  mesh.UpdateMeshBuffer();
  ASSERT_NE(mesh.BufferObject(), nullptr);
  EXPECT_EQ(mesh.BufferObject()->Kind(), TVexarisPrimitivesKind::Lines);
  mesh.SetIsStatic(false);
  EXPECT_EQ(mesh.BufferObject(), nullptr);
  EXPECT_FALSE(mesh.IsStatic());
}

TEST_F(MeshGpuTest, UploadFromAWorkerRunsOnTheMainThreadWithTheCurrentBuffers) {
  TMeshDef mesh(nullptr);
  FillTriangle(mesh, 1);
  std::thread worker([&] { mesh.SetIsStatic(true); });
  worker.join();
  // The worker has finished, yet nothing is uploaded until this thread pumps its pending work.
  EXPECT_EQ(mesh.BufferObject(), nullptr);
  // Changes the mesh between request and upload; a copy of the data taken at request time would
  // fail the comparison below.
  FillTriangle(mesh, 2);
  Testing::PumpPending();
  ASSERT_NE(mesh.BufferObject(), nullptr);
  EXPECT_EQ(ReadBack(mesh.BufferObject()->Component(TMeshBufferComponent::All)),
            BytesOf(mesh.VertexSource()->Buffer(), mesh.VertexSource()->Size()));
}

TEST_F(MeshGpuTest, LinkedMeshesShareTheGPUBuffersWithoutOwningThem) {
  TMeshDef owner(nullptr);
  FillTriangle(owner, 0);
  owner.SetIsStatic(true);
  ASSERT_NE(owner.BufferObject(), nullptr);
  {
    // The inner scope destroys the borrower before the owner's indices are read back, which would
    // fail if the borrower had released the shared buffers.
    TMeshDef borrower(nullptr);
    borrower.LinkMeshBuffer(owner.BufferObject(), owner.VertexSource(), owner.IndexSource());
    EXPECT_EQ(borrower.BufferObject()->Component(TMeshBufferComponent::All)->Handle(),
              owner.BufferObject()->Component(TMeshBufferComponent::All)->Handle());
  }
  EXPECT_EQ(ReadBack(owner.BufferObject()->Component(TMeshBufferComponent::Indices)),
            BytesOf(owner.IndexSource()->Buffer(), owner.IndexSource()->Size()));
}

}  // namespace
}  // namespace Vexaris
