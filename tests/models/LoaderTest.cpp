// The loader base: registry rules, mesh definitions from a vertex cache, texture limits and the
// thread's loader record.
#include <gtest/gtest.h>

#include <filesystem>

#include "models/ModelsTestSupport.h"
#include "models/Vexaris.KMD.Loader.h"
#include "ui/Bitmap.h"

namespace Vexaris {
namespace {

TEST(LoaderRegistry, KmdLoaderIsFoundByLowerCasedExtension) {
  // The cast checks the concrete loader type as well as its presence.
  EXPECT_NE(dynamic_cast<TVexarisLoaderKMD*>(TVexarisLoader::GetLoaderByExtension(".KMD")), nullptr);
  EXPECT_EQ(TVexarisLoader::GetLoaderByExtension(".kmd"), TVexarisLoader::GetLoaderByExtension(".KMD"));
  EXPECT_EQ(TVexarisLoader::GetLoaderByExtension(""), nullptr);
  EXPECT_EQ(TVexarisLoader::GetLoaderByExtension(".obj"), nullptr);
  // A second registration under one key fails; the first stays.
  TVexarisLoaderKMD Other;
  // The mixed-case key is lowered to ".kmd", which is taken. Other is a local object, so an
  // accepted registration would leave a dangling pointer in the registry after this test.
  EXPECT_THROW(TVexarisLoader::RegisterLoader(".KmD", &Other), EListError);
  EXPECT_NE(TVexarisLoader::GetLoaderByExtension(".kmd"), &Other);
}

TEST(LoaderRegistry, NilDefinitionsBuildNothing) {
  EXPECT_EQ(TVexarisLoader::LoadModelFromDef(nullptr, nullptr, TAnimationCachingFlags()), nullptr);
  EXPECT_NO_THROW(TVexarisLoader::LoadExistingModelFromDef(nullptr, nullptr, TAnimationCachingFlags()));
}

// A cache that records the hooks a reader's mesh building calls.
class TRecordingCache : public TVertexCache {
public:
  std::vector<std::string> SubMeshes;
  int DefaultMaterials = 0;
  int MaterialRefs = 0;
  void DoOnCreateSubMesh(TMeshDef*, TMeshDef* ASubMesh) override { SubMeshes.push_back(ASubMesh->Id); }
  // Both material hooks only count and return null, so the mesh building has to work without
  // getting a material.
  TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef*) override {
    ++DefaultMaterials;
    return nullptr;
  }
  TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef*, TMaterialDef*) override {
    ++MaterialRefs;
    return nullptr;
  }
};

TEST(LoaderMeshData, SplitsByTheTriangleCountIntoSubMeshes) {
  // The split settings are static and would leak into later tests. A destructor resets them even
  // when a failed ASSERT returns early.
  struct TSplitGuard {
    ~TSplitGuard() {
      TVexarisLoader::SplitMeshes = false;
      TVexarisLoader::SplitMeshLimit = 0;
    }
  } Guard;
  TVexarisLoader::SplitMeshes = true;
  TVexarisLoader::SplitMeshLimit = 6;
  // With a limit of 6, a mesh of 6 triangles stays whole, while 8 triangles become four sub-meshes
  // of two triangles each.
  for (int Triangles : {8, 6}) {
    SCOPED_TRACE(Triangles);
    TMeshDef Mesh(nullptr);
    Mesh.Id = "Mesh";
    TRecordingCache Cache;
    Cache.NormalsAvailable = Cache.TangentsAvailable = Cache.TexCoordsAvailable = true;
    // No vertex is shared between triangles, so vertex and index counts agree: 18 each for 6
    // triangles.
    for (int I = 0; I < Triangles * 3; ++I) {
      TVertexData V;
      V.Position = TPoint3D(float(I), float(I % 3), 0);
      Cache.Vertices().push_back(V);
    }
    for (int T = 0; T < Triangles; ++T)
      Cache.Indices().push_back({std::uint32_t(3 * T), std::uint32_t(3 * T + 1), std::uint32_t(3 * T + 2)});
    TVexarisLoader::LoadDefFromData(&Mesh, &Cache);
    // The default material is requested once for the whole mesh, split or not; when split, each
    // sub-mesh gets its own reference.
    EXPECT_EQ(Cache.DefaultMaterials, 1);
    if (Triangles == 6) {
      EXPECT_TRUE(Cache.SubMeshes.empty());
      EXPECT_EQ(Mesh.GetVertexSource()->Length(), 18);
      EXPECT_EQ(Mesh.GetIndexSource()->Length(), 18);
      continue;
    }
    EXPECT_EQ(Cache.SubMeshes, (std::vector<std::string>{"Mesh_0", "Mesh_1", "Mesh_2", "Mesh_3"}));
    EXPECT_EQ(Cache.MaterialRefs, 4);
    ASSERT_NE(Mesh.Children(), nullptr);
    ASSERT_EQ(Mesh.Children()->size(), 4u);
    for (int K = 0; K < 4; ++K) {
      auto* Sub = dynamic_cast<TMeshDef*>((*Mesh.Children())[std::size_t(K)].get());
      ASSERT_NE(Sub, nullptr);
      EXPECT_EQ(Sub->GetVertexSource()->Length(), 6);
      ASSERT_EQ(Sub->GetIndexSource()->Length(), 6);
      // The source indices run up to 23, but each sub-mesh has its own vertex list, so its indices
      // must start again at 0.
      for (int I = 0; I < 6; ++I) EXPECT_EQ(Sub->GetIndexSource()->Indices(I), I);
    }
  }
}

