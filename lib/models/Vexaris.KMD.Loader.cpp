// The KMD loader: header, body (inflated when zipped, JSON without its blanks), JSON or BSON into the
// model document.
#include "models/Vexaris.KMD.Loader.h"

#include <algorithm>
#include <cstring>

#include "assets/Vexaris.AssetsManager.h"
#include "models/Vexaris.BSON.Writer.h"
#include "models/Vexaris.KMD.Exporter.h"
#include "models/Vexaris.KMD.Types.h"
#include "rtl/Format.h"
#include "rtl/Json.h"
#include "rtl/Streams.h"

namespace Vexaris {
namespace {

std::atomic<std::int32_t> GModelCounter{0};

std::unique_ptr<TJSONObject> ReadDocument(TStream& AStream, const TVexarisKMDHeader& AHeader, std::int64_t Start,
                                          const std::vector<std::uint8_t>& Body, std::int64_t ALimit) {
  switch (AHeader.GetFormat()) {
    case TVexarisKMDFormat::JSONFormat: {
      std::unique_ptr<TJSONValue> V;
      try {
        V = TJSONValue::ParseJSONValue(std::string_view(reinterpret_cast<const char*>(Body.data()), Body.size()), true, ALimit);
      } catch (const EJSONParseException& E) {
        // The reader kept the text without its blanks: the byte is looked up in the body as stored.
        // A token cut short (a literal, a sign, a number without its digits) ends at the byte
        // after its last one, which blanks the reader dropped may have followed.
        std::int64_t At = -1;
        if (E.Offset() >= 0) {
          const auto IsWord = [](std::uint8_t C) { return !std::strchr(" \n\r\t\",:[]{}", C); };
          const bool Cut = (E.Reason() == "Invalid value." || E.Reason() == "Miss fraction part in number." ||
                            E.Reason() == "Miss exponent in number.") &&
                           E.Offset() > 0 && std::size_t(E.Offset()) <= Body.size() && IsWord(Body[std::size_t(E.Offset()) - 1]);
          AStream.SetPosition(Start);
          At = KMDStoredOffset(AStream, AHeader, E.Offset() - (Cut ? 1 : 0));
          if (Cut && At >= 0) ++At;
        }
        throw Exception("failed to read json data" + (At >= 0 ? " at byte " + std::to_string(At) : std::string()) +
                        ": " + E.Reason());
      }
      if (auto* O = dynamic_cast<TJSONObject*>(V.get())) {
        V.release();
        return std::unique_ptr<TJSONObject>(O);
      }
      throw Exception("failed to read json data: the document is no JSON object");
    }
    case TVexarisKMDFormat::BSONFormat: {
      if (Body.empty()) throw Exception("failed to read bson data");
      std::unique_ptr<TJSONObject> O = BSONToJSON(Body.data(), Body.size(), ALimit);
      if (!O) throw Exception("failed to read bson data");
      return O;
    }
  }
  throw Exception("invalid KMD format set");
}

// The body that follows the header in AStream, from its position on, as its document.
std::unique_ptr<TJSONObject> ReadBody(TStream& AStream, const TVexarisKMDHeader& AHeader, std::int64_t ALoadLimit) {
  const std::int64_t Start = AStream.Position();
  const TKMDLoadLimits Limits = KMDLoadLimits(AHeader.GetOptions().Contains(TVexarisKMDOption::Zipped),
                                              std::max<std::int64_t>(AStream.Size() - Start, 0), ALoadLimit);
  std::unique_ptr<TJSONObject> Root;
  {
    const std::vector<std::uint8_t> Body = KMDReadBody(AStream, AHeader, Limits.Kept);
    try {
      Root = ReadDocument(AStream, AHeader, Start, Body, Limits.Values);
    } catch (const EJSONLimitExceeded&) {
      throw Exception("KMD body: its values exceed the limit");
    }
  }
  // The mesh buffers the document declares count before any is made.
  if (KMDLoadCharge(*Root) > Limits.Values) throw Exception("KMD body: its values and the mesh buffers they declare exceed the limit");
  return Root;
}
}  // namespace

std::int32_t TVexarisLoaderKMD::ModelCounter() { return GModelCounter.load(); }

TModelDef* TVexarisLoaderKMD::LoadModelDefFromStream(TStream* AStream, const TVexarisLoadOptions& AOptions) {
  TVexarisThreadLoaderScope Scope(this, AOptions);

  TVexarisAssetsPackage* Package = nullptr;
  TVexarisModelAsset* Asset = nullptr;
  if (AOptions.Package) {
    Package = dynamic_cast<TVexarisAssetsPackage*>(AOptions.Package);
    if (!Package) throw EInvalidCast("Invalid class typecast");
    Asset = dynamic_cast<TVexarisModelAsset*>(AOptions.Asset);
    if (!Asset) {
      TVexarisAssetsGroup* Group0 = Package->GetGroup(0);
      TVexarisAsset* Found =
          Group0 ? Group0->FindAssetByFilename(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename) : nullptr;
      if (Found) {
        Asset = dynamic_cast<TVexarisModelAsset*>(Found);
        if (!Asset) throw EInvalidCast("Invalid class typecast");
      }
    }
  }
  if (Asset && Asset->Model()) return Asset->Model();

  if (!AStream) throw EReadError("KMD file: no stream to read");
  TVexarisKMDHeader Header;
  if (AStream->Size() - AStream->Position() < std::int64_t(sizeof(Header)))
    throw EReadError("KMD file: stream shorter than the 32-byte header");
  AStream->ReadBuffer(&Header, sizeof(Header));
  const TVexarisKMDFormat Format = Header.GetFormat();
  if (Format != TVexarisKMDFormat::JSONFormat && Format != TVexarisKMDFormat::BSONFormat)
    throw Exception("invalid KMD format set");
  if (Header.Options & TVexarisKMDHeader::ReservedOptionBits) throw Exception("invalid KMD options set");
  std::unique_ptr<TJSONObject> Root;
  Root = ReadBody(*AStream, Header, AOptions.LoadLimit);

  auto Def = std::make_unique<TModelDef>(nullptr, Package);
  Def->ApplyBitmapCache(AOptions.BitmapCache);
  // An asset made for this load goes again when the load fails.
  TVexarisAssetsGroup* CreatedIn = nullptr;
  if (Package && !Asset) {
    TVexarisAssetsGroup* Group0 = Package->GetGroup(0);
    if (Group0) {
      Asset = dynamic_cast<TVexarisModelAsset*>(
          Group0->AddEmptyAsset(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename));
      if (Asset) CreatedIn = Group0;
    }
  }
  try {
    Def->Asset = Asset;
    Def->Filename = AOptions.FileInfo.PathOrUID;
    Def->Id = Vexaris::Format("KMDModel%d", {int(GModelCounter.fetch_add(1) + 1)});
    Def->FromJSON(Root.get());
    Root.reset();
    if (Package) {
      Def->Package = Package;
      if (Asset) {
        // The asset owns the definition from here on, also when writing it back fails.
        TModelDef* Result = Def.release();
        Asset->SetModel(Result);
        return Result;
      }
    }
  } catch (...) {
    Def.reset();
    if (CreatedIn && Asset) CreatedIn->RemoveAsset(Asset->Id());
    throw;
  }
  return Def.release();
}

void InitializeKMDLoaderUnit() {
  static bool Done = false;
  if (Done) return;
  Done = true;
  static TVexarisLoaderKMD Loader;
  TVexarisLoader::RegisterLoader(".kmd", &Loader);
  InitializeKMDExporterUnit();
  TVexarisModelAssetIO IO;
  IO.Read = [](TStream* AStream, const TVexarisLoadOptions& AOptions) {
    return TVexarisLoader::LoadUndefinedModelDefFromStream(AStream, AOptions);
  };
  IO.Write = [](TModelDef* AModel, TStream* AStream) {
    // Model assets keep compact, uncompressed JSON.
    TVexarisKMDExporter Exporter;
    Exporter.SetFormat(TVexarisKMDFormat::JSONFormat);
    Exporter.SetOptions({});
    Exporter.SaveToStream(AModel, AStream);
  };
  SetModelAssetIO(std::move(IO));
}

namespace {
[[maybe_unused]] const bool GUnitInitialized = (InitializeKMDLoaderUnit(), true);
}

}  // namespace Vexaris

// Referenced by the library's link options so the unit's initialisation is always linked in.
extern "C" void VexarisModelsUnitInit() { Vexaris::InitializeKMDLoaderUnit(); }
