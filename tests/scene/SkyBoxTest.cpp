// The sky box: its parameters and their JSON form, its faces, its block layout as the GL lays it
// out, and the blank, cube-map and procedural skies drawn through a headless viewport, checked
// against golden pictures and against what each direction must show.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include <EGL/egl.h>

#include "gl/GLTestSupport.h"
#include "rtl/Streams.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.SkyBox.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Filter.h"
#include "ui/FormStreaming.h"
#include "ui/Forms.h"

namespace Vexaris {
namespace {

namespace fs = std::filesystem;

// Drives a sky box from its parameters to its pixels. Values enter through JSON, streams, form
// text or setters, are clamped, and end in one shader record whose layout is checked against the
// block the GL compiles. The picture tests then put a sky in a viewport, paint a headless form and
// read its bitmap, either pixel by pixel or against stored pictures. The fixture owns the
// application, form and camera, and a sky takes part in drawing only after SetParent. This helper
// hands the parsed object over to the caller.
std::unique_ptr<TJSONObject> ParseObject(const std::string& AText) {
  auto V = TJSONValue::ParseJSONValue(AText, true);
  auto* O = dynamic_cast<TJSONObject*>(V.get());
  EXPECT_NE(O, nullptr);
  V.release();
  return std::unique_ptr<TJSONObject>(O);
}

// Ownership runs from the application to the form and from the form to the skies, viewport and
// camera, so tests create controls with new and never delete them.
class SkyBoxTest : public VexarisTest::GLTest {
protected:
  void SetUp() override {
    GLTest::SetUp();
    FApp = std::make_unique<TApplication>();
    FApp->SetHeadless(true);
    FForm = new TForm(FApp.get());
  }
  // The application goes first, because it takes the form and its controls with it, and they may
  // still hold GL objects that need the context the base class tears down.
  void TearDown() override {
    FApp.reset();
    GLTest::TearDown();
  }
  TVexarisSkyBox* NewSky() { return new TVexarisSkyBox(FForm); }

  // A viewport of AW x AH with a camera at the origin turned by ARotation (degrees about X, Y).
  TVexarisViewport* MakeScene(int AW, int AH) {
    FForm->SetClientSize(AW, AH);
    auto* V = new TVexarisViewport(FForm);
    V->SetUseFixedFrameRate(false);
    V->SetSize(AW, AH);
    FCamera = new TCamera(FForm);
    FCamera->SetParent(V);
    V->SetCamera(FCamera);
    // The viewport can look through its own design camera. It is switched off so that the picture
    // follows FCamera, which the tests move and turn.
    V->SetUsingDesignCamera(false);
    return V;
  }
  // Returns the form's own bitmap, not a copy, so pixels have to be read before the next call
  // paints over them.
  const TBitmap& Paint() {
    FForm->PaintForm();
    return FForm->Bitmap();
  }
  // Joins the bytes, stored as blue, green, red, alpha, into 0xAARRGGBB: FF 99 33 FF in memory
  // gives 0xFF3399FF. Rows are found through BytesPerLine because a row may be padded.
  static std::uint32_t Pixel(const TBitmap& B, int AX, int AY) {
    const std::uint8_t* P = B.Bits() + std::size_t(AY) * B.BytesPerLine() + std::size_t(AX) * 4;
    return std::uint32_t(P[3]) << 24 | std::uint32_t(P[2]) << 16 | std::uint32_t(P[1]) << 8 | P[0];
  }
  // A plain mean of red, green and blue from 0 to 255, without the usual luma weights. That is
  // enough for comparing two pictures of one scene. The bitmap must not be empty, as the sum is
  // divided by its pixel count.
  static double MeanLuma(const TBitmap& B) {
    double S = 0;
    for (int Y = 0; Y < B.Height(); ++Y)
      for (int X = 0; X < B.Width(); ++X) {
        const std::uint32_t C = Pixel(B, X, Y);
        S += ((C >> 16) & 0xFF) + ((C >> 8) & 0xFF) + (C & 0xFF);
      }
    return S / (3.0 * B.Width() * B.Height());
  }

