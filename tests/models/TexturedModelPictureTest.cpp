// Textured models of other tools as users load them: converted, saved as KMD with their image files
// beside it and loaded by file name, or imported into a package (a model asset with its texture
// assets) and loaded from there; drawn lit and unlit through a headless viewport and compared pixel
// by pixel with a ray cast of the source file's triangles that samples the source file's image at
// the file's texture coordinates (bottom row first, as the files keep them).
#include <gtest/gtest.h>

#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>

#include "assets/Vexaris.AssetsManager.h"
#include "gl/GLTestSupport.h"
#include "models/ModelsTestSupport.h"
#include "models/Vexaris.KMD.Exporter.h"
#include "models/Vexaris.Model.h"
#include "models/support/AssimpConverter.h"
#include "scene/Vexaris.Light.h"
#include "scene/Vexaris.Viewport.h"
#include "support/TestSupport.h"
#include "ui/Bitmap.h"
#include "ui/Forms.h"

namespace Vexaris {
namespace {

namespace fs = std::filesystem;

constexpr int ViewSize = 160;

// ---- the expectation ------------------------------------------------------------------------------

// How a sampler continues an image outside 0..1.
enum class TWrap { ClampToEdge, Repeat, MirroredRepeat };

// A texel index continued as the wrap says (the GL rules for texel indices).
int WrapIndex(int I, int ASize, TWrap AWrap) {
  switch (AWrap) {
    case TWrap::Repeat: return ((I % ASize) + ASize) % ASize;
    case TWrap::MirroredRepeat: {
      const int M = ((I % (2 * ASize)) + 2 * ASize) % (2 * ASize) - ASize;
      return ASize - 1 - (M >= 0 ? M : -(1 + M));
    }
    default: return std::clamp(I, 0, ASize - 1);
  }
}

struct TRGB {
  double R = 0, G = 0, B = 0;
};

// An image of a source file, top row first, sampled bilinearly at texture coordinates whose v runs
// from the bottom row up.
class TSourceImage {
public:
  explicit TSourceImage(const std::string& AFile) { FBitmap.LoadFromFile(AFile); }
  int Width() const { return FBitmap.Width(); }
  int Height() const { return FBitmap.Height(); }
  TRGB Sample(double AU, double AV, TWrap AWrapS, TWrap AWrapT) const {
    const double X = AU * Width() - 0.5, Y = (1 - AV) * Height() - 0.5;
    const int X0 = int(std::floor(X)), Y0 = int(std::floor(Y));
    const double FX = X - X0, FY = Y - Y0;
    TRGB R;
    for (int J = 0; J < 2; ++J)
      for (int I = 0; I < 2; ++I) {
        const double W = (I ? FX : 1 - FX) * (J ? FY : 1 - FY);
        const std::uint8_t* P = FBitmap.Bits() +
                                std::size_t(WrapIndex(Y0 + J, Height(), AWrapT)) * FBitmap.BytesPerLine() +
                                std::size_t(WrapIndex(X0 + I, Width(), AWrapS)) * 4;
        R.R += W * P[2], R.G += W * P[1], R.B += W * P[0];
      }
    return R;
  }

private:
  TBitmap FBitmap;
};

// A triangle as the source file gives it, placed where the picture shows it.
struct TSourceTriangle {
  TPoint3D P[3], N[3];
  TPointF UV[3];
  int Image = -1;
};

struct TSourceScene {
  std::vector<TSourceTriangle> Triangles;
  std::vector<std::unique_ptr<TSourceImage>> Images;
  TWrap WrapS = TWrap::ClampToEdge, WrapT = TWrap::ClampToEdge;
  // The texture does not flip its image: v counts from the top row.
  bool TopRowFirst = false;
};

// What the camera at the origin, looking along +Z with Y down and the given angle of view, sees
// through the centre of each pixel: the nearest triangle's texel, times the cosine between its
// normal and the light along the view when lit. Misses are -1.
struct TRayCast {
  std::vector<TRGB> Colour;
  std::vector<int> Triangle;
  std::vector<double> U, V;  // texture coordinates of the hit
};

TRayCast CastRays(const TSourceScene& AScene, double AAngleOfView, bool ALit) {
  const int N = ViewSize;
  const double T = std::tan(AAngleOfView * std::numbers::pi / 360);
  TRayCast R;
  R.Colour.assign(std::size_t(N * N), TRGB{});
  R.Triangle.assign(std::size_t(N * N), -1);
  R.U.assign(std::size_t(N * N), 0);
  R.V.assign(std::size_t(N * N), 0);
  std::vector<double> Depth(std::size_t(N * N), 1e30);
  std::vector<double> B1(std::size_t(N * N)), B2(std::size_t(N * N));
  const auto PixelOf = [&](double A) { return (A / T + 1) * N / 2 - 0.5; };
  for (std::size_t K = 0; K < AScene.Triangles.size(); ++K) {
    const TSourceTriangle& Tri = AScene.Triangles[K];
    // The pixels whose rays can meet it: its corners' projections, widened by a pixel.
    double MinX = 1e30, MaxX = -1e30, MinY = 1e30, MaxY = -1e30;
    bool Behind = false;
    for (const TPoint3D& P : Tri.P) {
      if (P.Z <= 1e-3) Behind = true;
      MinX = std::min(MinX, PixelOf(P.X / P.Z)), MaxX = std::max(MaxX, PixelOf(P.X / P.Z));
      MinY = std::min(MinY, PixelOf(P.Y / P.Z)), MaxY = std::max(MaxY, PixelOf(P.Y / P.Z));
    }
    if (Behind) continue;
    const int X0 = std::max(0, int(std::floor(MinX)) - 1), X1 = std::min(N - 1, int(std::ceil(MaxX)) + 1);
    const int Y0 = std::max(0, int(std::floor(MinY)) - 1), Y1 = std::min(N - 1, int(std::ceil(MaxY)) + 1);
    const TPoint3D E1 = Tri.P[1] - Tri.P[0], E2 = Tri.P[2] - Tri.P[0];
    for (int Y = Y0; Y <= Y1; ++Y)
      for (int X = X0; X <= X1; ++X) {
        const TPoint3D D = TPoint3D::Create(float(((X + 0.5) / N * 2 - 1) * T), float(((Y + 0.5) / N * 2 - 1) * T), 1);
        // Moller-Trumbore, both faces.
        const TPoint3D P = D.CrossProduct(E2);
        const double Det = E1.DotProduct(P);
        if (std::abs(Det) < 1e-12) continue;
        const TPoint3D S = -Tri.P[0];
        const double A = S.DotProduct(P) / Det;
        if (A < 0 || A > 1) continue;
        const TPoint3D Q = S.CrossProduct(E1);
        const double Bb = D.DotProduct(Q) / Det;
        if (Bb < 0 || A + Bb > 1) continue;
        const double Dist = E2.DotProduct(Q) / Det;
        const std::size_t I = std::size_t(Y * N + X);
        if (Dist <= 0 || Dist >= Depth[I]) continue;
        Depth[I] = Dist, R.Triangle[I] = int(K), B1[I] = A, B2[I] = Bb;
      }
  }
  for (std::size_t I = 0; I < R.Triangle.size(); ++I) {
    if (R.Triangle[I] < 0) continue;
    const TSourceTriangle& Tri = AScene.Triangles[std::size_t(R.Triangle[I])];
    const double W0 = 1 - B1[I] - B2[I], W1 = B1[I], W2 = B2[I];
    R.U[I] = W0 * Tri.UV[0].X + W1 * Tri.UV[1].X + W2 * Tri.UV[2].X;
    R.V[I] = W0 * Tri.UV[0].Y + W1 * Tri.UV[1].Y + W2 * Tri.UV[2].Y;
    // The material's shader brings the coordinates into [0, 1) (its tiling); the sampler's wraps
    // decide what the texels at the borders blend with.
    const double U = R.U[I] - std::floor(R.U[I]), V = R.V[I] - std::floor(R.V[I]);
    TRGB C = AScene.Images[std::size_t(Tri.Image)]->Sample(U, AScene.TopRowFirst ? 1 - V : V, AScene.WrapS, AScene.WrapT);
    if (ALit) {
      // The vertex normals interpolated across the triangle, as the shading does (not made unit
      // length again: the texture is the subject here, not the shading).
      const TPoint3D Normal = Tri.N[0] * W0 + Tri.N[1] * W1 + Tri.N[2] * W2;
      // The light shines along the view: towards it is -Z.
      const double Cos = std::max(0.0, -double(Normal.Z));
      C = TRGB{C.R * Cos, C.G * Cos, C.B * Cos};
    }
    R.Colour[I] = C;
  }
  return R;
}

// The share of interior pixels (hit, as are their eight neighbours, by triangles of one image with
// coordinates that run on smoothly) within ATolerance levels of the ray cast, and the worst of them.
struct TAgreement {
  int Interior = 0, Agreeing = 0;
  double Share() const { return Interior ? double(Agreeing) / Interior : 0; }
};

TAgreement Compare(const TBitmap& AFrame, const TRayCast& ACast, const TSourceScene& AScene, double ATolerance) {
  TAgreement A;
  const int N = ViewSize;
  for (int Y = 1; Y < N - 1; ++Y)
    for (int X = 1; X < N - 1; ++X) {
      const std::size_t I = std::size_t(Y * N + X);
      if (ACast.Triangle[I] < 0) continue;
      const int Image = AScene.Triangles[std::size_t(ACast.Triangle[I])].Image;
      const TSourceImage& Img = *AScene.Images[std::size_t(Image)];
      // The texels a pixel step covers within its own triangle; a neighbour on another triangle
      // whose coordinates jump further lies across a seam.
      const auto Step = [&](std::size_t J) {
        return std::max(std::abs(ACast.U[J] - ACast.U[I]) * Img.Width(), std::abs(ACast.V[J] - ACast.V[I]) * Img.Height());
      };
      bool Interior = true;
      double Footprint = 0;
      for (int DY = -1; DY <= 1; ++DY)
        for (int DX = -1; DX <= 1; ++DX) {
          const std::size_t J = std::size_t((Y + DY) * N + X + DX);
          if (ACast.Triangle[J] < 0 || AScene.Triangles[std::size_t(ACast.Triangle[J])].Image != Image) Interior = false;
          else if (ACast.Triangle[J] == ACast.Triangle[I]) Footprint = std::max(Footprint, Step(J));
        }
      for (int DY = -1; DY <= 1 && Interior; ++DY)
        for (int DX = -1; DX <= 1 && Interior; ++DX) {
          const std::size_t J = std::size_t((Y + DY) * N + X + DX);
          if (ACast.Triangle[J] != ACast.Triangle[I]) Interior = Step(J) <= std::max(4.0, 2 * Footprint);
        }
      if (!Interior) continue;
      ++A.Interior;
      const std::uint8_t* P = AFrame.Bits() + std::size_t(Y) * AFrame.BytesPerLine() + std::size_t(X) * 4;
      const TRGB& W = ACast.Colour[I];
      if (std::abs(P[2] - W.R) <= ATolerance && std::abs(P[1] - W.G) <= ATolerance && std::abs(P[0] - W.B) <= ATolerance)
        ++A.Agreeing;
    }
  return A;
}

// ---- the models --------------------------------------------------------------------------------

// The file's right-handed Y-up axes into the framework's Y-down world (a half turn about X, so its
// faces keep their winding and its top stays up), the model turned to show several sides, its
// bounding sphere scaled to ARadius and put ADistance ahead.
TMatrix3D Placement(const aiScene& AScene, float AYaw, float APitch, float ARadius, float ADistance) {
  TPoint3D Min = TPoint3D::Create(1e30f, 1e30f, 1e30f), Max = -Min;
  for (unsigned M = 0; M < AScene.mNumMeshes; ++M)
    for (unsigned V = 0; V < AScene.mMeshes[M]->mNumVertices; ++V) {
      const aiVector3D& P = AScene.mMeshes[M]->mVertices[V];
      Min = TPoint3D::Create(std::min(Min.X, P.x), std::min(Min.Y, P.y), std::min(Min.Z, P.z));
      Max = TPoint3D::Create(std::max(Max.X, P.x), std::max(Max.Y, P.y), std::max(Max.Z, P.z));
    }
  const TPoint3D Centre = (Min + Max) / 2;
  const float Scale = ARadius / ((Max - Min).Length() / 2);
  return TMatrix3D::CreateTranslation(-Centre) * TMatrix3D::CreateScaling(TPoint3D::Create(Scale, -Scale, Scale)) *
         TMatrix3D::CreateRotationY(AYaw * std::numbers::pi / 180) *
         TMatrix3D::CreateRotationX(APitch * std::numbers::pi / 180) *
         TMatrix3D::CreateTranslation(TPoint3D::Create(0, 0, ADistance));
}

// A picture case: a model file of another tool, how it is placed and whether it is lit.
struct TModelCase {
  const char* File;
  float Yaw, Pitch;
};

// The source scene's triangles with the placement, and the images its materials name (loaded from
// the file's folder).
TSourceScene SourceScene(const aiScene& AScene, const TMatrix3D& APlacement, const std::string& AFolder) {
  TSourceScene S;
  std::vector<int> ImageOf(AScene.mNumMaterials, -1);
  for (unsigned M = 0; M < AScene.mNumMaterials; ++M) {
    aiString File;
    if (AScene.mMaterials[M]->GetTexture(aiTextureType_DIFFUSE, 0, &File) != AI_SUCCESS) continue;
    std::string Name = File.C_Str();
    Name = Name.substr(Name.find_last_of("/\\") + 1);
    ImageOf[M] = int(S.Images.size());
    S.Images.push_back(std::make_unique<TSourceImage>(AFolder + "/" + Name));
  }
  const auto Place = [&](const aiVector3D& P) { return TPoint3D::Create(P.x, P.y, P.z) * APlacement; };
  for (unsigned M = 0; M < AScene.mNumMeshes; ++M) {
    const aiMesh* Mesh = AScene.mMeshes[M];
    if (ImageOf[Mesh->mMaterialIndex] < 0 || !Mesh->HasTextureCoords(0)) continue;
    for (unsigned F = 0; F < Mesh->mNumFaces; ++F) {
      if (Mesh->mFaces[F].mNumIndices != 3) continue;
      TSourceTriangle T;
      T.Image = ImageOf[Mesh->mMaterialIndex];
      for (int K = 0; K < 3; ++K) {
        const unsigned V = Mesh->mFaces[F].mIndices[K];
        T.P[K] = Place(Mesh->mVertices[V]);
        T.N[K] = (Place(Mesh->mNormals[V]) - Place(aiVector3D(0, 0, 0))).Normalize();
        T.UV[K] = TPointF{Mesh->mTextureCoords[0][V].x, Mesh->mTextureCoords[0][V].y};
      }
      S.Triangles.push_back(T);
    }
  }
  return S;
}

// Materials that show their texture as it is: white, nothing ambient, emitted or specular; lit
// by the light or not.
void NeutralMaterials(TModelDef& ADef, unsigned ACount, bool ALit) {
  for (unsigned M = 0; M < ACount; ++M) {
    TMaterialDef* Mat = ADef.GetMaterial("Material" + std::to_string(M));
    ASSERT_NE(Mat, nullptr);
    Mat->Kind = mkCustom;
    Mat->ShadingModel = smLambert;
    Mat->UseLighting = ALit;
    Mat->UseSpecular = false;
    Mat->Diffuse = TAlphaColorF::Create(1, 1, 1, 1);
    Mat->Ambient = TAlphaColorF::Create(0, 0, 0, 1);
    Mat->Emissive = TAlphaColorF::Create(0, 0, 0, 1);
    Mat->Specular = TAlphaColorF::Create(0, 0, 0, 1);
  }
}

class TexturedModelPicture : public VexarisTest::GLTest {
protected:
  void SetUp() override {
    GLTest::SetUp();
    FApp = std::make_unique<TApplication>();
    FApp->SetHeadless(true);
    FForm = new TForm(FApp.get());
    FForm->SetClientSize(ViewSize, ViewSize);
    FView = new TVexarisViewport(FForm);
    FView->SetUseFixedFrameRate(false);
    FView->SetAlign(TAlignLayout::None);
    FView->SetSize(ViewSize, ViewSize);
    FView->SetColor(0xFF000000);
    FView->SetFXAA(0);
    FView->SetMultisample(TMultisample::None);
    FCamera = new TCamera(FForm);
    FCamera->SetParent(FView);
    FView->SetCamera(FCamera);
    FView->SetUsingDesignCamera(false);
    auto* Light = new TVexarisLight(FForm);
    Light->SetParent(FCamera);
  }
  void TearDown() override {
    FApp.reset();
    FManager.reset();
    GLTest::TearDown();
  }

