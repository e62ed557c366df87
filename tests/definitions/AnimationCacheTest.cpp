/*
 * Tests how an animation bakes the vertex positions of meshes into one buffer per mesh and reads
 * them back frame by frame. Cache hands the animation to a baker, which prepares it, opens the
 * buffers, stores the frames mesh by mesh and finalizes the result. On the way the buffering state
 * goes from None through Started, Caching and Cached to Ready, and frames can be read only at the
 * end. Further cases cover a changed frame rate, the limits on rate and memory, and bakes without
 * positions.
 */
#include <gtest/gtest.h>

#include "context/Vexaris.Context.Buffers.h"
#include "definitions/DefinitionsTestSupport.h"
#include "definitions/Vexaris.DefTypes.h"

namespace Vexaris {
namespace {

// A model with two chained meshes and one mesh below a group, and an animation of ten frames.
struct TCacheFixture {
  TModelDef Model;
  // These pointers only give access to parts of the model tree; the fixture never deletes them.
  TMeshDef* Mesh;
  TMeshDef* SubMesh;
  // Sits below the group, where a bake of the whole model does not reach it.
  TMeshDef* Hidden;
  TAnimationDef* Animation;
  // Positions only, 12 bytes each, so an uncompressed frame has 100 * 12 = 1200 bytes.
  TVertexBuffer Vertices{TVertexFormats{TVertexFormat::Vertex}, 100};
  TIndexBuffer Indices{3};

