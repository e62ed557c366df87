/*
 * Pins the byte layout of the two uniform block records at compile time, fills light, blend and
 * material records with starting values, and turns errors into logged and raised text. The Create
 * functions return complete values and keep no state of their own. The error helpers share one
 * path: format the resource string, log the result, then throw. The shader variant first merges
 * the compiler's log with the source lines it names. Platform objects go through a deleter that
 * runs their release hook ahead of the destructor.
 */
#include "context/Vexaris.Context.Types.h"

#include <cmath>
#include <cstddef>
#include <numbers>

#include "rtl/Log.h"

namespace Vexaris {

// std140 aligns a vec4 to 16 bytes, so the 4-byte LightType needs 12 reserved bytes before
// Position can start at 16. Eight 4-byte scalars begin at 112, which ends the record at 112 + 32 =
// 144. A member added or moved without matching these offsets stops the build.
static_assert(sizeof(TVexarisShaderLight) == 144);
static_assert(offsetof(TVexarisShaderLight, Position) == 16);
static_assert(offsetof(TVexarisShaderLight, Direction) == 32);
static_assert(offsetof(TVexarisShaderLight, Ambient) == 48);
static_assert(offsetof(TVexarisShaderLight, Diffuse) == 64);
static_assert(offsetof(TVexarisShaderLight, Specular) == 80);
static_assert(offsetof(TVexarisShaderLight, Scattering) == 96);
static_assert(offsetof(TVexarisShaderLight, SpotCutoff) == 112);
static_assert(offsetof(TVexarisShaderLight, Intensity) == 136);
static_assert(offsetof(TVexarisShaderLight, Enabled) == 140);
// The part before the textures takes 144 bytes and the 16 entries take 32 each: 144 + 16 * 32 =
// 656. _Pad0 fills bytes 92 to 95 so that _Displacement starts at 96.
static_assert(sizeof(TVexarisShaderMaterial) == 656);
static_assert(offsetof(TVexarisShaderMaterial, _AlphaCutoff) == 80);
static_assert(offsetof(TVexarisShaderMaterial, _ToneMapExp) == 88);
static_assert(offsetof(TVexarisShaderMaterial, _Displacement) == 96);
static_assert(offsetof(TVexarisShaderMaterial, _Shininess) == 128);
static_assert(offsetof(TVexarisShaderMaterial, _PoolTextures) == 140);
static_assert(offsetof(TVexarisShaderMaterial, _Texture) == 144);

TVexarisShaderLight TVexarisShaderLight::Create(const TLightDescription& ALight) {
  TVexarisShaderLight L;
  L.LightType = static_cast<std::int32_t>(ALight.LightType);
  L.Position = TVector3D::Create(ALight.Position, 1.0f);
  L.Direction = TVector3D::Create(ALight.Direction, 1.0f);
  L.Diffuse = TAlphaColorF::Create(ALight.Color);
  L.Ambient = TAlphaColorF::Create(0, 0, 0, 1);
  L.Specular = TAlphaColorF::Create(1, 1, 1, 1);
  L.Scattering = TVector3D::Create(0.1f, 0.0034f, 1.0f, 0.84f);
  L.SpotCutoff = ALight.SpotCutOff;
  // The cutoff is in degrees while std::cos takes radians: 60 gives 0.5. Both forms are stored, so
  // code that changes SpotCutoff later must update this field too.
  L.SpotCosCutoff = float(std::cos(double(ALight.SpotCutOff) * std::numbers::pi / 180.0));
  L.SpotExponent = ALight.SpotExponent;
  L.ConstantAttenuation = 1.0f;
  L.LinearAttenuation = 0.0f;
  L.QuadraticAttenuation = 0.0f;
  L.Intensity = 1.0f;
  L.Enabled = ALight.Enabled ? 1 : 0;
  return L;
}

TLightDescription TVexarisShaderLight::ToLightDescription() const {
  // Ambient, specular, scattering, attenuation and intensity have no place in the description, so
  // they are lost on a round trip and Create sets its constants again.
  return TLightDescription::Create(IsEnabled(), Diffuse.ToAlphaColor(), static_cast<TLightType>(LightType), SpotCutoff,
                                   SpotExponent, TPoint3D::Create(Position.X, Position.Y, Position.Z),
                                   TPoint3D::Create(Direction.X, Direction.Y, Direction.Z));
}

TBlendSetting TBlendSetting::Create() { return Create(true); }

// Differs from the default setting only in the colour destination factor. An opaque black source
// covers the target here (1 - alpha = 0), while the default weighs the target by 1 - colour = 1
// and leaves its colour alone.
TBlendSetting TBlendSetting::CreateForFMX() {
  return Create(true, befAdd, bfOne, bfOneMinusSrcAlpha, bfOne, bfOneMinusSrcAlpha);
}

TBlendSetting TBlendSetting::Create(bool AEnabled) {
  return Create(AEnabled, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha);
}

TBlendSetting TBlendSetting::Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                                    TBlendFactor AColorDest, TBlendFactor AAlphaSource, TBlendFactor AAlphaDest) {
  TBlendSetting S;
  S.Enabled = AEnabled;
  S.Func = AFunc;
  S.AlphaFunc = AFunc;
  S.ColorSource = AColorSource;
  S.ColorDest = AColorDest;
  S.AlphaSource = AAlphaSource;
  S.AlphaDest = AAlphaDest;
  return S;
}

// The colour factors serve for the alpha channel as well.
TBlendSetting TBlendSetting::Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                                    TBlendFactor AColorDest) {
  return Create(AEnabled, AFunc, AColorSource, AColorDest, AColorSource, AColorDest);
}