  // A model in the view loaded by file name.
  TVexarisModel* FromFile(const std::string& APath) {
    auto* M = new TVexarisModel(FForm);
    M->SetParent(FView);
    M->SetSource(APath);
    return M;
  }
  // APath imported into a package of a new manager (the model asset with its texture assets), and
  // a model in the view loaded from there.
  TVexarisModel* FromPackage(const std::string& APath) {
    FManager = std::make_unique<TVexarisAssetsManager>(nullptr);
    TVexarisAssetsPackage* P = FManager->AddEmptyPackage("models");
    auto* Asset = dynamic_cast<TVexarisModelAsset*>(P->AddAssetFromFile(APath));
    EXPECT_NE(Asset, nullptr);
    if (!Asset) return nullptr;
    return InPackage("models", Asset->Filename());
  }
  // A model in the view showing the model asset AName of the manager's package APackage.
  TVexarisModel* InPackage(const std::string& APackage, const std::string& AName) {
    auto* M = new TVexarisModel(FForm);
    M->SetParent(FView);
    M->SetPackageName(APackage);
    M->SetSource(AName);
    M->SetAssetsManager(FManager.get());
    return M;
  }
  const TBitmap& Paint() {
    FForm->PaintForm();
    FForm->PaintForm();
    return FForm->Bitmap();
  }
  // The frame against the ray cast: at least 98 % of the interior pixels within a few levels (a
  // miss keeps the frame as a PNG in the temporary folder).
  ::testing::AssertionResult Agrees(const TRayCast& ACast, const TSourceScene& AScene, const std::string& AName) {
    const TBitmap& Frame = Paint();
    const TAgreement A = Compare(Frame, ACast, AScene, 6);
    if (A.Interior >= 400 && A.Share() >= 0.98) return ::testing::AssertionSuccess();
    std::string File = (fs::temp_directory_path() / ("textured-model-" + AName + ".png")).string();
    for (char& C : File)
      if (!std::isalnum(std::uint8_t(C)) && C != '/' && C != '.' && C != '-') C = '-';
    Frame.SaveToFile(File);
    TBitmap Want(ViewSize, ViewSize);
    Want.Clear(0xFF000000);
    TBitmapData Data;
    if (Want.Map(TMapAccess::Write, Data)) {
      for (int I = 0; I < ViewSize * ViewSize; ++I) {
        const TRGB& C = ACast.Colour[std::size_t(I)];
        const auto Level = [](double V) { return std::uint32_t(std::clamp(std::lround(V), 0l, 255l)); };
        Data.SetPixel(I % ViewSize, I / ViewSize, 0xFF000000 | Level(C.R) << 16 | Level(C.G) << 8 | Level(C.B));
      }
      Want.Unmap(Data);
    }
    const std::string WantFile = File.substr(0, File.size() - 4) + "-expected.png";
    Want.SaveToFile(WantFile);
    return ::testing::AssertionFailure() << AName << ": " << A.Agreeing << " of " << A.Interior
                                         << " interior pixels agree with the ray cast; frame in " << File
                                         << ", expectation in " << WantFile;
  }