  std::unique_ptr<TApplication> FApp;
  TForm* FForm = nullptr;
  TCamera* FCamera = nullptr;
};

// ---- parameters and JSON ----------------------------------------------------------------------

TEST_F(SkyBoxTest, NewSkyBoxAndItsJSONDefaults) {
  TVexarisSkyBox* Sky = NewSky();
  EXPECT_EQ(Sky->Mode(), TVexarisSkyBoxMode::ProceduralSkyBox);
  EXPECT_TRUE(Sky->SkyMaterial()->StarsEnabled());
  EXPECT_TRUE(Sky->SkyMaterial()->CloudsEnabled());
  EXPECT_TRUE(Sky->SkyMaterial()->AllowFog());
  EXPECT_EQ(Sky->Width(), 500);
  EXPECT_EQ(Sky->Height(), 500);
  EXPECT_EQ(Sky->Depth(), 500);
  // The cube is mirrored in Y. The cube-map test below has to take look directions into this
  // mirrored space before it can name a face.
  EXPECT_EQ(Sky->Scale().Point().Y, -1);
  EXPECT_FALSE(Sky->HitTest());
  EXPECT_FALSE(Sky->FrustumCullingCheck());

  const std::string Text = Sky->ToJSON()->ToJSON();
  auto O = ParseObject(Text);
  ASSERT_EQ(O->Count(), 34u);
  const char* Keys[] = {"Diffuse", "Emissive", "CrescentMoon", "MoonSurface", "CrescentOfs", "DepolarizationFactor",
                        "Luminance", "MieCoefficient", "MieDirectionalG", "MieV", "MieZenithLength",
                        "MieKCoefficient", "Primaries", "NumMolecules", "Rayleigh", "RayleighZenithLength",
                        "RefractiveIndex", "SunAngularDiameterDegrees", "SunIntensityFactor",
                        "SunIntensityFalloffSteepness", "TonemapWeighting", "Turbidity", "Inclination", "Azimuth",
                        "StarDensity", "StarProbe", "StarSize", "StarSpark", "StarBrightness", "StarColor",
                        "CloudColor", "CloudIterations", "CloudFrequency", "CloudAmplitude"};
  std::size_t Last = 0;
  for (const char* K : Keys) {
    // The quotes and the colon belong to the search, so that "Rayleigh" is not found inside
    // "RayleighZenithLength".
    const std::size_t At = Text.find(std::string("\"") + K + "\":");
    ASSERT_NE(At, std::string::npos) << K;
    // Each key must stand at or after the one before it, which checks the order of writing as well
    // as the presence.
    EXPECT_GE(At, Last) << K << " is out of order";
    Last = At;
  }
  // Single-precision values widened to double, written with the writer's 15 digits.
  EXPECT_EQ(O->Get<TJSONNumber>("SunAngularDiameterDegrees")->Value(), "0.100000001490116");
  // The text carries 15 digits of a widened float, so the value is narrowed again before
  // comparing. As doubles the two could differ in the last digits.
  EXPECT_EQ(float(O->Get<TJSONNumber>("NumMolecules")->AsDouble()), 2.542e25f);
  EXPECT_EQ(O->Get<TJSONNumber>("CloudIterations")->Value(), "4");
  EXPECT_EQ(O->Get<TJSONArray>("Primaries")->Count(), 3u);
  EXPECT_EQ(O->Get<TJSONArray>("CrescentOfs")->Count(), 2u);
}

// Each case holds a JSON text and a check that receives the resulting record and a record of
// defaults.
TEST_F(SkyBoxTest, FromJSONTakesNumbersOnlyAndKeepsEveryValueInRange) {
  TVexarisSkyBox* Sky = NewSky();
  struct {
    const char* Json;
    std::function<void(const TSkyBoxShaderData&, const TSkyBoxShaderData&)> Check;
  } const Cases[] = {
      {"{}", [](const auto& D, const auto& R) { EXPECT_EQ(std::memcmp(&D.Diffuse, &R.Diffuse, 224), 0); }},
      {R"({"Luminance": "2"})", [](const auto& D, const auto&) { EXPECT_FLOAT_EQ(D.Luminance, 1.1735f); }},
      {R"({"Primaries": [1e-7]})",
       [](const auto& D, const auto&) {
         // A short array sets only the components it has: X takes the given number, and Y and Z
         // fall back to their defaults.
         EXPECT_FLOAT_EQ(D.Primaries.X, 1e-7f);
         EXPECT_FLOAT_EQ(D.Primaries.Y, 5.5e-7f);
         EXPECT_FLOAT_EQ(D.Primaries.Z, 6.8e-7f);
       }},
      {R"({"CloudIterations": 99, "NumMolecules": 10, "Luminance": 1e300, "StarColor": [0.5, "x", 0.25, 1, 7]})",
       [](const auto& D, const auto&) {
         // Out-of-range numbers move to the nearest bound: 99 iterations become 16 and 10
         // molecules become 100000. In StarColor the text "x" is no number, so green keeps its
         // default 1, and the fifth element is ignored.
         EXPECT_EQ(D.CloudIterations, 16);
         EXPECT_FLOAT_EQ(D.NumMolecules, 100000);
         EXPECT_FLOAT_EQ(D.Luminance, 10) << "a number beyond single precision clamps like any other";
         EXPECT_FLOAT_EQ(D.StarColor.R, 0.5f);
         EXPECT_FLOAT_EQ(D.StarColor.G, 1);
         EXPECT_FLOAT_EQ(D.StarColor.B, 0.25f);
       }},
      // Beyond single precision: clamped to the range as -5 is, never the default.
      {R"({"Luminance": -1e300, "Turbidity": 1e39, "StarSize": 1.7e308, "Rayleigh": -3.5e38, "MieV": 1e-300,
          "MieKCoefficient": [1e300, -1e300, 5], "Primaries": [-1e39], "CloudIterations": 1e300})",
       [](const auto& D, const auto&) {
         // These numbers do not fit a float. Narrowing before clamping would make them infinite,
         // or zero for 1e-300, so the result must depend on the sign and the range alone.
         EXPECT_FLOAT_EQ(D.Luminance, 0);
         EXPECT_FLOAT_EQ(D.Turbidity, 100);
         EXPECT_FLOAT_EQ(D.StarSize, 1000);
         EXPECT_FLOAT_EQ(D.Rayleigh, 0);
         EXPECT_FLOAT_EQ(D.MieV, 0);
         EXPECT_FLOAT_EQ(D.MieKCoefficient.X, 1);
         EXPECT_FLOAT_EQ(D.MieKCoefficient.Y, 0);
         EXPECT_FLOAT_EQ(D.MieKCoefficient.Z, 1);
         EXPECT_FLOAT_EQ(D.Primaries.X, 1e-9f);
         EXPECT_EQ(D.CloudIterations, 16);
       }},
      {R"({"CloudIterations": -3, "MieKCoefficient": [2, -1], "Inclination": -4, "CrescentMoon": -0.5})",
       [](const auto& D, const auto&) {
         // Values below the range: -3 iterations become 0, and an inclination of -4 stops at -1,
         // because that range reaches below zero.
         EXPECT_EQ(D.CloudIterations, 0);
         EXPECT_FLOAT_EQ(D.MieKCoefficient.X, 1);
         EXPECT_FLOAT_EQ(D.MieKCoefficient.Y, 0);
         EXPECT_FLOAT_EQ(D.Inclination, -1);
         EXPECT_FLOAT_EQ(D.CrescentMoon, -0.5f) << "the sign picks the crescent side";
       }},
  };
  const TSkyBoxShaderData Defaults = TSkyBoxShaderData::Create(0);
  for (const auto& C : Cases) {
    // Gives every case a luminance that is not the default. A key that is missing or has the wrong
    // type must bring back 1.1735, so a load that merely kept old values would leave 5 and fail.
    Sky->SkyMaterial()->SetLuminance(5);
    Sky->FromJSON(ParseObject(C.Json).get());
    C.Check(Sky->GetConfiguration(), Defaults);
  }
  // SetConfiguration clamps too.
  TSkyBoxShaderData D = TSkyBoxShaderData::Create(0);
  D.CloudIterations = 1000;
  D.NumMolecules = 0;
  // NaN compares false with both bounds, so an ordinary clamp may let it through. It has to come
  // out as the usable value 4.75.
  D.Turbidity = std::nanf("");
  Sky->SetConfiguration(D);
  EXPECT_EQ(Sky->GetConfiguration().CloudIterations, 16);
  EXPECT_FLOAT_EQ(Sky->GetConfiguration().NumMolecules, 100000);
  EXPECT_FLOAT_EQ(Sky->GetConfiguration().Turbidity, 4.75f);
}

