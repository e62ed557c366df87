// The KMD loader: header, body (inflated when zipped), JSON or BSON into the model document.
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

constexpr std::int64_t ReadStep = 1048576;

// The body: what follows the header in the stream, from its current position on.
std::vector<std::uint8_t> ReadBody(TStream& AStream, const TVexarisKMDHeader& AHeader) {
  if (AHeader.GetOptions().Contains(TVexarisKMDOption::Zipped)) return KMDInflate(AStream);
  const std::int64_t Left = AStream.Size() - AStream.Position();
  if (Left > KMDMaxBodySize) throw EReadError("KMD body too large");
  std::vector<std::uint8_t> Body;
  Body.reserve(std::size_t(std::max<std::int64_t>(Left, 0)));
  std::uint8_t Piece[65536];
  for (std::int64_t Done = 0; Done < Left;) {
    const std::int64_t N = std::min<std::int64_t>({ReadStep, Left - Done, std::int64_t(sizeof(Piece))});
    AStream.ReadBuffer(Piece, N);
    Body.insert(Body.end(), Piece, Piece + N);
    Done += N;
  }
  return Body;
}

std::unique_ptr<TJSONObject> ParseBody(const std::vector<std::uint8_t>& ABody, TVexarisKMDFormat AFormat) {
  switch (AFormat) {
    case TVexarisKMDFormat::JSONFormat: {
      std::unique_ptr<TJSONValue> V = TJSONValue::ParseJSONValue(
          std::string_view(reinterpret_cast<const char*>(ABody.data()), ABody.size()), false);
      if (auto* O = dynamic_cast<TJSONObject*>(V.get())) {
        V.release();
        return std::unique_ptr<TJSONObject>(O);
      }
      throw Exception("failed to read json data");
    }
    case TVexarisKMDFormat::BSONFormat: {
      if (ABody.empty()) throw Exception("failed to read bson data");
      std::unique_ptr<TJSONObject> O = BSONToJSON(ABody.data(), ABody.size());
      if (!O) throw Exception("failed to read bson data");
      return O;
    }
  }
  throw Exception("invalid KMD format set");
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
  {
    const std::vector<std::uint8_t> Body = ReadBody(*AStream, Header);
    Root = ParseBody(Body, Format);
  }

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
