/*
 * Checks how samplers, textures and shaders are written to JSON and read back, how a texture flips
 * or copies its asset's bitmap, and which asset it ends up with after reading an asset object.
 * Documents go through FromJSON, which gets new assets from the factory that the fixture installs,
 * so fakes stand in for real textures and record what was asked of them. Flip tests track one red
 * pixel on a blue image. Asset tests add a model, a material and a temporary folder, because names
 * in a document are resolved against the model's folder. Model and package must be torn down in
 * order, and the count of live fakes has to be back at zero after the test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TextureAssetFakes.h"
#include "context/opengl/Vexaris.Context.Texturing.OpenGL.h"
#include "definitions/Vexaris.DefTypes.h"
#include "support/TestSupport.h"

namespace Vexaris {
namespace {

using Fakes::ParseJSONObject;
using Fakes::TFakePackage;
using Fakes::TFakeTexture;

// Alpha is the top byte, so both colours are opaque and differ in the red and blue bytes.
constexpr TAlphaColor Red = 0xFFFF0000;
constexpr TAlphaColor Blue = 0xFF0000FF;

// A bitmap that cannot be mapped yields 0, which equals neither Red nor Blue, so a failed read
// shows up as a failed comparison.
TAlphaColor PixelAt(TBitmap& ABitmap, int AX, int AY) {
  TBitmapData data;
  if (!ABitmap.Map(TMapAccess::Read, data)) return 0;
  const TAlphaColor color = data.GetPixel(AX, AY);
  ABitmap.Unmap(data);
  return color;
}

// A bitmap AWidth x AHeight whose first pixel is red and all others blue.
std::unique_ptr<TBitmap> MarkedBitmap(int AWidth, int AHeight) {
  // The single odd pixel makes a flip visible along a side longer than one pixel. In a 1 x 2 image
  // a vertical flip moves red from (0, 0) to (0, 1), while a horizontal flip changes nothing.
  auto bitmap = std::make_unique<TBitmap>(AWidth, AHeight);
  bitmap->Clear(Blue);
  TBitmapData data;
  bitmap->Map(TMapAccess::Write, data);
  data.SetPixel(0, 0, Red);
  bitmap->Unmap(data);
  return bitmap;
}

// Installs the fake factory around a test and checks afterwards that no fake was leaked.
class TextureDefTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetTextureAssetFactory([] { return std::make_unique<TFakeTexture>(); });
  }
  void TearDown() override {
    SetTextureAssetFactory(nullptr);
    // Locals of the test body are already destroyed here, so a count above zero means an asset
    // that its owner did not free.
    EXPECT_EQ(TFakeTexture::Alive, 0);
  }
};

// ---- Samplers -----------------------------------------------------------------------------------

TEST_F(TextureDefTest, SamplerRoundTripsEverySetting) {
  // MagFilter is not set, so the expected text shows its default, Linear, between the values that
  // were changed.
  TSamplerDef sampler;
  sampler.Id = "S";
  sampler.TextureKind = TVexarisTextureKind::ImageTexture3D;
  sampler.InternalFormat = TPixelFormatEx::RGBA16F;
  sampler.Format = TPixelFormatEx::RGBA;
  sampler.DataType = dtHalfFloat;
  sampler.BorderColor = TAlphaColorF::Create(0.25f, 0.5f, 0.75f, 1);
  sampler.MinFilter = TTextureFilter::Nearest;
  sampler.WrapS = TVexarisTextureWrap::Repeated;
  sampler.WrapT = TVexarisTextureWrap::MirroredRepeat;
  sampler.WrapR = TVexarisTextureWrap::ClampToBorder;
  const auto json = sampler.ToJSON();
  // The exact text pins the stored form: kind, filters and wraps are names, while the formats and
  // the data type are ordinals (RGBA16F is 20). Reordering those enums would change the meaning of
  // stored documents.
  EXPECT_EQ(json->ToJSON(),
            "{\"Type\":\"Vexaris.DefTypes.TSamplerDef\",\"Id\":\"S\",\"Kind\":\"ImageTexture3D\",\"InternalFormat\":20,"
            "\"Format\":2,\"DataType\":7,\"BorderColor\":\"0.2500 0.5000 0.7500 1.0000\",\"MinFilter\":\"Nearest\","
            "\"MagFilter\":\"Linear\",\"WrapS\":\"Repeated\",\"WrapT\":\"MirroredRepeat\",\"WrapR\":\"ClampToBorder\"}");
  TSamplerDef copy;
  copy.FromJSON(nullptr, json.get());
  // Comparing the second text with the first covers the written fields at once. A field that
  // ToJSON leaves out would not be noticed here.
  EXPECT_EQ(copy.ToJSON()->ToJSON(), json->ToJSON());
}

// Names match without regard to case. An unknown name, or a value of the wrong type, resets the
// field to its default instead of keeping what it held: "Sphere" and 7 both turn Texture3D into
// Texture2D.
TEST_F(TextureDefTest, SamplerReadsNamesLeniently) {
  struct Case {
    const char* Json;
    TVexarisTextureKind Kind;
    TVexarisTextureWrap WrapS;
    TTextureFilter MinFilter;
  };
  // "repeat" is not a name the sampler knows, so it reads as ClampToEdge, while "REPEATED" is
  // accepted.
  const Case cases[] = {
      {R"({"Kind":"cubemap"})", TVexarisTextureKind::CubeMap, TVexarisTextureWrap::ClampToEdge, TTextureFilter::Linear},
      {R"({"Kind":"CUBEMAP","WrapS":"REPEATED"})", TVexarisTextureKind::CubeMap, TVexarisTextureWrap::Repeated,
       TTextureFilter::Linear},
      {R"({"Kind":"Array2D","WrapS":"repeat"})", TVexarisTextureKind::Array2D, TVexarisTextureWrap::ClampToEdge,
       TTextureFilter::Linear},
      {R"({"Kind":"Texture3D","MinFilter":"NEAREST"})", TVexarisTextureKind::Texture3D,
       TVexarisTextureWrap::ClampToEdge, TTextureFilter::Nearest},
      {R"({"Kind":"Sphere","MinFilter":"Bilinear"})", TVexarisTextureKind::Texture2D,
       TVexarisTextureWrap::ClampToEdge, TTextureFilter::Linear},
      {R"({"Kind":7})", TVexarisTextureKind::Texture2D, TVexarisTextureWrap::ClampToEdge, TTextureFilter::Linear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Json);
    TSamplerDef sampler;
    sampler.TextureKind = TVexarisTextureKind::Texture3D;
    // Starts from the opposite of the expected filter, so a read that leaves the field alone
    // cannot pass. For "Bilinear" the field begins as Nearest and must become Linear.
    sampler.MinFilter = c.MinFilter == TTextureFilter::Linear ? TTextureFilter::Nearest : TTextureFilter::Linear;
    sampler.FromJSON(nullptr, ParseJSONObject(c.Json).get());
    EXPECT_EQ(sampler.TextureKind, c.Kind);
    EXPECT_EQ(sampler.WrapS, c.WrapS);
    // The filter is checked just for rows that mention one; in the others the expected value in
    // the table has no effect.
    if (std::string(c.Json).find("Filter") != std::string::npos) {
      EXPECT_EQ(sampler.MinFilter, c.MinFilter);
    }
  }
}

// Ordinals behave differently from names: one out of range leaves the field as it is. The first
// read is just past the limits (80, -1, 12) and keeps the defaults, the second sits on them (79,
// 0, 11) and is taken.
TEST_F(TextureDefTest, SamplerOrdinalsOutsideTheirRangeKeepTheField) {
  TSamplerDef sampler;
  sampler.FromJSON(nullptr, ParseJSONObject(R"({"InternalFormat":80,"Format":-1,"DataType":12})").get());
  EXPECT_EQ(sampler.InternalFormat, TPixelFormatEx::RGBA8);
  EXPECT_EQ(sampler.Format, TPixelFormatEx::BGRA);
  EXPECT_EQ(sampler.DataType, dtUnsignedByte);
  sampler.FromJSON(nullptr, ParseJSONObject(R"({"InternalFormat":79,"Format":0,"DataType":11})").get());
  EXPECT_EQ(sampler.InternalFormat, TPixelFormatEx::DepthStencil);
  EXPECT_EQ(sampler.Format, TPixelFormatEx::None);
  EXPECT_EQ(sampler.DataType, dtDouble);
}

// ---- Textures -----------------------------------------------------------------------------------

TEST_F(TextureDefTest, DefaultTextureWritesAndReadsBackItsDefaults) {
  // The expected text spells out Channel 4 for Normal and nests the text of a default sampler, so
  // a changed sampler default does not break this test.
  TTextureDef texture(nullptr, TColorChannelDef::Normal, nullptr, false);
  texture.Id = "T";
  const auto json = texture.ToJSON();
  EXPECT_EQ(json->ToJSON(),
            "{\"Type\":\"Vexaris.DefTypes.TTextureDef\",\"Id\":\"T\",\"Channel\":4,\"Flipping\":\"Vertical\","
            "\"Tiling\":\"1.0000000 1.0000000\",\"IsDynamic\":false,\"IgnoreInArray\":false,"
            "\"Destination\":\"PixelShader\",\"Sampler\":" +
                TSamplerDef().ToJSON()->ToJSON() + ",\"Asset\":null}");
  // The fields set here differ from the defaults, so the checks below pass only if reading
  // overwrites them with the values in the document.
  TTextureDef copy(nullptr, TColorChannelDef::Diffuse, nullptr, false);
  copy.Flipping = TTextureFlippings{TTextureFlipping::Horizontal};
  copy.Tiling = TPointF(3, 4);
  copy.Destination = TContextShaderKind::VertexShader;
  copy.IsDynamic = true;
  copy.FromJSON(nullptr, json.get());
  EXPECT_EQ(copy.Channel, TColorChannelDef::Normal);
  EXPECT_EQ(copy.Flipping, TTextureFlippings{TTextureFlipping::Vertical});
  EXPECT_EQ(copy.Tiling.X, 1);
  EXPECT_EQ(copy.Tiling.Y, 1);
  EXPECT_EQ(copy.Destination, TContextShaderKind::PixelShader);
  EXPECT_FALSE(copy.IsDynamic);
  EXPECT_EQ(copy.WrapS(), TVexarisTextureWrap::ClampToEdge);
  // The document holds a null asset, and the copy had none to begin with.
  EXPECT_EQ(copy.AssetRef(), nullptr);
}

// Each row is read into a fresh texture. Missing or unknown values fall back to a default, except
// the channel, which then stays what the constructor was given.
TEST_F(TextureDefTest, TextureReadEdgeCases) {
  struct Case {
    const char* Json;
    TTextureFlippings Flipping;
    TVexarisTextureWrap WrapS;
    TVexarisTextureWrap WrapT;
    TContextShaderKind Destination;
    // Of a texture made for the normal map.
    TColorChannelDef Channel = TColorChannelDef::Normal;
  };
  const TTextureFlippings none;
  const TTextureFlippings both{TTextureFlipping::Vertical, TTextureFlipping::Horizontal};
  // The texture level's wraps are applied first and the sampler object second: with "repeat"
  // outside and "MirroredRepeat" inside, the result is MirroredRepeat. Names at the texture level
  // are also trimmed, as " Repeat " shows, and a sampler that is an array instead of an object is
  // ignored.
  const Case cases[] = {
      // No "Flipping" reads as no flip although a new texture flips vertically.
      {"{}", none, TVexarisTextureWrap::ClampToEdge, TVexarisTextureWrap::ClampToEdge, TContextShaderKind::PixelShader},
      {R"({"Flipping":"horizontal,VERTICAL","Destination":"VERTEXSHADER"})", both, TVexarisTextureWrap::ClampToEdge,
       TVexarisTextureWrap::ClampToEdge, TContextShaderKind::VertexShader},
      // The texture level knows the GL names, the sampler only its own.
      {R"({"WrapS":" Repeat ","WrapT":"mirrored_repeat"})", none, TVexarisTextureWrap::Repeated,
       TVexarisTextureWrap::MirroredRepeat, TContextShaderKind::PixelShader},
      {R"({"Sampler":{"WrapS":"repeat"}})", none, TVexarisTextureWrap::ClampToEdge, TVexarisTextureWrap::ClampToEdge,
       TContextShaderKind::PixelShader},
      {R"({"WrapS":"repeat","Sampler":{"WrapS":"MirroredRepeat"}})", none, TVexarisTextureWrap::MirroredRepeat,
       TVexarisTextureWrap::ClampToEdge, TContextShaderKind::PixelShader},
      {R"({"Destination":"GeometryShader","Sampler":[1]})", none, TVexarisTextureWrap::ClampToEdge,
       TVexarisTextureWrap::ClampToEdge, TContextShaderKind::PixelShader},
      // A channel is taken when the document states one; without one (or with a text or an
      // ordinal out of range) the texture keeps the channel it was made for.
      {R"({"Channel":5})", none, TVexarisTextureWrap::ClampToEdge, TVexarisTextureWrap::ClampToEdge,
       TContextShaderKind::PixelShader, TColorChannelDef::Opacity},
      {R"({"Channel":0})", none, TVexarisTextureWrap::ClampToEdge, TVexarisTextureWrap::ClampToEdge,
       TContextShaderKind::PixelShader, TColorChannelDef::Diffuse},
      {R"({"Channel":"0"})", none, TVexarisTextureWrap::ClampToEdge, TVexarisTextureWrap::ClampToEdge,
       TContextShaderKind::PixelShader},
      {R"({"Channel":18})", none, TVexarisTextureWrap::ClampToEdge, TVexarisTextureWrap::ClampToEdge,
       TContextShaderKind::PixelShader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Json);
    TTextureDef texture(nullptr, TColorChannelDef::Normal, nullptr, false);
    // Set to the value that is not the default, so rows with no destination or with
    // "GeometryShader" prove that the field is reset to PixelShader.
    texture.Destination = TContextShaderKind::VertexShader;
    texture.FromJSON(nullptr, ParseJSONObject(c.Json).get());
    EXPECT_EQ(texture.Flipping, c.Flipping);
    EXPECT_EQ(texture.WrapS(), c.WrapS);
    EXPECT_EQ(texture.WrapT(), c.WrapT);
    EXPECT_EQ(texture.Destination, c.Destination);
    EXPECT_EQ(texture.Channel, c.Channel);
  }
}

// Extensions form an ordered list in which an id may occur more than once. Lookup and removal act
// on the earliest match, and the order survives a round trip.
TEST_F(TextureDefTest, ExtensionsRoundTripAndTheFirstOfTwoIsFound) {
  TTextureDef texture(nullptr, TColorChannelDef::Diffuse, nullptr, false);
  // Measured before anything is added, so that the later check shows extensions counted in the
  // size.
  const std::int64_t bare = texture.GetSize();
  EXPECT_EQ(texture.GetExtension("X"), nullptr);
  TExtensionDef* first = texture.AddExtension("X");
  first->Properties().Add("N", TValue(1));
  // Adding the same id again appends a second entry rather than returning or replacing the first
  // one.
  texture.AddExtension("X")->Properties().Add("N", TValue(2));
  texture.AddExtension("Y");
  // The pointer from the first AddExtension is still the one found after two more additions.
  // Lookup is case sensitive, so "x" finds nothing.
  EXPECT_EQ(texture.GetExtension("X"), first);
  EXPECT_EQ(texture.GetExtension("x"), nullptr);
  EXPECT_GT(texture.GetSize(), bare);

  TTextureDef copy(nullptr, TColorChannelDef::Diffuse, nullptr, false);
  copy.FromJSON(nullptr, texture.ToJSON().get());
  ASSERT_NE(copy.Extensions(), nullptr);
  ASSERT_EQ(copy.Extensions()->size(), 3u);
  TValue value;
  ASSERT_TRUE(copy.GetExtension("X")->Properties().TryGetValue("N", value));
  EXPECT_EQ(value.AsInteger(), 1);
  // Removes only the first "X"; the next lookup then reaches the second one, whose N is 2.
  copy.RemoveExtension("X");
  ASSERT_TRUE(copy.GetExtension("X")->Properties().TryGetValue("N", value));
  EXPECT_EQ(value.AsInteger(), 2);
  copy.ClearExtensions();
  EXPECT_EQ(copy.GetExtension("Y"), nullptr);
}

// ---- Bitmaps and flips --------------------------------------------------------------------------

TEST_F(TextureDefTest, SharedBitmapIsFlippedOnceAndBack) {
  // Declared before the textures that point to it, so it is destroyed after them.
  TFakeTexture asset;
  asset.Bitmap = MarkedBitmap(1, 2);
  TTextureDef first(nullptr, TColorChannelDef::Diffuse, &asset, false);
  TTextureDef second(nullptr, TColorChannelDef::Normal, &asset, false);

  TTextureBitmapInstance instance = first.GetAssetBitmapInstance(false);
  EXPECT_EQ(instance.Bitmap, asset.Bitmap.get());
  EXPECT_EQ(instance.Copy, nullptr);
  // A new texture flips vertically, which brings red to (0, 1) in the shared image itself. The
  // repeated call must find nothing left to do, since flipping twice would put red back at (0, 0).
  EXPECT_EQ(PixelAt(*asset.Bitmap, 0, 1), Red);
  first.GetAssetBitmapInstance(false);
  // A second texture over the same asset sees the flip already made.
  second.GetAssetBitmapInstance(false);
  EXPECT_EQ(PixelAt(*asset.Bitmap, 0, 1), Red);
  EXPECT_EQ(second.FlipState(), TTextureFlippings{TTextureFlipping::Vertical});

  // Going from vertical to horizontal has to undo the first flip and make the second. In an image
  // one pixel wide the horizontal flip is invisible, so red is back at (0, 0).
  first.Flipping = TTextureFlippings{TTextureFlipping::Horizontal};
  first.GetAssetBitmapInstance(false);
  EXPECT_EQ(PixelAt(*asset.Bitmap, 0, 0), Red);
  EXPECT_EQ(first.FlipState(), TTextureFlippings{TTextureFlipping::Horizontal});

  // A new image starts unflipped.
  asset.Bitmap = MarkedBitmap(2, 1);
  // If the horizontal flip recorded for the old image were carried over, this call would do
  // nothing and red would stay at (0, 0) instead of moving to (1, 0).
  first.GetAssetBitmapInstance(false);
  EXPECT_EQ(PixelAt(*asset.Bitmap, 1, 0), Red);
  first.Flipping = TTextureFlippings();
  first.GetAssetBitmapInstance(false);
  EXPECT_EQ(PixelAt(*asset.Bitmap, 0, 0), Red);
}

// A copy shows what the texture asks for, as the shared image would: its flips (counted from the
// flips the shared image already carries) and its sampler's wraps; the shared image stays as it is.
TEST_F(TextureDefTest, CopiesCarryTheFlipsAndWrapsAndCachedStandaloneAssetsAlwaysCopy) {
  // Copies are made of the platform's texture bitmap class.
  struct TTexturing {
    // Held in a local object so that the finalizer also runs when an ASSERT leaves the test early.
    // Being declared first, it is destroyed after the asset and the textures.
    TTexturing() { InitializeContextTexturingOpenGL(); }
    ~TTexturing() { FinalizeContextTexturingOpenGL(); }
  } texturing;
  TFakeTexture asset;
  asset.Bitmap = MarkedBitmap(1, 2);
  TTextureDef texture(nullptr, TColorChannelDef::Diffuse, &asset, false);
  texture.SetWrapS(TVexarisTextureWrap::MirroredRepeat);
  texture.SetWrapT(TVexarisTextureWrap::Repeated);
  struct TCase {
    const char* Name;
    bool Cached;
    TTextureFlippings Flipping;
    int RedX, RedY;  // where the copy has the red pixel (the asset's has it at 0, 0)
  };
  const TTextureFlippings vertical{TTextureFlipping::Vertical};
  // Two rows ask for a copy through the argument, and two pass false and get one because of the
  // asset's flags.
  const TCase cases[] = {
      {"asked for, vertical", false, vertical, 0, 1},
      {"asked for, none", false, TTextureFlippings(), 0, 0},
      {"cached standalone, vertical", true, vertical, 0, 1},
      {"cached standalone, none", true, TTextureFlippings(), 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both flags are set together, since the copy without asking is expected of an asset that is
    // cached and standalone at once.
    asset.Cached = asset.Standalone = c.Cached;
    texture.Flipping = c.Flipping;
    // Cached standalone assets always give a copy.
    TTextureBitmapInstance copy = texture.GetAssetBitmapInstance(!c.Cached);
    ASSERT_NE(copy.Copy, nullptr);
    // Bitmap points into the copy that the instance owns, so it must not be used after the
    // instance is gone.
    EXPECT_EQ(copy.Bitmap, copy.Copy.get());
    auto* bitmap = dynamic_cast<TVexarisTextureBitmap*>(copy.Bitmap);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(PixelAt(*bitmap, c.RedX, c.RedY), Red);
    EXPECT_EQ(bitmap->WrapS(), TVexarisTextureWrap::MirroredRepeat);
    EXPECT_EQ(bitmap->WrapT(), TVexarisTextureWrap::Repeated);
    EXPECT_EQ(PixelAt(*asset.Bitmap, 0, 0), Red);
    // The flip was made in the copy, so the state recorded for the shared image stays empty.
    EXPECT_EQ(texture.FlipState(), TTextureFlippings());
  }
  // Of a shared image another texture has flipped, a copy that asks for no flip undoes it.
  asset.Cached = asset.Standalone = false;
  TTextureDef other(nullptr, TColorChannelDef::Normal, &asset, false);
  // Flips the shared image by the default vertical flip, so copies now start from red at (0, 1).
  other.GetAssetBitmapInstance(false);
  ASSERT_EQ(PixelAt(*asset.Bitmap, 0, 1), Red);
  texture.Flipping = TTextureFlippings();
  // The copy has to be flipped once to end with none. The temporary instance lives until the end
  // of the full expression, long enough for the pixel to be read.
  EXPECT_EQ(PixelAt(*texture.GetAssetBitmapInstance(true).Bitmap, 0, 0), Red);
  texture.Flipping = vertical;
  // The source already carries the vertical flip, so the copy needs none; flipping again would
  // show red at (0, 0).
  EXPECT_EQ(PixelAt(*texture.GetAssetBitmapInstance(true).Bitmap, 0, 1), Red);
  EXPECT_EQ(PixelAt(*asset.Bitmap, 0, 1), Red);
}

// A texture without an asset gives a null bitmap and does not throw. An asset that has no bitmap,
// or a default-constructed one, raises an exception.
TEST_F(TextureDefTest, BitmapInstanceFailures) {
  TTextureDef bare(nullptr, TColorChannelDef::Diffuse, nullptr, false);
  EXPECT_EQ(bare.GetAssetBitmapInstance(false).Bitmap, nullptr);
  for (bool empty : {false, true}) {
    TFakeTexture asset;
    if (empty) asset.Bitmap = std::make_unique<TBitmap>();
    TTextureDef texture(nullptr, TColorChannelDef::Diffuse, &asset, false);
    try {
      texture.GetAssetBitmapInstance(false);
      ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(),
                   "failed to request bitmap instance of texture asset - texture was not loaded physically yet");
    }
  }
}

// ---- Assets in documents ------------------------------------------------------------------------

class TextureAssetReadTest : public TextureDefTest {
protected:
  // The base comes first so that the fake factory is in place before a test reads an asset.
  void SetUp() override {
    TextureDefTest::SetUp();
    // A folder of its own: tests of other processes run beside this one.
    Temp = std::make_unique<Testing::TTempDir>();
    Folder = Temp->Path();
    std::filesystem::create_directories(Folder / "sub");
    // The one image that exists on disk. Its presence decides whether the package route imports a
    // file or merely records a name.
    std::ofstream(Folder / "wood.png") << "x";
    Model = std::make_unique<TModelDef>();
    // Only the folder part matters here; the model file itself is not created.
    Model->Filename = (Folder / "chair.kmd").string();
    Material = new TMaterialDef(Model.get(), "M");
  }
  void TearDown() override {
    // The model goes before the base class counts live fakes, because assets registered with it
    // are freed along with it.
    Model.reset();
    Temp.reset();
    TextureDefTest::TearDown();
  }
  // The name is pasted in without escaping, so a backslash has to be escaped for C++ and again for
  // JSON: "sub\\\\leaf.png" in a test is read from the document as sub\leaf.png.
  static std::string AssetJSON(const TGUID& AId, const std::string& AFilename) {
    return R"({"Asset":{"Type":"TVexarisTextureAsset","Id":")" + AId.ToString() + R"(","Filename":")" + AFilename +
           R"(","OriginalFilename":")" + AFilename + R"("}})";
  }

  std::unique_ptr<Testing::TTempDir> Temp;
  std::filesystem::path Folder;
  std::unique_ptr<TModelDef> Model;
  TMaterialDef* Material = nullptr;
};

// With a package, an asset is looked up by its id first. An unknown id adds a new asset to the
// package, whose file is sought beside the model.
TEST_F(TextureAssetReadTest, PackageAssetFoundOrAddedBesideTheModel) {
  TFakePackage package;
  Model->Package = &package;
  const TGUID known = TGUID::NewGuid();
  package.AddEmptyAsset(nullptr, 1, known);
  TTextureDef* found = Material->AddTexture(TColorChannelDef::Diffuse, nullptr, true);
  found->FromJSON(Model.get(), ParseJSONObject(AssetJSON(known, "ignored.png")).get());
  EXPECT_EQ(found->AssetRef(), package.Assets[0].get());
  EXPECT_EQ(package.LastGroup, 1);
  EXPECT_EQ(package.Assets[0]->Filename, "");  // a held asset does not read the object
  EXPECT_FALSE(package.Assets[0]->Standalone);
  // The package holds the asset, so the texture does not own it, even though it was added with
  // true as the last argument.
  EXPECT_FALSE(found->IsAssetOwner);

  struct Case {
    std::string Name;
    std::string Imported;  // the existing file imported, else the name recorded
    std::string Recorded;
  };
  const std::string folder = Folder.string();
  // Absolute and climbing paths are cut down to their last part and placed in the model's folder.
  // So "../../wood.png" finds the existing wood.png and imports it, while "../../../etc/passwd"
  // becomes passwd in that folder, which does not exist and is just recorded.
  const Case cases[] = {
      {"wood.png", folder + "/wood.png", ""},
      {"../../wood.png", folder + "/wood.png", ""},
      {"/etc/wood.png", folder + "/wood.png", ""},
      {"C:\\\\textures\\\\wood.png", folder + "/wood.png", ""},
      {"missing.png", "", folder + "/missing.png"},
      {"../../../etc/passwd", "", folder + "/passwd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTextureDef* texture = Material->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
    texture->FromJSON(Model.get(), ParseJSONObject(AssetJSON(TGUID::NewGuid(), c.Name)).get());
    auto* asset = dynamic_cast<TFakeTexture*>(texture->AssetRef());
    ASSERT_NE(asset, nullptr);
    // The fresh id matches nothing held, so the asset must be the one most recently appended to
    // the package.
    EXPECT_EQ(asset, package.Assets.back().get());
    EXPECT_EQ(asset->ImportedFile, c.Imported);
    EXPECT_EQ(asset->RecordedName, c.Recorded);
  }
  // A name with nothing usable left is refused by the asset.
  TTextureDef* refused = Material->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
  // The last part is "..", which names no file, so nothing remains to be placed in the folder.
  EXPECT_THROW(refused->FromJSON(Model.get(), ParseJSONObject(AssetJSON(TGUID::NewGuid(), "a/..")).get()),
               Exception);
  // Left to TearDown, the model would be destroyed after this local package.
  Model.reset();  // before the package that owns the assets it lists
}

// Without a package the asset belongs to the texture and is registered with the model. Subfolders
// are kept, backslashes become slashes and "." parts are dropped.
TEST_F(TextureAssetReadTest, StandaloneAssetsAreConfinedToTheModelFolder) {
  struct Case {
    std::string Name;
    std::string Recorded;
  };
  const std::string folder = Folder.string();
  // A name that is absolute or climbs above the folder keeps only its last part:
  // "sub/../../secret.png" ends as secret.png directly in the model's folder.
  const Case cases[] = {
      {"wood.png", folder + "/wood.png"},
      {"sub/bark.png", folder + "/sub/bark.png"},
      {"sub\\\\leaf.png", folder + "/sub/leaf.png"},
      {"./sub/./stone.png", folder + "/sub/stone.png"},
      {"/etc/passwd", folder + "/passwd"},
      {"sub/../../secret.png", folder + "/secret.png"},
      {"D:\\\\maps\\\\moss.png", folder + "/moss.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTextureDef* texture = Material->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
    texture->FromJSON(Model.get(), ParseJSONObject(AssetJSON(TGUID::NewGuid(), c.Name)).get());
    auto* asset = dynamic_cast<TFakeTexture*>(texture->AssetRef());
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->RecordedName, c.Recorded);
    EXPECT_TRUE(texture->IsAssetOwner);
    EXPECT_TRUE(asset->Standalone);
  }
  ASSERT_NE(Model->TextureAssets(), nullptr);
  // The names all differ, so no asset is shared and the model lists one for each row.
  EXPECT_EQ(Model->TextureAssets()->size(), std::size(cases));
}

TEST_F(TextureAssetReadTest, AnEquivalentAssetOfTheModelIsShared) {
  const std::string json = AssetJSON(TGUID::NewGuid(), "wood.png");
  TTextureDef* first = Material->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
  first->FromJSON(Model.get(), ParseJSONObject(json).get());
  auto* asset = dynamic_cast<TFakeTexture*>(first->AssetRef());
  ASSERT_NE(asset, nullptr);
  // The second texture names the asset by the name the first one recorded.
  TTextureDef* second = Material->AddTexture(TColorChannelDef::Normal, nullptr, true);
  // The id is new, so the match can rest only on the name.
  second->FromJSON(Model.get(), ParseJSONObject(AssetJSON(TGUID::NewGuid(), asset->Original)).get());
  EXPECT_EQ(second->AssetRef(), asset);
  EXPECT_FALSE(second->IsAssetOwner);
  // One live fake means that reading the second texture left no duplicate behind.
  EXPECT_EQ(TFakeTexture::Alive, 1);
  EXPECT_EQ(Model->TextureAssets()->size(), 1u);
}

TEST_F(TextureAssetReadTest, AssetObjectErrors) {
  struct Case {
    std::string Json;
    std::string Message;
  };
  // The type is checked before the id: the second object lacks an id as well, yet its type is what
  // gets reported.
  const Case cases[] = {
      {R"({"Asset":{"Id":"x"}})", "failed to load asset - type not set"},
      {R"({"Asset":{"Type":"Vexaris.AssetsManager.TVexarisModelAsset"}})",
       "TextureDef contains a not compatible asset: Vexaris.AssetsManager.TVexarisModelAsset"},
      {R"({"Asset":{"Type":"TVexarisTextureAsset","Filename":"a.png"}})", "failed to load asset - id not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Json);
    TTextureDef* texture = Material->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
    try {
      texture->FromJSON(Model.get(), ParseJSONObject(c.Json).get());
      ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
  // The package is reached through the material, so a texture without one cannot resolve an asset
  // object.
  TTextureDef orphan(nullptr, TColorChannelDef::Diffuse, nullptr, false);
  try {
    orphan.FromJSON(nullptr, ParseJSONObject(AssetJSON(TGUID::NewGuid(), "a.png")).get());
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "failed to get package - material of TTextureDef not assigned");
  }
  // null leaves the asset as it is.
  TFakeTexture kept;
  TTextureDef texture(nullptr, TColorChannelDef::Diffuse, &kept, false);
  texture.FromJSON(nullptr, ParseJSONObject(R"({"Asset":null})").get());
  EXPECT_EQ(texture.AssetRef(), &kept);
}

TEST_F(TextureAssetReadTest, MaterialWithoutModelKeepsTheAssetItReads) {
  // With no model there is no folder to place the file in, so just the bare last part of the name
  // is recorded.
  TMaterialDef material;
  TTextureDef* texture = material.AddTexture(TColorChannelDef::Diffuse, nullptr, false);
  texture->FromJSON(nullptr, ParseJSONObject(AssetJSON(TGUID::NewGuid(), "../wood.png")).get());
  auto* asset = dynamic_cast<TFakeTexture*>(texture->AssetRef());
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->RecordedName, "wood.png");
  EXPECT_TRUE(texture->IsAssetOwner);
  // Freed with the texture (checked by the live count in TearDown).
}

TEST_F(TextureAssetReadTest, AssetRefSetterRegistersWithTheModel) {
  // Allocated on the heap because the model frees it after the setter has registered it. The
  // shared fake below is a local and must not be freed that way.
  auto* owned = new TFakeTexture();
  TTextureDef* texture = Material->AddTexture(TColorChannelDef::Diffuse, nullptr, true);
  texture->SetAssetRef(owned);
  EXPECT_TRUE(owned->Standalone);
  ASSERT_NE(Model->TextureAssets(), nullptr);
  EXPECT_EQ(Model->TextureAssets()->front(), owned);  // and the model frees it
  // Construction never marks an asset standalone.
  TFakeTexture shared;
  Material->AddTexture(TColorChannelDef::Normal, &shared, true);
  EXPECT_FALSE(shared.Standalone);
  TObject notAnAsset;
  // The setter accepts a plain object and checks its class at run time.
  EXPECT_THROW(texture->SetAssetRef(&notAnAsset), EInvalidCast);
  Model.reset();  // while the shared asset it lists lives
}

// ---- Shaders ------------------------------------------------------------------------------------

TEST_F(TextureDefTest, ShaderKindsLanguagesAndSourceRoundTrip) {
  const TContextShaderKindEx kinds[] = {TContextShaderKindEx::VertexShader, TContextShaderKindEx::PixelShader,
                                        TContextShaderKindEx::GeometryShader, TContextShaderKindEx::TessEvalShader,
                                        TContextShaderKindEx::TessCtrlShader};
  for (TContextShaderKindEx kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    TShaderDef shader;
    shader.Kind = kind;
    shader.Language = TShaderLanguage::MSL;
    // Mixed line ends, an empty line and a last line without an end: the text splits into four
    // lines, the second of them empty.
    shader.SetSourceText("void main() {\r\n\n  gl_Position = vec4(0);\n}");
    ASSERT_EQ(shader.SourceCode().size(), 4u);
    TShaderDef copy;
    // The copy starts with another kind, so a kind that is not read cannot pass by chance.
    copy.Kind = kind == TContextShaderKindEx::VertexShader ? TContextShaderKindEx::PixelShader
                                                           : TContextShaderKindEx::VertexShader;
    copy.FromJSON(nullptr, shader.ToJSON().get());
    EXPECT_EQ(copy.Kind, kind);
    EXPECT_EQ(copy.Language, TShaderLanguage::MSL);
    EXPECT_EQ(copy.SourceCode(), shader.SourceCode());
  }
  TShaderDef shader;
  shader.Kind = TContextShaderKindEx::GeometryShader;
  shader.Language = TShaderLanguage::HLSL;
  // Unknown names for kind and language keep the current values. The final line end closes "b" and
  // does not add an empty third line.
  shader.FromJSON(nullptr, ParseJSONObject(R"({"Kind":"ComputeShader","Language":"wgsl","SourceCode":"a\nb\n"})").get());
  EXPECT_EQ(shader.Kind, TContextShaderKindEx::GeometryShader);
  EXPECT_EQ(shader.Language, TShaderLanguage::HLSL);
  EXPECT_EQ(shader.SourceCode(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(shader.ToJSON()->GetValue("SourceCode")->Value(), "a\nb\n");
  // A missing language is not treated like an unknown one: it resets HLSL to GLSL, and missing
  // source code empties the lines.
  shader.FromJSON(nullptr, ParseJSONObject(R"({"Kind":"pixelshader"})").get());
  EXPECT_EQ(shader.Kind, TContextShaderKindEx::PixelShader);
  EXPECT_EQ(shader.Language, TShaderLanguage::GLSL);
  EXPECT_TRUE(shader.SourceCode().empty());
}

}  // namespace
}  // namespace Vexaris