TVexarisShaderMaterial TVexarisShaderMaterial::Create() {
  TVexarisShaderMaterial M;
  M._Emissive = TVector3D::Create(0, 0, 0, 1);
  M._Ambient = TVector3D::Create(0.5f, 0.5f, 0.5f, 1);
  M._Diffuse = TVector3D::Create(1, 1, 1, 1);
  M._Specular = TVector3D::Create(0.75f, 0.75f, 0.75f, 1);
  M._Clipping = TVector3D::Create(0, 0, 0, 0);
  M._Features = TVector3D::Create(1, 0, 0, 0);
  M._Shininess = 32.0f;
  M._ToneMapExp = 1.0f;
  M._Displacement = TVector3D::Create(0.1f, 0.1f, 0.1f, 1.0f);
  M._Textures = 1;
  // Every entry gets a tiling of 1, not just the one counted in _Textures, because the member
  // default is 0.
  for (auto& T : M._Texture) {
    T._Tiling[0] = 1.0f;
    T._Tiling[1] = 1.0f;
  }
  return M;
}

void TPlatformObject::BeforeDestruction() {
  if (FReleased) return;
  // Set before the hook runs, so a hook that throws or calls back in here is not run a second
  // time.
  FReleased = true;
  DoBeforeDestruction();
}

// The hook's std::exception is logged and goes no further, since a unique_ptr runs this deleter
// inside a noexcept destructor.
void TPlatformDeleter::operator()(TPlatformObject* AObject) const {
  if (!AObject) return;
  try {
    AObject->BeforeDestruction();
  } catch (const std::exception& E) {
    // Releasing must not stop the object from going away.
    Log::d(AObject->ClassName() + ": " + E.what());
  }
  delete AObject;
}

namespace {
std::string FormatRes(const std::string& AResString, const TFormatArgs& AArgs) {
  return Format(AResString, std::span<const TFormatArg>(AArgs.data(), AArgs.size()));
}

// Always returns at least one entry: an empty text gives one empty line, and "a\nb\n" gives "a",
// "b" and "".
std::vector<std::string> SplitLines(const std::string& AText) {
  std::vector<std::string> Lines;
  std::string::size_type Start = 0;
  while (true) {
    const auto Pos = AText.find('\n', Start);
    if (Pos == std::string::npos) {
      Lines.push_back(AText.substr(Start));
      break;
    }
    Lines.push_back(AText.substr(Start, Pos - Start));
    Start = Pos + 1;
  }
  return Lines;
}

std::vector<std::string> SplitColons(const std::string& AText) {
  std::vector<std::string> Parts;
  std::string::size_type Start = 0;
  while (true) {
    const auto Pos = AText.find(':', Start);
    if (Pos == std::string::npos) {
      Parts.push_back(AText.substr(Start));
      break;
    }
    Parts.push_back(AText.substr(Start, Pos - Start));
    Start = Pos + 1;
  }
  return Parts;
}

// A missing argument reads as empty text, so a short argument list still produces a report.
std::string ArgText(const TFormatArgs& AArgs, std::size_t AIndex) {
  return AIndex < AArgs.size() ? AArgs[AIndex].ToString() : std::string();
}
}  // namespace

void RaiseInitializationException(const TObject*, const std::string& AResString, const TFormatArgs& AArgs) {
  const std::string Text = FormatRes(AResString, AArgs);
  Log::d("[Initialization Exception]: " + Text);
  throw Exception(Text);
}

void RaiseContextException(const TObject*, const std::string& AResString, const TFormatArgs& AArgs) {
  const std::string Text = FormatRes(AResString, AArgs);
  Log::d("[Context Exception]: " + Text);
  throw EContext3DException(Text);
}

std::string BuildShaderCompileListing(const std::string& ALog, const std::string& ASource) {
  // The source splits at line ends of any kind; the log strictly at line feeds.
  std::vector<std::string> Source = SplitLines(ASource);
  for (auto& L : Source)
    if (!L.empty() && L.back() == '\r') L.pop_back();
  // The split leaves an empty entry after a final line feed, and one entry for an empty source.
  // Neither is a source line, so both are removed before the size is used as a bound.
  if (!ASource.empty() && ASource.back() == '\n') Source.pop_back();
  if (ASource.empty()) Source.clear();
  std::string Listing;
  for (const std::string& Line : SplitLines(ALog)) {
    if (Line.empty()) continue;
    Listing += "\r\n" + Line + "\r\n";
    // The line number is expected in the third colon-separated field: "ERROR: 0:12: text" splits
    // into "ERROR", " 0", "12" and " text". Numbers in the log count from 1, so 12 picks
    // Source[11], and 0 picks the first line as well. A field that is not a number adds no source
    // line.
    const auto Parts = SplitColons(Line);
    if (Parts.size() > 2 && !Parts[2].empty()) {
      std::int32_t N = 0;
      if (TryStrToInt(Parts[2], N) && N < std::int32_t(Source.size())) {
        const std::size_t Index = std::size_t(N - 1 > 0 ? N - 1 : 0);
        Listing += "\t" + Source[Index] + "\r\n";
      }
    }
  }
  return Listing;
}

// The resource string receives two arguments, the failed item and the finished listing; the raw
// log and source reach the text only through that listing. Callers must be ready for a normal
// return.
void RaiseShaderCompileException(const TObject*, bool ARaise, const std::string& AResString, const TFormatArgs& AArgs) {
  const std::string Listing = BuildShaderCompileListing(ArgText(AArgs, 1), ArgText(AArgs, 2));
  const std::string Text = FormatRes(AResString, TFormatArgs{TFormatArg(ArgText(AArgs, 0)), TFormatArg(Listing)});
  Log::d("[Shader Compile Exception]: " + Text);
  if (ARaise && RaiseShaderCompileErrors) throw EContext3DException(Text);
}

}  // namespace Vexaris