  TCacheFixture() {
    Mesh = new TMeshDef(&Model);
    Mesh->Id = "mesh";
    Model.AddChild(Mesh);
    SubMesh = new TMeshDef(Mesh);
    SubMesh->Id = "sub";
    Mesh->AddChild(SubMesh);
    auto* group = new TGroupDef(&Model);
    Model.AddChild(group);
    Hidden = new TMeshDef(group);
    group->AddChild(Hidden);
    Animation = Model.AddEmptyAnimation("A");
    auto* stage = new TAnimationStageDef(Animation);
    auto* track = new TPoint3DInterpolatorDef(stage);
    // A duration of 1 at the frame rate of 10 set below gives the ten frames.
    track->Duration = 1;
    stage->AddInterpolator(track);
    Animation->AddStage(stage);
    Animation->SetFrameRate(10);
  }
};

// Drives an animation the way the baker does, with checks between the steps.
class TFakeCaching : public TObject, public IAnimationCaching {
public:
  // Keeps a reference to the fixture, which therefore has to outlive the baker.
  TFakeCaching(TCacheFixture& AFixture, TAnimationCachingFlags AFlags) : F(AFixture), FFlags(AFlags) {}
  TAnimationCachingFlags Flags() const override { return FFlags; }
  void Execute(TAnimationDef* AAnimDef) override {
    ++Executed;
    AAnimDef->PrepareAnimationData();
    // Without positions there is nothing to store per mesh, so the bake is closed at once and no
    // buffers are made.
    if (!FFlags.Contains(TAnimationCachingFlag::VertexPosition)) {
      AAnimDef->FinalizeCaching();
      return;
    }
    AAnimDef->InitializeCaching(&F.Model);
    EXPECT_EQ(AAnimDef->BufferingState(), TAnimationBufferingState::Started);
    for (int frame = 0; frame < AAnimDef->FrameCount(); ++frame) {
      for (TMeshDef* mesh : {F.Mesh, F.SubMesh, F.Hidden}) {
        TAnimationBuffer* buffer = AAnimDef->StartCaching(mesh);
        // A mesh without a buffer, here the one below the group, gives null and is skipped.
        if (!buffer) continue;
        AAnimDef->CacheFrame(buffer, &F.Vertices, nullptr, FFlags);  // no index buffer: nothing
        AAnimDef->CacheFrame(buffer, &F.Vertices, &F.Indices, FFlags);
        // The state becomes Cached only when the last missing frame is stored, so this closes just
        // the buffer that completed the bake.
        if (AAnimDef->BufferingState() == TAnimationBufferingState::Cached) AAnimDef->StopCaching(buffer);
      }
      if (frame == 0) {
        EXPECT_EQ(AAnimDef->BufferingState(), TAnimationBufferingState::Caching);
      }
    }
    // All stored, but nothing is readable before the cache is final.
    EXPECT_EQ(AAnimDef->GetNextCacheFrame(F.Mesh, 0), nullptr);
    TAnimationBuffer* full = AAnimDef->StartCaching(F.Mesh);
    // Every slot is taken already, so this extra frame must be dropped: the count stays at 10.
    AAnimDef->CacheFrame(full, &F.Vertices, &F.Indices, FFlags);
    EXPECT_EQ(full->BufferedFrames(), 10);
    EXPECT_EQ(AAnimDef->BufferingState(), TAnimationBufferingState::Cached);
    AAnimDef->FinalizeCaching();
  }
  int Executed = 0;

private:
  TCacheFixture& F;
  TAnimationCachingFlags FFlags;
};

TEST(AnimationCacheTest, BakeStoresCompressedPositionsPerMesh) {
  TCacheFixture f;
  // With no target nothing is started, and the bake below can still run normally.
  f.Animation->InitializeCaching(nullptr);
  EXPECT_EQ(f.Animation->BufferingState(), TAnimationBufferingState::None);
  TFakeCaching baker(f, {TAnimationCachingFlag::Compressed, TAnimationCachingFlag::VertexPosition});
  f.Animation->Cache(&baker);
  EXPECT_EQ(baker.Executed, 1);
  EXPECT_TRUE(f.Animation->IsCacheable());
  EXPECT_TRUE(f.Animation->IsCached());
  EXPECT_EQ(f.Animation->BufferingState(), TAnimationBufferingState::Ready);
  ASSERT_NE(f.Animation->Buffers(), nullptr);
  EXPECT_EQ(f.Animation->Buffers()->size(), 2u);  // the model and the mesh below the group get none
  EXPECT_EQ(f.Animation->Buffers()->count(f.Hidden), 0u);
  for (TMeshDef* mesh : {f.Mesh, f.SubMesh}) {
    const TAnimationBuffer& buffer = *f.Animation->Buffers()->at(mesh);
    EXPECT_EQ(buffer.Mesh(), mesh);
    EXPECT_EQ(buffer.Animation(), f.Animation);
    EXPECT_TRUE(buffer.IsBuffered);
    EXPECT_EQ(buffer.BufferedFrames(), 10);
    ASSERT_EQ(buffer.Frames().size(), 10u);
  }
  TMeshBufferObject* first = f.Animation->GetNextCacheFrame(f.Mesh, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsCompressed(TMeshBufferComponent::Vertex));
  // A compressed frame does not hold the plain data; that has to be obtained through Decompress.
  EXPECT_FALSE(first->ComponentAvailable(TMeshBufferComponent::Vertex));
  EXPECT_EQ(first->Decompress(TMeshBufferComponent::Vertex)->Size(), 1200);
  struct TCase {
    std::int32_t Frame;
    std::size_t Expected;
  } cases[] = {{0, 0}, {9, 9}, {10, 0}, {-1, 0}};
  const auto& frames = f.Animation->Buffers()->at(f.Mesh)->Frames();
  for (const TCase& c : cases) EXPECT_EQ(f.Animation->GetNextCacheFrame(f.Mesh, c.Frame), frames[c.Expected].get());
  EXPECT_EQ(f.Animation->GetNextCacheFrame(f.Hidden, 0), nullptr);
  // A finished cache gives out no buffer for writing, so its frames cannot be overwritten.
  EXPECT_EQ(f.Animation->StartCaching(f.Mesh), nullptr);

  // The same count keeps what is stored.
  f.Animation->Buffers()->at(f.Mesh)->SetFrameCount(10);
  EXPECT_EQ(f.Animation->Buffers()->at(f.Mesh)->BufferedFrames(), 10);
  // The mesh already has its buffer, and opening a second one for it is an error.
  EXPECT_THROW(f.Animation->InitializeCaching(f.Mesh), EListError);
}

TEST(AnimationCacheTest, NewFrameRateAllowsBakingAgain) {
  TCacheFixture f;
  TFakeCaching baker(f, {TAnimationCachingFlag::Compressed, TAnimationCachingFlag::VertexPosition});
  f.Animation->Cache(&baker);
  // The stored frames were sampled at the old rate, so the change discards them: the same duration
  // now has 20 frames, not 10.
  f.Animation->SetFrameRate(20);
  EXPECT_FALSE(f.Animation->IsCached());
  EXPECT_EQ(f.Animation->Buffers(), nullptr);
  EXPECT_EQ(f.Animation->FrameCount(), 20);
  f.Animation->SetFrameRate(10);
  // Starts from nothing again, with the same baker, which keeps no state of the first bake that
  // would matter.
  f.Animation->Cache(&baker);
  EXPECT_EQ(f.Animation->BufferingState(), TAnimationBufferingState::Ready);
  EXPECT_NE(f.Animation->GetNextCacheFrame(f.SubMesh, 3), nullptr);
}

// A 400-byte document must not make a bake allocate without bound: the rate a document names
// is bounded, and so are the frames a mesh's bake would hold, before any frame is made.
TEST(AnimationCacheTest, RateFramesAndCacheMemoryAreBounded) {
  TModelDef model;
  TAnimationDef animation(&model);
  try {
    animation.FromJSON(&model, Testing::ParseObject(R"({"Id": "A", "FrameRate": 2147483647})").get());
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "invalid value for \"FrameRate\"");
  }
  // The refused value must not have been stored, so the rate is still 60; the same holds after the
  // two calls below.
  EXPECT_EQ(animation.FrameRate(), 60);
  EXPECT_THROW(animation.SetFrameRate(MaxAnimationFrameRate + 1), EArgumentOutOfRangeException);
  EXPECT_THROW(animation.SetFrameRate(0), EArgumentOutOfRangeException);
  EXPECT_EQ(animation.FrameRate(), 60);

