// The KMD exporter: header, then the JSON or BSON body, compressed as a whole when zipped.
#include "models/Vexaris.KMD.Exporter.h"

#include <cmath>
#include <cstring>

#include "definitions/Vexaris.DefTypes.h"
#include "models/Vexaris.BSON.Writer.h"
#include "models/Vexaris.JSON.h"
#include "rtl/AtomicFile.h"
#include "rtl/Streams.h"
#include "rtl/Text.h"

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

// Takes the BSON writer's finished document and hands it on, the one write the writer makes.
template <class TEmit>
class TBodySink : public TStream {
public:
  explicit TBodySink(const TEmit& AEmit) : FEmit(AEmit) {}
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override {
    FEmit(static_cast<const std::uint8_t*>(ABuffer), ACount);
    return ACount;
  }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }

private:
  const TEmit& FEmit;
};

// The place of the first string or member name under ARoot that a reader would not give back, as
// "Children[0].Properties[2].Value", followed by the name of the object holding it when it has
// one, and what is wrong with it in AFault; empty when every text reads back. Texts must be UTF-8;
// member names may hold no zero byte either, as BSON names cannot. Walked without recursion:
// trees built in code may be deep.
std::string FirstTextNotReadBack(const TJSONObject& ARoot, std::string& AFault) {
  struct TFrame {
    const TJSONValue* Container;
    std::size_t Next;
    std::string Path;
  };
  const auto Named = [](const TFrame& AFrame, std::string APath) {
    if (AFrame.Container->Kind() == TJSONKind::Object) {
      const auto& Object = static_cast<const TJSONObject&>(*AFrame.Container);
      for (const char* Key : {"Name", "Id"})
        if (const auto* Name = Object.Get<TJSONString>(Key); Name && IsValidUtf8(Name->Value()))
          return APath + " of \"" + Name->Value() + "\"";
    }
    return APath;
  };
  std::vector<TFrame> Stack{{&ARoot, 0, ""}};
  double Numbers[1024];
  while (!Stack.empty()) {
    TFrame& Top = Stack.back();
    const TJSONValue* Child = nullptr;
    std::string Path;
    if (Top.Container->Kind() == TJSONKind::Object) {
      const TJSONPair* Pair = static_cast<const TJSONObject&>(*Top.Container).Pairs(Top.Next);
      if (Pair) {
        const std::string& Name = Pair->JsonString();
        const bool Utf8 = IsValidUtf8(Name);
        if (!Utf8 || Name.find('\0') != std::string::npos) {
          AFault = Utf8 ? "holds a zero byte" : "is not valid UTF-8";
          return Named(Top, (Top.Path.empty() ? "a member name" : Top.Path + " member name"));
        }
        Path = Top.Path.empty() ? Pair->JsonString() : Top.Path + "." + Pair->JsonString();
        Child = Pair->JsonValue();
      }
    } else {
      const auto& Array = static_cast<const TJSONArray&>(*Top.Container);
      // Numbers (mesh data, millions of them) are passed over in blocks.
      while (Top.Next < Array.Count()) {
        const std::size_t Read = Array.ReadDoubles(Top.Next, std::size(Numbers), Numbers);
        if (Read == 0) break;
        Top.Next += Read;
      }
      Child = Array.Items(Top.Next);
      Path = Top.Path + "[" + std::to_string(Top.Next) + "]";
    }
    if (!Child) {
      Stack.pop_back();
      continue;
    }
    ++Top.Next;
    if (Child->Kind() == TJSONKind::String) {
      if (!IsValidUtf8(static_cast<const TJSONString*>(Child)->Value())) {
        AFault = "is not valid UTF-8";
        return Named(Top, Path);
      }
    } else if (Child->Kind() == TJSONKind::Object || Child->Kind() == TJSONKind::Array) {
      Stack.push_back({Child, 0, std::move(Path)});
    }
  }
  return {};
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

  // The body is made (or, indented and not zipped, counted) whole before the header goes out, so
  // a failure leaves nothing half-written behind it; then it goes to AStream without a further copy.
  // A body the loader would refuse under the same limit is not written: the bytes it keeps, and
  // its values with the mesh buffers they declare, as the loader charges them.
  std::int64_t Charge = 0;
  const auto CheckKept = [](std::int64_t AKept) {
    if (AKept > KMDMaxBodySize)
      throw Exception("failed to write KMD file: the body holds " + std::to_string(AKept) +
                      " bytes, more than the " + std::to_string(KMDMaxBodySize) + " a reader takes");
  };
  // A body of ASize bytes of which a reader keeps AKept, zipped (when it is) to APacked.
  const auto Check = [&](std::int64_t AKept, std::int64_t ASize, const std::vector<std::uint8_t>& APacked) {
    const TKMDLoadLimits Limits = KMDLoadLimits(Zipped(), Zipped() ? std::int64_t(APacked.size()) : ASize, FLoadLimit);
    // The advice fits the cause: unzipped, a body is given more than zipped only under the
    // default limits; a limit the program set is the same either way.
    const TKMDLoadLimits Unzipped = KMDLoadLimits(false, ASize, 0);
    const std::string Unzip = FLoadLimit > 0 ? "; raise the load limit"
                              : Zipped() && AKept <= Unzipped.Kept && Charge <= Unzipped.Values ? "; save it unzipped"
                                                                                            : "";
    if (AKept > Limits.Kept) {
      if (Zipped() && FLoadLimit <= 0)
        throw Exception("failed to write KMD file: the body of " + std::to_string(AKept) + " bytes compresses to " +
                        std::to_string(APacked.size()) + ", more than " + std::to_string(KMDMaxInflateRatio) +
                        " times smaller, which a reader refuses; save it unzipped");
      throw Exception("failed to write KMD file: the body holds " + std::to_string(AKept) + " bytes, more than the " +
                      std::to_string(Limits.Kept) + " a reader takes" + Unzip);
    }
    if (Charge > Limits.Values)
      throw Exception("failed to write KMD file: its values and the mesh buffers they declare take " + std::to_string(Charge) +
                      " bytes, more than the " + std::to_string(Limits.Values) + " a reader takes" +
                      (Zipped() ? " from a body zipped to " + std::to_string(APacked.size()) + " bytes" : std::string()) + Unzip);
  };
  const auto Emit = [&](const std::uint8_t* ABody, std::int64_t ASize) {
    const std::int64_t Kept = KMDKeptSize(Fmt, ABody, std::size_t(ASize));
    CheckKept(Kept);
    std::vector<std::uint8_t> Packed;
    if (Zipped()) Packed = KMDCompress(ABody, std::size_t(ASize), KMDCompressionLevel(Options()));
    Check(Kept, ASize, Packed);
    if (Zipped()) {
      ABody = Packed.data();
      ASize = std::int64_t(Packed.size());
    }
    AStream->WriteBuffer(&FHeader, sizeof(FHeader));
    if (ASize > 0) WriteInSteps(*AStream, ABody, ASize);
  };
  // References are written as Ids: one a reader would take for another definition is refused.
  if (AModel)
    if (const std::string Fault = AModel->FirstReferenceNotReadBack(); !Fault.empty())
      throw Exception("failed to write KMD file: " + Fault);
  std::unique_ptr<TJSONObject> Root = AModel ? AModel->ToJSON() : nullptr;
  // Readers take UTF-8 text alone; zero bytes are kept in every body variant's texts, and no
  // variant takes them in member names.
  if (Root) {
    std::string Fault;
    if (const std::string Place = FirstTextNotReadBack(*Root, Fault); !Place.empty())
      throw Exception("failed to write KMD file: the text of " + Place + " " + Fault);
    Charge = KMDLoadCharge(*Root);
  }
  if (Fmt == TVexarisKMDFormat::BSONFormat) {
    if (!Root) return Emit(nullptr, 0);
    // The writer hands over the finished document in one write.
    TBodySink Sink(Emit);
    TVexarisBSONWriter Writer(&Sink);
    Writer.WriteJsonObject(Root.get());
    return;
  }
  std::string Text;
  if (Root) {
    // Saved text must read back: the readers' nesting limit holds for writing too.
    if (JSONDepth(*Root) > TJSONValue::MaxDepth) throw Exception("failed to write json data: nesting too deep");
    if (Beautified() && !Zipped()) {
      // An indented text may pass a GiB (a mesh of a million vertices) and is never held whole:
      // it is written twice piece by piece, first to count what a reader keeps of it for the
      // checks above, then, once they pass, to AStream after the header.
      const auto EachPiece = [&](const std::function<void(std::string_view)>& APiece) { Root->FormatTo(4, APiece); };
      std::int64_t Size = 0;
      const std::int64_t Kept = KMDKeptSize(Fmt, [&](const std::function<void(std::string_view)>& APiece) {
        EachPiece([&](std::string_view AText) {
          Size += std::int64_t(AText.size());
          APiece(AText);
        });
      });
      CheckKept(Kept);
      Check(Kept, Size, {});
      AStream->WriteBuffer(&FHeader, sizeof(FHeader));
      EachPiece([&](std::string_view AText) {
        WriteInSteps(*AStream, reinterpret_cast<const std::uint8_t*>(AText.data()), std::int64_t(AText.size()));
      });
      return;
    }
    Text = Beautified() ? BeautifyJSON(Root.get()) : Root->ToJSON();
    Root.reset();
  }
  Emit(reinterpret_cast<const std::uint8_t*>(Text.data()), std::int64_t(Text.size()));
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