  Testing::TTempDir FDir;
  std::unique_ptr<TVexarisAssetsManager> FManager;
  std::unique_ptr<TApplication> FApp;
  TForm* FForm = nullptr;
  TVexarisViewport* FView = nullptr;
  TCamera* FCamera = nullptr;
};

// An OBJ with its material file and images, and a glTF with its PNG, each saved as KMD beside
// copies of its images and shown by file name and through a package, unlit and lit; again after
// the model was loaded once more (from its binary copy, and from the package after the package
// was saved and read back).
TEST_F(TexturedModelPicture, ConvertedModelsShowTheirFilesPictureOnEveryPath) {
  const TModelCase Cases[] = {{"OBJ/spider.obj", 20, -35},
                              {"glTF2/BoxTextured-glTF/BoxTextured.gltf", 35, -25}};
  for (const TModelCase& Case : Cases) {
    const std::string Source = std::string(VEXARIS_ASSIMP_MODELS) + "/" + Case.File;
    const std::string SourceFolder = fs::path(Source).parent_path().string();
    Testing::TAssimpScene Scene(Source);
    const aiScene& S = Scene.Scene();
    const TMatrix3D Place = Placement(S, Case.Yaw, Case.Pitch, 1, 2.6f);
    const TSourceScene Expected = SourceScene(S, Place, SourceFolder);
    ASSERT_FALSE(Expected.Triangles.empty()) << Case.File;
    for (const bool Lit : {false, true}) {
      const std::string Name = fs::path(Case.File).stem().string() + (Lit ? "-lit" : "-unlit");
      SCOPED_TRACE(Name);
      // The KMD in a folder of its own, its images beside it.
      const std::string Folder = FDir.File(Name);
      fs::create_directories(Folder);
      std::unique_ptr<TModelDef> Def = Testing::ConvertWithAssimp(Scene, Source, Place);
      NeutralMaterials(*Def, S.mNumMaterials, Lit);
      for (unsigned M = 0; M < S.mNumMaterials; ++M) {
        aiString File;
        if (S.mMaterials[M]->GetTexture(aiTextureType_DIFFUSE, 0, &File) != AI_SUCCESS) continue;
        std::string Image = File.C_Str();
        Image = Image.substr(Image.find_last_of("/\\") + 1);
        fs::copy_file(SourceFolder + "/" + Image, Folder + "/" + Image, fs::copy_options::overwrite_existing);
      }
      const std::string Kmd = Folder + "/" + fs::path(Case.File).stem().string() + ".kmd";
      TVexarisKMDExporter::SaveModelDefToFile(Def.get(), Kmd, TVexarisKMDFormat::BSONFormat,
                                              {TVexarisKMDOption::Zipped});
      const TRayCast Cast = CastRays(Expected, FCamera->AngleOfView(), Lit);

      TVexarisModel* File = FromFile(Kmd);
      ASSERT_NE(File->ModelDef(), nullptr);

      EXPECT_TRUE(Agrees(Cast, Expected, Name + "-file"));
      // Loaded again: from the binary copy and its texture cache.
      File->SetSource(Kmd);
      EXPECT_TRUE(Agrees(Cast, Expected, Name + "-file-again"));
      delete File;

      TVexarisModel* Packaged = FromPackage(Kmd);
      ASSERT_NE(Packaged, nullptr);
      ASSERT_NE(Packaged->ModelDef(), nullptr);
      EXPECT_TRUE(Agrees(Cast, Expected, Name + "-package"));
      // The package saved after the picture was drawn, then read back and shown again.
      const std::string Zip = Folder + "/models.zip";
      Packaged->Package()->SaveToFile(Zip);
      const std::string AssetName = dynamic_cast<TVexarisAsset*>(Packaged->ModelDef()->Asset)->Filename();
      delete Packaged;
      FManager = std::make_unique<TVexarisAssetsManager>(nullptr);
      ASSERT_NE(FManager->LoadPackageFromFile(Zip), nullptr);
      // A package read from a file is named by the file's name.
      TVexarisModel* Reread = InPackage("models.zip", AssetName);
      ASSERT_NE(Reread->ModelDef(), nullptr);
      EXPECT_TRUE(Agrees(Cast, Expected, Name + "-package-reread"));
      delete Reread;
    }
  }
}

// Whether two images hold the same pixels.
bool SamePixels(const TBitmap& A, const TBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height()) return false;
  for (int Y = 0; Y < A.Height(); ++Y)
    if (std::memcmp(A.Bits() + std::size_t(Y) * A.BytesPerLine(), B.Bits() + std::size_t(Y) * B.BytesPerLine(),
                    std::size_t(A.Width()) * 4) != 0)
      return false;
  return true;
}

// What is stored of a texture after its model was drawn from a package is the file's image, not
// the one flipped for drawing: the model's binary copy and texture cache, and the package's archive.
TEST_F(TexturedModelPicture, WhatIsStoredOfADrawnTextureIsTheFilesImage) {
  const std::string Source = std::string(VEXARIS_ASSIMP_MODELS) + "/glTF2/BoxTextured-glTF/BoxTextured.gltf";
  const std::string Png = fs::path(Source).parent_path().string() + "/CesiumLogoFlat.png";
  TBitmap FileImage;
  FileImage.LoadFromFile(Png);
  Testing::TAssimpScene Scene(Source);
  std::unique_ptr<TModelDef> Def =
      Testing::ConvertWithAssimp(Scene, Source, Placement(Scene.Scene(), 35, -25, 1, 2.6f));
  fs::copy_file(Png, FDir.File("CesiumLogoFlat.png"));
  const std::string Kmd = FDir.File("box.kmd");
  TVexarisKMDExporter::SaveModelDefToFile(Def.get(), Kmd, TVexarisKMDFormat::BSONFormat, {TVexarisKMDOption::Zipped});

  TVexarisModel* Packaged = FromPackage(Kmd);
  ASSERT_NE(Packaged, nullptr);
  ASSERT_NE(Packaged->ModelDef(), nullptr);
  Paint();
  TTextureDef* Texture = Packaged->ModelDef()->GetMaterial("Material0")->GetTexture(TColorChannelDef::Diffuse);
  ASSERT_NE(Texture, nullptr);
  // The package's image was flipped in place for drawing.
  ASSERT_EQ(Texture->FlipState(), TTextureFlippings{TTextureFlipping::Vertical});
  Packaged->UpdateBinaryData();
  ASSERT_NE(Packaged->TextureCache(), nullptr);
  ASSERT_EQ(Packaged->TextureCache()->Count(), 1);
  EXPECT_TRUE(SamePixels(*Packaged->TextureCache()->Items(0)->Bitmap(), FileImage));

  // The texture's image written into a new archive, and read back.
  const std::string Zip = FDir.File("models.zip");
  auto* Asset = dynamic_cast<TVexarisTextureAsset*>(Texture->AssetRef());
  ASSERT_NE(Asset, nullptr);
  const TGUID Id = Asset->Id();
  Packaged->Package()->SaveToFile(Zip);
  delete Packaged;
  FManager = std::make_unique<TVexarisAssetsManager>(nullptr);
  TVexarisAssetsPackage* Reread = FManager->LoadPackageFromFile(Zip);
  ASSERT_NE(Reread, nullptr);
  ASSERT_EQ(Reread->GetGroup(0)->Assets().Count(), 1);
  auto* ModelAsset = dynamic_cast<TVexarisModelAsset*>(Reread->GetGroup(0)->Assets().Values().front());
  ASSERT_NE(ModelAsset, nullptr);
  auto* Stored = dynamic_cast<TVexarisTextureAsset*>(ModelAsset->GetSubGroup(1)->GetAssetFromId(Id));
  ASSERT_NE(Stored, nullptr);
  ASSERT_NE(Stored->GetBitmap(), nullptr);
  EXPECT_TRUE(SamePixels(*Stored->GetBitmap(), FileImage));
}

// A square facing the camera whose texture coordinates run from -1 to 2 each way, with a 4 x 4
// texture of the given wraps and flip, saved as KMD beside its image, shown by file name and
// through a package. The material repeats the image by its tiling; the wraps show where a tile
// meets the next, where a texel blends with the one across the border (repeat) or with itself
// (clamp to edge, and mirrored repeat, which mirrors the border texel onto itself).
TEST_F(TexturedModelPicture, TheTexturesWrapsAndFlipReachThePictureOnEveryPath) {
  struct TCase {
    const char* Name;
    const char* WrapS;  // as the texture's document names them
    const char* WrapT;
    TWrap S, T;
    const char* Flipping;
  };
  const TCase Cases[] = {
      {"repeat-and-clamp", "repeat", "clamp_to_edge", TWrap::Repeat, TWrap::ClampToEdge, "Vertical"},
      {"clamp-and-repeat", "clamp_to_edge", "repeat", TWrap::ClampToEdge, TWrap::Repeat, "Vertical"},
      {"mirrored-and-repeat", "mirrored_repeat", "repeat", TWrap::MirroredRepeat, TWrap::Repeat, "Vertical"},
      {"repeat-and-mirrored-unflipped", "repeat", "mirrored_repeat", TWrap::Repeat, TWrap::MirroredRepeat, ""},
  };
  // Corners clockwise from the top left (Y runs down), 3 units ahead, as the file gives them.
  const TPoint3D Corners[4] = {TPoint3D::Create(-1, -1, 3), TPoint3D::Create(1, -1, 3), TPoint3D::Create(1, 1, 3),
                               TPoint3D::Create(-1, 1, 3)};
  const TPointF UVs[4] = {{-1, 2}, {2, 2}, {2, -1}, {-1, -1}};
  const int Triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
  // Sixteen colours, none the same upside down or mirrored.
  const std::string Image = FDir.File("cells.png");
  {
    TBitmap Cells(4, 4);
    TBitmapData Data;
    ASSERT_TRUE(Cells.Map(TMapAccess::Write, Data));
    for (int Y = 0; Y < 4; ++Y)
      for (int X = 0; X < 4; ++X)
        Data.SetPixel(X, Y, 0xFF000000 | std::uint32_t(40 + 60 * X) << 16 | std::uint32_t(30 + 65 * Y) << 8 |
                                std::uint32_t((X * 4 + Y) * 15));
    Cells.Unmap(Data);
    Cells.SaveToFile(Image);
  }
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TSourceScene Expected;
    Expected.Images.push_back(std::make_unique<TSourceImage>(Image));
    Expected.WrapS = Case.S, Expected.WrapT = Case.T;
    Expected.TopRowFirst = std::string(Case.Flipping).empty();
    for (const auto& Tri : Triangles) {
      TSourceTriangle T;
      T.Image = 0;
      for (int K = 0; K < 3; ++K) {
        T.P[K] = Corners[Tri[K]];
        T.N[K] = TPoint3D::Create(0, 0, -1);
        T.UV[K] = UVs[Tri[K]];
      }
      Expected.Triangles.push_back(T);
    }
    const TRayCast Cast = CastRays(Expected, FCamera->AngleOfView(), false);

    const std::string Folder = FDir.File(Case.Name);
    fs::create_directories(Folder);
    fs::copy_file(Image, Folder + "/cells.png", fs::copy_options::overwrite_existing);
    const std::string Kmd = Folder + "/square.kmd";
    {
      TModelDef Def;
      Def.Filename = Kmd;
      auto* Mesh = new TMeshDef(&Def);
      Mesh->Id = "Mesh0";
      Def.AddMesh(Mesh);
      std::vector<TVertexData> V(4);
      for (int I = 0; I < 4; ++I) {
        V[std::size_t(I)].Position = Corners[I];
        V[std::size_t(I)].Normal = TPoint3D::Create(0, 0, -1);
        V[std::size_t(I)].TexCoords.push_back(UVs[I]);
      }
      const std::vector<std::uint32_t> Idx = {0, 1, 2, 0, 2, 3};
      Mesh->AddVertices(V, 0, 4);
      Mesh->AddIndices(std::span<const std::uint32_t>(Idx), 0, int(Idx.size()), 0);
      auto* Mat = new TMaterialDef(&Def, "Material0");
      Testing::AddFileTexture(Def, *Mat, "cells.png",
                              {{"WrapS", Case.WrapS}, {"WrapT", Case.WrapT}, {"Flipping", Case.Flipping}});
      NeutralMaterials(Def, 1, false);
      auto* Ref = new TMaterialRefDef();
      Ref->Id = Mat->Id;
      Ref->Reference = Mat;
      Mesh->SetMaterial(Ref);
      TVexarisKMDExporter::SaveModelDefToFile(&Def, Kmd, TVexarisKMDFormat::JSONFormat, {});
    }
    TVexarisModel* File = FromFile(Kmd);
    ASSERT_NE(File->ModelDef(), nullptr);
    EXPECT_TRUE(Agrees(Cast, Expected, std::string(Case.Name) + "-file"));
    delete File;
    TVexarisModel* Packaged = FromPackage(Kmd);
    ASSERT_NE(Packaged, nullptr);
    EXPECT_TRUE(Agrees(Cast, Expected, std::string(Case.Name) + "-package"));
    delete Packaged;
  }
}

}  // namespace
}  // namespace Vexaris