TEST_F(SkyBoxTest, PropertySettersClampAndCrescentKeepsTheMagnitude) {
  TVexarisSkyBoxMaterial* M = NewSky()->SkyMaterial();
  // This setter stops at 0 for negative input, unlike the JSON path, which keeps a negative value.
  // The sign is reached here only through SetCrescent.
  M->SetCrescentMoon(-0.5f);
  EXPECT_EQ(M->CrescentMoon(), 0);
  M->SetCrescent(false);
  EXPECT_EQ(M->CrescentMoon(), 0);
  M->SetCrescentMoon(0.5f);
  // Clearing the flag turns 0.5 into -0.5: the sign holds the flag and the magnitude stays. With a
  // magnitude of 0, as above, there is nothing to flip.
  M->SetCrescent(false);
  EXPECT_FLOAT_EQ(M->CrescentMoon(), -0.5f);
  EXPECT_FALSE(M->Crescent());
  M->SetNumMolecules(10);
  EXPECT_EQ(M->NumMolecules(), 100000);
  M->SetCloudIterations(20);
  EXPECT_EQ(M->CloudIterations(), 16);
  TVector3D K = M->MieKCoefficient();
  // The fourth component is clamped as well, though the JSON cases above give at most three.
  K.W = 2;
  M->SetMieKCoefficient(K);
  EXPECT_EQ(M->MieKCoefficient().W, 1);
  // Two sky boxes own programs of their own.
  TVexarisSkyBoxMaterial* Other = NewSky()->SkyMaterial();
  // The names must differ, so that one sky's program is not taken for the other's. Searching
  // backwards from position 0 in the next check is a test for the prefix.
  EXPECT_NE(M->Shader(0)->Name(), Other->Shader(0)->Name());
  EXPECT_EQ(M->Shader(0)->Name().rfind("SkyBox-", 0), 0u);
  EXPECT_EQ(M->Shader(3)->Name().substr(M->Shader(3)->Name().size() - 4), ".fps");
}

// Sets values away from those of a new sky, writes the component as form text and builds a second
// one from it. A property missing from the text would come back with its initial value and fail.
TEST_F(SkyBoxTest, PublishedParametersRoundTripThroughFormText) {
  TComponent Owner(nullptr);
  auto* Sky = new TVexarisSkyBox(&Owner);
  Sky->SetName("Sky");
  Sky->SetMode(TVexarisSkyBoxMode::Blank);
  Sky->SetAllowFog(false);
  Sky->SetStarsEnabled(false);
  Sky->SetDiffuse(0xFF336699);
  Sky->SetMieKCoefficientW(2);  // one component written, all four clamped
  Sky->SetPrimariesB(3e-7f);
  Sky->SetCrescentOfsY(0.25f);
  Sky->SetCloudIterations(99);
  EXPECT_EQ(Sky->MieKCoefficientW(), 1);
  EXPECT_EQ(Sky->CloudIterations(), 16);
  const std::string Text = WriteComponentText(Sky);
  SCOPED_TRACE(Text);
  // Created without an owner, so the unique_ptr has to free it.
  std::unique_ptr<TComponent> Back(CreateComponentFromText(Text, nullptr));
  auto* B = dynamic_cast<TVexarisSkyBox*>(Back.get());
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(B->Mode(), TVexarisSkyBoxMode::Blank);
  EXPECT_FALSE(B->AllowFog());
  EXPECT_FALSE(B->StarsEnabled());
  EXPECT_EQ(B->Diffuse(), 0xFF336699u);
  EXPECT_FLOAT_EQ(B->PrimariesB(), 3e-7f);
  EXPECT_FLOAT_EQ(B->CrescentOfsY(), 0.25f);
  EXPECT_EQ(B->CloudIterations(), 16);
  EXPECT_EQ(B->Width(), 500);
}