  struct TCase {
    float Duration;
    std::int32_t Rate;
    int Vertices;
    // Frames times the size of a frame decide, not either one alone. Two million vertices of 12
    // bytes are 24 MB: 1000 frames of them would take 24 GB and are refused, while 10 frames take
    // 240 MB and are allowed.
    bool Allowed;
  } cases[] = {
      {1000, MaxAnimationFrameRate, 3, false},  // a million frames of a tiny mesh
      {10, 100, 3, true},
      {10, 100, 2000000, false},                // 1000 frames of a 24 MB mesh
      {1, 10, 2000000, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Vertices);
    TCacheFixture f;
    f.Mesh->CreateVertexSource(TVertexFormats{TVertexFormat::Vertex});
    f.Mesh->VertexSource()->SetLength(c.Vertices);
    // The cast relies on the fixture having made exactly this kind of interpolator as the first
    // one of the first stage.
    static_cast<TPoint3DInterpolatorDef*>(f.Animation->Stages()[0]->Interpolators()[0].get())->Duration = c.Duration;
    f.Animation->SetFrameRate(c.Rate);
    f.Animation->PrepareAnimationData();
    if (c.Allowed) {
      EXPECT_NO_THROW(f.Animation->InitializeCaching(f.Mesh));
      // One slot for each frame exists as soon as caching starts, which is why the limit has to be
      // checked before that.
      EXPECT_EQ(f.Animation->Buffers()->at(f.Mesh)->Frames().size(), std::size_t(f.Animation->FrameCount()));
    } else {
      EXPECT_THROW(f.Animation->InitializeCaching(f.Mesh), Exception);
    }
  }
}

TEST(AnimationCacheTest, BakeWithoutPositionsIsNotACache) {
  TCacheFixture f;
  TFakeCaching baker(f, {TAnimationCachingFlag::Compressed});
  f.Animation->Cache(&baker);
  // The baker does run, but since it stores no positions the animation stays uncached and gives
  // out no frames.
  EXPECT_EQ(baker.Executed, 1);
  EXPECT_TRUE(f.Animation->IsCacheable());
  EXPECT_EQ(f.Animation->BufferingState(), TAnimationBufferingState::None);
  EXPECT_EQ(f.Animation->GetNextCacheFrame(f.Mesh, 0), nullptr);
  TObject notABaker;
  // Cache takes a plain object and casts it to the baking interface, so an object without that
  // interface fails like null does.
  EXPECT_THROW(f.Animation->Cache(&notABaker), EInvalidCast);
  EXPECT_THROW(f.Animation->Cache(nullptr), EInvalidCast);
}

TEST(AnimationCacheTest, WholeVertexBufferCompressed) {
  TCacheFixture f;
  f.Animation->PrepareAnimationData();
  f.Animation->InitializeCaching(f.SubMesh);
  TAnimationBuffer* buffer = f.Animation->StartCaching(f.SubMesh);
  ASSERT_NE(buffer, nullptr);
  // Without the position flag the vertex buffer is stored as a whole, under All instead of the
  // Vertex component, and so unpacks to its full size.
  f.Animation->CacheFrame(buffer, &f.Vertices, &f.Indices, {TAnimationCachingFlag::Compressed});
  EXPECT_EQ(buffer->BufferedFrames(), 1);
  TMeshBufferObject& frame = *buffer->Frames()[0];
  ASSERT_TRUE(frame.IsCompressed(TMeshBufferComponent::All));
  EXPECT_EQ(frame.Decompress(TMeshBufferComponent::All)->Size(), std::int64_t(f.Vertices.Size()));
}

}  // namespace
}  // namespace Vexaris