TEST(LoaderTextures, LimitTextureSizeHoldsBothLimits) {
  struct TCase {
    // LX and LY are the limits, and 0 means that side is not limited. The other side follows the
    // ratio, rounded down: 200 * 256 / 300 gives 170. For 5000 x 10000 the width limit gives 4096
    // x 8192, then the height limit gives 2048 x 4096.
    int W, H, LX, LY;
    bool Resized;
    int WantW, WantH;
  };
  const TCase Cases[] = {
      {300, 200, 256, 256, true, 256, 170},
      {5000, 10000, 4096, 4096, true, 2048, 4096},  // the height is checked after the width
      {256, 256, 256, 256, false, 256, 256},
      {1000, 1, 10, 10, true, 10, 1},  // never a zero side
      {300, 200, 0, 100, true, 150, 100},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.W << "x" << C.H);
    TBitmap B(C.W, C.H);
    EXPECT_EQ(TVexarisLoader::LimitTextureSize(&B, TPoint(C.LX, C.LY)), C.Resized);
    EXPECT_EQ(B.Width(), C.WantW);
    EXPECT_EQ(B.Height(), C.WantH);
  }
  EXPECT_FALSE(TVexarisLoader::LimitTextureSize(static_cast<TBitmap*>(nullptr), TPoint(1, 1)));
}

TEST(LoaderTextures, LimitTextureSizesWalksSubfoldersForJpegAndPng) {
  Testing::TTempDir Dir;
  std::filesystem::create_directories(Dir.File("sub"));
  TBitmap Big(64, 32);
  Big.Clear(0xFF336699);
  // The upper-case extension checks that files are matched without regard to case.
  Big.SaveToFile(Dir.File("sub/photo.JPG"));
  Big.SaveToFile(Dir.File("top.png"));
  // This content cannot be decoded, so the walk must leave the file alone; the last check compares
  // its bytes.
  Testing::WriteFileBytes(Dir.File("sub/photo.bmp"), "not an image");
  TVexarisLoader::LimitTextureSizes(Dir.Path(), TPoint(16, 16));
  for (const char* Name : {"sub/photo.JPG", "top.png"}) {
    TBitmap B;
    B.LoadFromFile(Dir.File(Name));
    // Both images are 64 x 32, so the width limit of 16 scales them by a quarter to 16 x 8.
    EXPECT_EQ(B.Width(), 16) << Name;
    EXPECT_EQ(B.Height(), 8) << Name;
  }
  EXPECT_EQ(Testing::ReadFileBytes(Dir.File("sub/photo.bmp")), "not an image");
}

// A reader that reports what the thread's record holds while it runs.
class TProbeLoader : public TVexarisLoader {
public:
  TVexarisLoaderThreadInfo Seen;
  TModelDef* LoadModelDefFromStream(TStream*, const TVexarisLoadOptions& AOptions) override {
    TVexarisThreadLoaderScope Scope(this, AOptions);
    // A copy is taken while Scope is alive, since the record is cleared once the function is left.
    Seen = GetCurrentLoaderThreadInfo();
    // Leaving by an exception means only Scope's destructor can clear the record.
    throw Exception("probe");
  }
};

TEST(LoaderThreadRecord, HoldsTheRunningLoaderAndIsClearedOnEveryExit) {
  TProbeLoader Probe;
  TVexarisLoader::RegisterLoader(".probe", &Probe);
  // The loader is chosen by the extension taken from this name, so it must match the key
  // registered above.
  TVexarisLoadOptions Options = TVexarisLoadOptions::Create("a.probe");
  Options.TextureLimits = TPoint(64, 32);
  TStringStream S("");
  EXPECT_THROW(TVexarisLoader::LoadUndefinedModelDefFromStream(&S, Options), Exception);
  // The registry holds the address of a local object, so it has to be removed before Probe is
  // destroyed. EXPECT_THROW catches the exception, so this line is reached.
  TVexarisLoader::UnregisterLoader(".probe");
  EXPECT_EQ(Probe.Seen.Loader, &Probe);
  EXPECT_EQ(Probe.Seen.Options.TextureLimits, TPoint(64, 32));
  EXPECT_EQ(Probe.Seen.Options.FileInfo.Ext, ".probe");
  // The load ended by throwing, yet the thread's record must be back to a null loader and default
  // options.
  const TVexarisLoaderThreadInfo After = TVexarisLoader::GetCurrentLoaderThreadInfo();
  EXPECT_EQ(After.Loader, nullptr);
  EXPECT_EQ(After.Options.TextureLimits, TPoint());
  EXPECT_EQ(CurrentThreadLoad().Loader, nullptr);
}

}  // namespace
}  // namespace Vexaris