TEST_F(SkyBoxTest, StreamsReadOnlyTheRemainingBytesAndRefuseWhatIsNoObject) {
  TVexarisSkyBox* Sky = NewSky();
  Sky->SkyMaterial()->SetTurbidity(12.5f);
  Sky->SkyMaterial()->SetCloudIterations(7);
  TMemoryStream S;
  // Four foreign bytes stand before the object. Loading must start at the stream's current
  // position, which is set to 4 below, and not at the beginning.
  S.WriteBuffer("JUNK", 4);
  Sky->SaveToStream(S);
  TVexarisSkyBox* Copy = NewSky();
  S.SetPosition(4);
  Copy->LoadFromStream(S);
  EXPECT_FLOAT_EQ(Copy->GetConfiguration().Turbidity, 12.5f);
  EXPECT_EQ(Copy->GetConfiguration().CloudIterations, 7);

  // The first text already holds a complete Turbidity of 3 but lacks the closing brace. Keeping
  // 12.5 shows that nothing is applied until the whole object has been parsed.
  for (const char* Bad : {"{\"Turbidity\": 3", "[1, 2]", "", "nonsense"}) {
    TMemoryStream B;
    B.WriteBuffer(Bad, std::int64_t(std::strlen(Bad)));
    B.SetPosition(0);
    EXPECT_THROW(Copy->LoadFromStream(B), ESkyBoxConfiguration) << Bad;
    EXPECT_FLOAT_EQ(Copy->GetConfiguration().Turbidity, 12.5f) << Bad;
  }

  // A UTF-8 byte-order mark before the text is skipped.
  TMemoryStream Marked;
  Marked.WriteBuffer("\xEF\xBB\xBF", 3);
  Sky->SaveToStream(Marked);
  Marked.SetPosition(0);
  TVexarisSkyBox* FromMarked = NewSky();
  FromMarked->LoadFromStream(Marked);
  EXPECT_FLOAT_EQ(FromMarked->GetConfiguration().Turbidity, 12.5f);

  const fs::path File = fs::temp_directory_path() / "vexaris_sky_test.json";
  Sky->SaveToFile(File.string());
  TVexarisSkyBox* FromFile = NewSky();
  FromFile->LoadFromFile(File.string());
  const TSkyBoxShaderData Loaded = FromFile->GetConfiguration(), Saved = Sky->GetConfiguration();
  // Compares the raw bytes of the record, 224 from Diffuse on, so a file must restore the
  // parameters bit for bit and not just nearly.
  EXPECT_EQ(std::memcmp(&Loaded.Diffuse, &Saved.Diffuse, 224), 0);
  fs::remove(File);
}

// A sky reads exactly its own object: two skies saved one after the other read back one after the
// other, and the bytes after a sky (braces in its strings and blanks included) stay for the next reader.
TEST_F(SkyBoxTest, LoadFromStreamReadsItsObjectAndLeavesThePositionAfterIt) {
  TVexarisSkyBox* First = NewSky();
  First->SkyMaterial()->SetTurbidity(12.5f);
  TVexarisSkyBox* Second = NewSky();
  Second->SkyMaterial()->SetTurbidity(33);
  Second->SkyMaterial()->SetCloudIterations(9);
  TMemoryStream S;
  First->SaveToStream(S);
  Second->SaveToStream(S);
  // Begins with a blank and hides an escaped quote and a closing brace inside a string. A reader
  // that only counts braces would stop too early, in the middle of Note.
  const std::string Tail = R"( {"Turbidity": 7, "Note": "a \"}\" brace"} TRAILER)";
  S.WriteBuffer(Tail.data(), std::int64_t(Tail.size()));
  // Taken before two more bytes are written, so End marks the end of the trailer and not the end
  // of the stream.
  const std::int64_t End = S.Size();
  S.WriteBuffer("\x00\x01", 2);
  S.SetPosition(0);

  TVexarisSkyBox* A = NewSky();
  TVexarisSkyBox* B = NewSky();
  TVexarisSkyBox* C = NewSky();
  A->LoadFromStream(S);
  B->LoadFromStream(S);
  C->LoadFromStream(S);
  EXPECT_FLOAT_EQ(A->GetConfiguration().Turbidity, 12.5f);
  EXPECT_EQ(A->GetConfiguration().CloudIterations, 4);
  EXPECT_FLOAT_EQ(B->GetConfiguration().Turbidity, 33);
  EXPECT_EQ(B->GetConfiguration().CloudIterations, 9);
  EXPECT_FLOAT_EQ(C->GetConfiguration().Turbidity, 7);
  // " TRAILER" with its blank is 8 bytes long, so the position after the third object is End - 8.
  EXPECT_EQ(S.Position(), End - 8) << "just after the third object's closing brace";
  char Rest[8];
  S.ReadBuffer(Rest, 8);
  EXPECT_EQ(std::string(Rest, 8), " TRAILER");
  // What follows is no object: refused, and the stream stays where it was.
  EXPECT_THROW(C->LoadFromStream(S), ESkyBoxConfiguration);
  // Reading the trailer moved the position to End. The two bytes after it are refused, and the
  // failed load has to put the position back.
  EXPECT_EQ(S.Position(), End);
}

