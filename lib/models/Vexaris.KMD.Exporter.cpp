// The KMD exporter: header, then the JSON or BSON body, compressed as a whole when zipped.
#include "models/Vexaris.KMD.Exporter.h"

#include <cmath>
#include <cstring>

#include "definitions/Vexaris.DefTypes.h"
#include "models/Vexaris.BSON.Writer.h"
#include "models/Vexaris.JSON.h"
#include "rtl/AtomicFile.h"
#include "rtl/Streams.h"

namespace Vexaris {
namespace {

constexpr std::int64_t CopyStep = 1048576;

void WriteInSteps(TStream& ADest, const std::uint8_t* AData, std::int64_t ASize) {
  for (std::int64_t Done = 0; Done < ASize;) {
    const std::int64_t N = std::min(CopyStep, ASize - Done);
    ADest.WriteBuffer(AData + Done, N);
    Done += N;
  }
}

}  // namespace

// ---- TLargeStringBuilder -------------------------------------------------------------------------

void TLargeStringBuilder::Append(std::string_view AString) {
  const std::int64_t Need = FPosition + std::int64_t(AString.size());
  if (FCapacity < Need) {
    FCapacity += std::int64_t(std::ceil(double(Need) / FBlockSize)) * FBlockSize;
    FBuffer.resize(std::size_t(FCapacity));
  }
  if (!AString.empty()) std::memcpy(FBuffer.data() + FPosition, AString.data(), AString.size());
  FPosition = Need;
}

void TLargeStringBuilder::Clear() {
  FBuffer.clear();
  FBuffer.shrink_to_fit();
  FPosition = 0;
  FCapacity = 0;
}

std::string TLargeStringBuilder::ToString() const {
  return std::string(reinterpret_cast<const char*>(FBuffer.data()), std::size_t(FPosition));
}

// ---- TVexarisKMDExporter -------------------------------------------------------------------------

TVexarisKMDExporter::TVexarisKMDExporter() : FHeader(TVexarisKMDHeader::Create(false, TVexarisKMDFormat::JSONFormat)) {
  FHeader.SetOptions({TVexarisKMDOption::Beautified});
}

TVexarisKMDExporter::~TVexarisKMDExporter() = default;

void TVexarisKMDExporter::SetZipped(bool AValue) {
  TVexarisKMDOptions O = Options();
  SetOptions(AValue ? O.Include(TVexarisKMDOption::Zipped) : O.Exclude(TVexarisKMDOption::Zipped));
}

void TVexarisKMDExporter::SetBeautified(bool AValue) {
  TVexarisKMDOptions O = Options();
  SetOptions(AValue ? O.Include(TVexarisKMDOption::Beautified) : O.Exclude(TVexarisKMDOption::Beautified));
}

void TVexarisKMDExporter::SaveToFile(TModelDef* AModel, const std::string& AFileName) {
  SaveFileAtomically(AFileName, [&](TStream& AStream) { SaveToStream(AModel, &AStream); });
}

void TVexarisKMDExporter::SaveToStream(TModelDef* AModel, TStream* AStream) {
  const TVexarisKMDFormat Fmt = Format();
  // A header without a body is no KMD file a reader accepts.
  if (Fmt != TVexarisKMDFormat::JSONFormat && Fmt != TVexarisKMDFormat::BSONFormat)
    throw Exception("invalid KMD format set");
  if (!AStream) throw EArgumentNilException("AStream");

  // The body in memory first, so a failure leaves nothing half-written behind the header.
  FBuffer.Clear();
  std::unique_ptr<TJSONObject> Root = AModel ? AModel->ToJSON() : nullptr;
  TMemoryStream BsonBody;
  const std::uint8_t* Body = nullptr;
  std::int64_t BodySize = 0;
  if (Fmt == TVexarisKMDFormat::BSONFormat) {
    if (Root) {
      TVexarisBSONWriter Writer(&BsonBody);
      Writer.WriteJsonObject(Root.get());
    }
    Body = static_cast<const std::uint8_t*>(BsonBody.Memory());
    BodySize = BsonBody.Size();
  } else if (Root) {
    std::string Text = Root->ToJSON();
    // Saved text must read back: the readers' nesting limit holds for writing too.
    if (JSONTextDepth(Text) > TJSONValue::MaxDepth) throw Exception("failed to write json data: nesting too deep");
    if (Beautified()) Text = BeautifyJSON(Root.get());
    if (!Text.empty()) FBuffer.Append(Text);
    Body = FBuffer.Buffer().data();
    BodySize = FBuffer.Position();
  }
  Root.reset();

  std::vector<std::uint8_t> Packed;
  if (Zipped()) {
    Packed = KMDCompress(Body, std::size_t(BodySize), KMDCompressionLevel(Options()));
    Body = Packed.data();
    BodySize = std::int64_t(Packed.size());
  }
  AStream->WriteBuffer(&FHeader, sizeof(FHeader));
  if (BodySize > 0) WriteInSteps(*AStream, Body, BodySize);
}

void TVexarisKMDExporter::SaveModelDefToFile(TModelDef* AModel, const std::string& AFileName,
                                             TVexarisKMDFormat AFormat, TVexarisKMDOptions AOptions) {
  TVexarisKMDExporter Exporter;
  Exporter.SetFormat(AFormat);
  Exporter.SetOptions(AOptions);
  Exporter.SaveToFile(AModel, AFileName);
}

void InitializeKMDExporterUnit() {
  static bool Done = false;
  if (Done) return;
  Done = true;
  TVexarisExporter::RegisterExporter(".kmd", ExporterClass<TVexarisKMDExporter>());
}

}  // namespace Vexaris