TEST_F(SkyBoxTest, FacesMustBeSquarePowersOfTwoOfOneSizeAndAMismatchIsRetried) {
  TVexarisSkyBox* Sky = NewSky();
  // 300 is no power of two, and 8 x 4 is not square. Big and Small are each valid alone and clash
  // only when used together in one cube map.
  TBitmap Odd(300, 300), Wide(8, 4), Big(4, 4), Small(2, 2);
  for (TBitmap* B : {&Odd, &Wide}) {
    try {
      Sky->SetTexture(TVexarisCubeMapFace::PositiveY, B);
      FAIL() << B->Width();
    } catch (const Exception& E) {
      EXPECT_STREQ(E.what(),
                   "Invalid skybox texture size! Skybox texture needs to be even and dimension must be a power of 2 (2^x).");
    }
    EXPECT_TRUE(Sky->Textures(TVexarisCubeMapFace::PositiveY)->IsEmpty());
  }
  // Face 3 is NegativeY, the one replaced further down. SetTexture accepts the small bitmap, since
  // sizes are compared across faces only when the cube map is built.
  for (int F = 0; F < 6; ++F) Sky->SetTexture(static_cast<TVexarisCubeMapFace>(F), F == 3 ? &Small : &Big);
  auto* V = MakeScene(16, 16);
  Sky->SetParent(V);
  Sky->SetMode(TVexarisSkyBoxMode::CubeMapSkyBox);
  EXPECT_TRUE(Sky->CubeMapPending());
  // Whether the error leaves PaintForm does not matter here. What counts is that the update is
  // still pending afterwards.
  try {
    FForm->PaintForm();
  } catch (const Exception&) {
  }
  EXPECT_TRUE(Sky->CubeMapPending()) << "a failed update is tried again";
  // With six equal faces the next paint can build the cube map, which clears the pending flag.
  Sky->SetTexture(TVexarisCubeMapFace::NegativeY, &Big);
  Paint();
  EXPECT_FALSE(Sky->CubeMapPending());
  EXPECT_NE(Sky->SkyMaterial()->CubeMap(), nullptr);
}

TEST_F(SkyBoxTest, DimensionErrorNamesTheFirstSizeAndTheOddFace) {
  // Makes the protected update callable, so the error reaches the test directly and not by way of
  // a paint.
  struct TProbe : TVexarisSkyBox {
    using TVexarisSkyBox::TVexarisSkyBox;
    void Update() { UpdateCubeMap(); }
  };
  auto* Sky = new TProbe(FForm);
  TBitmap Big(8, 8), Small(4, 4);
  // Only face 4 differs. The message gives the size of the first face, 8, and then the odd one, 4.
  for (int F = 0; F < 6; ++F) Sky->SetTexture(static_cast<TVexarisCubeMapFace>(F), F == 4 ? &Small : &Big);
  try {
    Sky->Update();
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "All cubemap textures must have equal dimensions! (width 8 <> 4 or height 8 <> 4)");
  }
}

// The block's offsets as the GL lays out std140 are the record's offsets.
TEST_F(SkyBoxTest, RecordLayoutMatchesTheBlockTheGLCompiles) {
  TVexarisSkyBoxMaterial* M = NewSky()->SkyMaterial();
  // Asked of the driver directly: the framework never queries block offsets.
  const auto GetUniformIndices =
      reinterpret_cast<PFNGLGETUNIFORMINDICESPROC>(eglGetProcAddress("glGetUniformIndices"));
  const auto GetActiveUniformsiv =
      reinterpret_cast<PFNGLGETACTIVEUNIFORMSIVPROC>(eglGetProcAddress("glGetActiveUniformsiv"));
  ASSERT_TRUE(GetUniformIndices && GetActiveUniformsiv);
  auto Compile = [](GLenum AKind, const std::string& AText) {
    const GLuint S = gl.glCreateShader(AKind);
    const char* P = AText.c_str();
    gl.glShaderSource(S, 1, &P, nullptr);
    gl.glCompileShader(S);
    GLint Ok = 0;
    gl.glGetShaderiv(S, GL_COMPILE_STATUS, &Ok);
    EXPECT_EQ(Ok, GL_TRUE);
    return S;
  };
  const GLuint Prog = gl.glCreateProgram();
  // Compiles the material's own shader texts, entries 2 and 3, so the offsets come from the very
  // block that is drawn with and not from a copy in the test.
  const GLuint VS = Compile(GL_VERTEX_SHADER, M->Shader(2)->Sources()[0].CodeText());
  const GLuint FS = Compile(GL_FRAGMENT_SHADER, M->Shader(3)->Sources()[0].CodeText());
  gl.glAttachShader(Prog, VS);
  gl.glAttachShader(Prog, FS);
  gl.glLinkProgram(Prog);
  GLint Linked = 0;
  gl.glGetProgramiv(Prog, GL_LINK_STATUS, &Linked);
  ASSERT_EQ(Linked, GL_TRUE);
  // These members stand at places where std140 padding could shift the record, such as after a
  // scalar or before a vector. When a member is added to the record, the shader block has to
  // change with it.
  const std::pair<const char*, std::size_t> Members[] = {
      {"_ModelMatrix", offsetof(TSkyBoxShaderData, ModelMatrix)},
      {"_TimeInfo", offsetof(TSkyBoxShaderData, TimeInfo)},
      {"_Resolution", offsetof(TSkyBoxShaderData, Resolution)},
      {"_CrescentOfs", offsetof(TSkyBoxShaderData, CrescentOfs)},
      {"_MieZenithLength", offsetof(TSkyBoxShaderData, MieZenithLength)},
      {"_MieKCoefficient", offsetof(TSkyBoxShaderData, MieKCoefficient)},
      {"_Primaries", offsetof(TSkyBoxShaderData, Primaries)},
      {"_NumMolecules", offsetof(TSkyBoxShaderData, NumMolecules)},
      {"_StarBrightness", offsetof(TSkyBoxShaderData, StarBrightness)},
      {"_StarColor", offsetof(TSkyBoxShaderData, StarColor)},
      {"_CloudIterations", offsetof(TSkyBoxShaderData, CloudIterations)},
      {"_FogMode", offsetof(TSkyBoxShaderData, FogMode)},
      {"_FogEnd", offsetof(TSkyBoxShaderData, FogEnd)},
      {"_FogColor", offsetof(TSkyBoxShaderData, FogColor)},
      {"_Settings", offsetof(TSkyBoxShaderData, Settings)},
  };
  for (const auto& [Name, Offset] : Members) {
    GLuint Index = GL_INVALID_INDEX;
    GetUniformIndices(Prog, 1, &Name, &Index);
    if (Index == GL_INVALID_INDEX) continue;  // optimised away in this program
    // Starts at -1, which is no valid offset, so a query that writes nothing cannot pass by
    // chance.
    GLint At = -1;
    GetActiveUniformsiv(Prog, 1, &Index, GL_UNIFORM_OFFSET, &At);
    EXPECT_EQ(At, GLint(Offset)) << Name;
  }
  const GLuint Block = gl.glGetUniformBlockIndex(Prog, "SkyBoxShaderData");
  GLint Size = 0;
  gl.glGetActiveUniformBlockiv(Prog, Block, GL_UNIFORM_BLOCK_DATA_SIZE, &Size);
  // Equal sizes let the record be uploaded as one piece, and they also catch a member missing at
  // the end, which the offsets alone would not show.
  EXPECT_EQ(Size, GLint(sizeof(TSkyBoxShaderData)));
  gl.glDeleteProgram(Prog);
  gl.glDeleteShader(VS);
  gl.glDeleteShader(FS);
}

// ---- pictures ---------------------------------------------------------------------------------

fs::path Golden(const std::string& AName) { return fs::path(VEXARIS_TEST_DATA) / "scene" / (AName + ".png"); }

// Compares a picture with its stored PNG. With VEXARIS_UPDATE_GOLDEN set, the picture is saved
// first and then read back, so such a run renews the reference and proves nothing about the
// drawing.
void ExpectGolden(const TBitmap& AImage, const std::string& AName) {
  if (std::getenv("VEXARIS_UPDATE_GOLDEN")) {
    fs::create_directories(Golden(AName).parent_path());
    AImage.SaveToFile(Golden(AName).string());
  }
  TBitmap Expected;
  Expected.LoadFromFile(Golden(AName).string());
  // Sizes are fatal, because the loops below index both bitmaps by the size of AImage. The ASSERT
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(Expected.Width(), AImage.Width());
  ASSERT_EQ(Expected.Height(), AImage.Height());
  int Max = 0;
  double Sum = 0;
  for (int Y = 0; Y < AImage.Height(); ++Y)
    for (int X = 0; X < AImage.Width(); ++X) {
      const std::uint8_t* A = AImage.Bits() + std::size_t(Y) * AImage.BytesPerLine() + std::size_t(X) * 4;
      const std::uint8_t* B = Expected.Bits() + std::size_t(Y) * Expected.BytesPerLine() + std::size_t(X) * 4;
      for (int C = 0; C < 3; ++C) {
        const int D = std::abs(int(A[C]) - int(B[C]));
        Max = std::max(Max, D);
        Sum += D;
      }
    }
  // Two limits work together: one channel may be off by 8, but the mean only by 0.5. In a 48 x 32
  // picture with 4608 channel values the differences may add up to 2304, so small rounding passes
  // and a broad shift does not.
  EXPECT_LE(Max, 8) << AName;
  EXPECT_LE(Sum / (3.0 * AImage.Width() * AImage.Height()), 0.5) << AName;
}

TEST_F(SkyBoxTest, BlankSkyIsItsDiffuseColourBehindTheSceneAndFirstInTheList) {
  auto* V = MakeScene(48, 32);
  auto* Cube = new TVexarisCube(FForm);
  Cube->SetParent(V);
  Cube->Position().SetZ(5);
  TVexarisSkyBox* Sky = NewSky();
  Sky->SetParent(V);
  // Procedural first, then blank: the new program pair gets the block again.
  Paint();
  Sky->SetMode(TVexarisSkyBoxMode::Blank);
  Sky->SkyMaterial()->SetDiffuse(TAlphaColorF::Create(0.2f, 0.6f, 1.0f, 1));
  const TBitmap& B = Paint();
  ASSERT_FALSE(V->RenderingList().empty());
  // The sky was parented after the cube and still has to come first in the list, as it is the
  // background for everything else.
  EXPECT_EQ(V->RenderingList().front(), Sky);
  const std::uint32_t Corner = Pixel(B, 1, 1);
  // The diffuse colour times 255 gives 0.2 -> 51, 0.6 -> 153 and 1.0 -> 255. The 3 levels of slack
  // allow for rounding.
  EXPECT_NEAR(int((Corner >> 16) & 0xFF), 51, 3);
  EXPECT_NEAR(int((Corner >> 8) & 0xFF), 153, 3);
  EXPECT_NEAR(int(Corner & 0xFF), 255, 3);
  EXPECT_NE(Pixel(B, 24, 16), Corner) << "the cube is drawn over the sky";
  ExpectGolden(B, "sky_blank");
  // The filter manager's context follows the renderer's composite size.
  EXPECT_EQ(TFilterManager::FilterContext().Width(), V->CurrentRenderer()->CompositeTexture()->Width());
  EXPECT_EQ(TFilterManager::FilterContext().ContextCount(), 0);
}

// The sky lies behind everything within the far plane, not at its cube's 250 units: a cube
// from 300 to 500 units away (or 600 to 1000) shows in front of it, as the same cube does at 5 units.
TEST_F(SkyBoxTest, SkyIsBehindEveryObjectWithinTheFarPlane) {
  auto* V = MakeScene(48, 32);
  ASSERT_EQ(V->FarPlane(), 10000);
  auto* Cube = new TVexarisCube(FForm);
  Cube->SetParent(V);
  TVexarisSkyBox* Sky = NewSky();
  Sky->SetParent(V);
  Sky->SetMode(TVexarisSkyBoxMode::Blank);
  Sky->SkyMaterial()->SetDiffuse(TAlphaColorF::Create(0.2f, 0.6f, 1.0f, 1));
  struct {
    // Size is half the distance in each place (2.5/5, 200/400, 800 with 400), so the cube covers
    // the same part of the picture each time and its centre must have the same colour.
    float Z, Size;
  } const Places[] = {{5, 2.5f}, {400, 200}, {800, 400}};
  std::vector<std::uint32_t> Centres;
  for (const auto& P : Places) {
    Cube->Position().SetZ(P.Z);
    Cube->SetWidth(P.Size);
    Cube->SetHeight(P.Size);
    Cube->SetDepth(P.Size);
    const TBitmap& B = Paint();
    SCOPED_TRACE(P.Z);
    const std::uint32_t Corner = Pixel(B, 1, 1), Centre = Pixel(B, 24, 16);
    EXPECT_NEAR(int((Corner >> 8) & 0xFF), 153, 3) << "the sky around the cube";
    EXPECT_NE(Centre, Corner) << "the cube in front of the sky";
    Centres.push_back(Centre);
  }
  EXPECT_EQ(Centres[1], Centres[0]);
  EXPECT_EQ(Centres[2], Centres[0]);
}

// A camera straight above or below its target looks along its up vector: the view stays defined
// and shows the cube it looks at in front of the sky, as it does a little off the vertical.
TEST_F(SkyBoxTest, ACameraStraightAboveOrBelowItsTargetShowsTheCubeAndTheSky) {
  auto* V = MakeScene(48, 32);
  auto* Cube = new TVexarisCube(FForm);
  Cube->SetParent(V);
  auto* Target = new TDummy(FForm);
  Target->SetParent(V);
  // With a target the camera turns itself towards it, so moving the position is enough to choose
  // the view below.
  FCamera->SetTarget(Target);
  TVexarisSkyBox* Sky = NewSky();
  Sky->SetParent(V);
  Sky->SetMode(TVexarisSkyBoxMode::Blank);
  Sky->SkyMaterial()->SetDiffuse(TAlphaColorF::Create(0.2f, 0.6f, 1.0f, 1));
  struct {
    const char* Name;
    TPoint3D Eye;
  } const Cases[] = {{"straight above (-y is up)", TPoint3D::Create(0, -5, 0)},
                     {"straight below", TPoint3D::Create(0, 5, 0)},
                     {"a little off the vertical", TPoint3D::Create(0.02f, -5, 0)}};
  // The last case lies 0.02 off the vertical, where the up vector is no longer parallel to the
  // view. It shows what the two exact cases have to match.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    FCamera->Position().SetPoint(C.Eye);
    const TBitmap& B = Paint();
    // Two opposite corners must both show sky, so a view that is shifted or filled by the cube
    // fails as well.
    for (const auto& [X, Y] : {std::pair{1, 1}, std::pair{46, 30}}) {
      const std::uint32_t Corner = Pixel(B, X, Y);
      EXPECT_NEAR(int((Corner >> 16) & 0xFF), 51, 3) << "the sky at " << X << ", " << Y;
      EXPECT_NEAR(int((Corner >> 8) & 0xFF), 153, 3) << "the sky at " << X << ", " << Y;
    }
    const std::uint32_t Centre = Pixel(B, 24, 16);
    // The sky's green is 153. A centre more than 20 levels away from it must come from the cube,
    // while an undefined view would leave plain sky or nothing there.
    EXPECT_GT(std::abs(int((Centre >> 8) & 0xFF) - 153), 20) << "the cube in the middle, " << std::hex << Centre;
  }
}

// Each look direction shows the face the cube map names for it: the face of the direction's
// largest component, taken in the sky's own space (its cube is mirrored in Y). Each face is one
// colour, darker towards each of its four corners by a different amount, so the picture of the
// corner where three faces meet shows a face put in the wrong place or turned.
TEST_F(SkyBoxTest, CubeMapShowsTheFaceOfEachDirection) {
  auto* V = MakeScene(32, 32);
  TVexarisSkyBox* Sky = NewSky();
  Sky->SetParent(V);
  Sky->SetMode(TVexarisSkyBoxMode::CubeMapSkyBox);
  // Red, cyan, green, magenta, blue and yellow: each face uses a different set of channels, so the
  // set alone names the face, whatever its brightness.
  const TAlphaColor Colours[6] = {0xFFFF0000, 0xFF00FFFF, 0xFF00FF00, 0xFFFF00FF, 0xFF0000FF, 0xFFFFFF00};
  for (int F = 0; F < 6; ++F) {
    TBitmap Face(8, 8);
    TBitmapData Data;
    ASSERT_TRUE(Face.Map(TMapAccess::Write, Data));
    for (int Y = 0; Y < 8; ++Y)
      for (int X = 0; X < 8; ++X) {
        const bool Middle = X >= 2 && X < 6 && Y >= 2 && Y < 6;
        // The middle is 255. Outside it the quarters get 51, 102, 153 and 204: the right half adds
        // one step and the lower half two, so no turn or flip of a face looks like the original.
        const std::uint32_t Level = Middle ? 255 : std::uint32_t(51 * (1 + (X >= 4) + 2 * (Y >= 4)));
        std::uint32_t C = 0xFF000000;
        for (int Shift : {0, 8, 16})
          if ((Colours[F] >> Shift) & 0xFF) C |= Level << Shift;
        Data.SetPixel(X, Y, C);
      }
    // The written pixels belong to the bitmap only after Unmap, so this has to come before the
    // face is handed over.
    Face.Unmap(Data);
    Sky->SetTexture(static_cast<TVexarisCubeMapFace>(F), &Face);
  }
  // Which of red, green and blue a colour holds: each face's set is its own.
  const auto Channels = [](std::uint32_t C) {
    // Builds a bit mask with blue in bit 0, green in bit 1 and red in bit 2. The limit of 24 lies
    // well below the darkest level used, 51, so shaded corners count too.
    int Set = 0;
    for (int I = 0; I < 3; ++I)
      if (((C >> (8 * I)) & 0xFF) > 24) Set |= 1 << I;
    return Set;
  };
  struct {
    // The first six looks run along the axes and must show six different faces. The last two lie
    // between axes, where the largest component decides.
    float RX, RY;
  } const Looks[] = {{0, 0}, {0, 180}, {0, 90}, {0, -90}, {90, 0}, {-90, 0}, {20, 30}, {-35, 120}};
  std::vector<std::uint32_t> Seen;
  for (const auto& L : Looks) {
    SCOPED_TRACE(testing::Message() << L.RX << ", " << L.RY);
    FCamera->RotationAngle().SetX(L.RX);
    FCamera->RotationAngle().SetY(L.RY);
    const TBitmap& B = Paint();
    // The camera looks along its own +Z; in the sky's space that direction picks the face.
    const TPoint3D Eye = TPoint3D::Zero() * FCamera->AbsoluteMatrix();
    // Transforming two points and subtracting them leaves a pure direction. A single transformed
    // point would still carry the camera's translation.
    const TPoint3D Ahead = TPoint3D::Create(0, 0, 1) * FCamera->AbsoluteMatrix() - Eye;
    const TPoint3D D = (Eye + Ahead) * Sky->InvAbsoluteMatrix() - Eye * Sky->InvAbsoluteMatrix();
    const float A[3] = {std::fabs(D.X), std::fabs(D.Y), std::fabs(D.Z)};
    // Picks the axis with the largest component. On a tie X wins over Y, and Y over Z.
    const int Axis = A[0] >= A[1] && A[0] >= A[2] ? 0 : (A[1] >= A[2] ? 1 : 2);
    const float Sign = Axis == 0 ? D.X : (Axis == 1 ? D.Y : D.Z);
    // Faces are numbered in pairs, positive before negative. Looking along +Z gives axis 2 and
    // face 4, blue. Looking along the world's -Y gives +Y in the mirrored sky and so face 2,
    // green.
    const int Face = 2 * Axis + (Sign < 0 ? 1 : 0);
    const std::uint32_t C = Pixel(B, 16, 16) | 0xFF000000;
    EXPECT_EQ(Channels(C), Channels(Colours[Face])) << std::hex << C << " for face " << std::dec << Face;
    Seen.push_back(C);
  }
  // Sorts only the six axis looks, since unique drops just neighbouring duplicates. Fewer than six
  // left would mean that two directions showed the same face.
  std::sort(Seen.begin(), Seen.begin() + 6);
  EXPECT_EQ(std::unique(Seen.begin(), Seen.begin() + 6) - Seen.begin(), 6) << "six directions, six faces";
  FCamera->RotationAngle().SetX(-35);
  FCamera->RotationAngle().SetY(45);
  ExpectGolden(Paint(), "sky_cubemap");
}

TEST_F(SkyBoxTest, ProceduralSkyIsBrighterTowardsTheSun) {
  auto* V = MakeScene(48, 32);
  TVexarisSkyBox* Sky = NewSky();
  Sky->SetParent(V);
  // Stars and clouds add brightness of their own, so they are off while the two directions are
  // compared.
  Sky->SkyMaterial()->SetStarsEnabled(false);
  Sky->SkyMaterial()->SetCloudsEnabled(false);
  // Inclination 0.4 and azimuth 0.22 put the sun at about (-0.19, -0.30, 0.93): ahead (+Z) and
  // above (-Y is up).
  const double Towards = MeanLuma(Paint());
  // Half a turn about Y looks along -Z, away from the sun. The mean must drop by more than 10 of
  // 255 levels, so mere rounding noise cannot pass.
  FCamera->RotationAngle().SetY(180);
  const double Away = MeanLuma(Paint());
  EXPECT_GT(Towards, Away + 10);
  // Turns back towards the sun, since the stored picture was taken from the starting view with
  // stars and clouds on.
  FCamera->RotationAngle().SetY(0);
  Sky->SkyMaterial()->SetStarsEnabled(true);
  Sky->SkyMaterial()->SetCloudsEnabled(true);
  // Twinkling follows the clock; without it the stars stand still for the picture.
  Sky->SkyMaterial()->SetStarSpark(0);
  ExpectGolden(Paint(), "sky_procedural");
}

}  // namespace
}  // namespace Vexaris
