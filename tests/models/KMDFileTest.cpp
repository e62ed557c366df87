// KMD files: the header each writer makes, every body variant written and read back against the
// definition, compression levels, and hostile headers and bodies.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
#include <limits>
#include <map>

#include "context/Vexaris.DefTypes.Cache.h"
#include "models/ModelsTestSupport.h"
#include "models/SkinnedModelFixture.h"
#include "support/HeapPeak.h"
#include "models/Vexaris.BSON.Writer.h"
#include "models/Vexaris.JSON.h"
#include "rtl/DateTime.h"

namespace Vexaris {
namespace {

using Testing::KmdBytes;
using Testing::LoadChair;
using Testing::Pairs;

using Testing::ReadKmd;
using Testing::ValuePairs;
using O = TVexarisKMDOption;
using namespace std::string_literals;

std::string Indented(const std::string& AText) { return TJSONValue::ParseJSONValue(AText, true)->Format(4); }

std::string Inflate(const std::string& AData) {
  TStringStream S(AData);
  const std::vector<std::uint8_t> B = KMDInflate(S);
  return std::string(B.begin(), B.end());
}

std::string Deflate(const std::string& AData, int ALevel = Z_DEFAULT_COMPRESSION) {
  const std::vector<std::uint8_t> B = KMDCompress(AData.data(), AData.size(), ALevel);
  return std::string(B.begin(), B.end());
}

// The zlib stream of AHead, ARepeats copies of APiece and ATail, at level 9.
std::string ZippedRun(const std::string& AHead, const std::string& APiece, int ARepeats, const std::string& ATail) {
  z_stream Z{};
  EXPECT_EQ(deflateInit(&Z, 9), Z_OK);
  std::string Zipped, Out(1 << 16, '\0');
  auto Feed = [&](const std::string& AIn, int AFlush) {
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AIn.data()));
    Z.avail_in = uInt(AIn.size());
    do {
      Z.next_out = reinterpret_cast<Bytef*>(Out.data());
      Z.avail_out = uInt(Out.size());
      deflate(&Z, AFlush);
      Zipped.append(Out.data(), Out.size() - Z.avail_out);
    } while (Z.avail_out == 0);
  };
  Feed(AHead, Z_NO_FLUSH);
  for (int I = 0; I < ARepeats; ++I) Feed(APiece, Z_NO_FLUSH);
  Feed(ATail, Z_FINISH);
  deflateEnd(&Z);
  return Zipped;
}

// A header as another writer may make it.
std::string Header(std::int32_t AFormat, std::uint8_t AOptions, const char* ATag = "Vexaris3D ", std::uint32_t AVersion = 4) {
  std::string H(32, '\0');
  std::memcpy(H.data(), ATag, 10);
  std::memcpy(H.data() + 12, &AVersion, 4);
  const double Stamp = 45000.5;
  std::memcpy(H.data() + 16, &Stamp, 8);
  std::memcpy(H.data() + 24, &AFormat, 4);
  H[28] = char(AOptions);
  return H;
}

std::string ReadError(const std::string& ABytes) {
  try {
    ReadKmd(ABytes);
  } catch (const std::exception& E) {
    return E.what();
  }
  return "no error";
}

TEST(KmdHeader, NewExporterWritesIndentedJsonAfterTheTaggedHeader) {
  std::unique_ptr<TModelDef> Def = LoadChair();
  const double Before = Now();
  TVexarisKMDExporter E;
  TMemoryStream S;
  E.SaveToStream(Def.get(), &S);
  const std::string B = Testing::StreamBytes(S);
  ASSERT_GT(B.size(), 32u);
  EXPECT_EQ(B.substr(0, 10), "Vexaris3D ");
  EXPECT_EQ(B.substr(10, 2), std::string(2, '\0'));
  std::uint32_t Version = 0;
  std::memcpy(&Version, B.data() + 12, 4);
  EXPECT_EQ(Version, 4u);
  double Stamp = 0;
  std::memcpy(&Stamp, B.data() + 16, 8);
  EXPECT_NEAR(Stamp, Before, 1.0 / 24 / 60);
  std::int32_t Format = -1;
  std::memcpy(&Format, B.data() + 24, 4);
  EXPECT_EQ(Format, 1);
  EXPECT_EQ(std::uint8_t(B[28]), 4);
  EXPECT_EQ(B.substr(29, 3), std::string(3, '\0'));
  EXPECT_EQ(B.substr(32), BeautifyJSON(Def->ToJSON().get()));
  EXPECT_NE(B.find("\n    \"Id\": \"Chair\""), std::string::npos);
}

TEST(KmdHeader, OptionsByteOfEachWriter) {
  std::unique_ptr<TModelDef> Def = LoadChair();
  struct TCase {
    const char* Name;
    TVexarisKMDFormat Format;
    TVexarisKMDOptions Options;
    std::int32_t WantFormat;
    std::uint8_t WantByte;
  };
  const TCase Cases[] = {
      {"zipped BSON (embedded copy)", TVexarisKMDFormat::BSONFormat, {O::Zipped}, 0, 2},
      {"compact JSON (model asset)", TVexarisKMDFormat::JSONFormat, {}, 1, 0},
      {"caller's whole set", TVexarisKMDFormat::JSONFormat, {O::Zipped, O::FastestCompression, O::MaxCompression}, 1, 26},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string B = KmdBytes(*Def, C.Format, C.Options);
    std::int32_t Format = -1;
    std::memcpy(&Format, B.data() + 24, 4);
    EXPECT_EQ(Format, C.WantFormat);
    EXPECT_EQ(std::uint8_t(B[28]), C.WantByte);
  }
  // The property setters change one bit each.
  TVexarisKMDExporter E;
  E.SetZipped(true);
  E.SetBeautified(false);
  EXPECT_EQ(E.Header().Options, 2);
}

TEST(KmdHeader, SaveModelDefToFileKeepsTheCallersSetAndReplacesTheFileWhole) {
  Testing::TTempDir Dir;
  std::unique_ptr<TModelDef> Def = LoadChair();
  const std::string File = Dir.File("chair.kmd");
  Testing::WriteFileBytes(File, "old content");
  TVexarisKMDExporter::SaveModelDefToFile(Def.get(), File, TVexarisKMDFormat::BSONFormat, {O::Zipped, O::MaxCompression});
  const std::string B = Testing::ReadFileBytes(File);
  EXPECT_EQ(std::uint8_t(B[28]), 18);
  Def->Filename = "model.kmd";
  EXPECT_EQ(ValuePairs(*ReadKmd(B)), ValuePairs(*Def));
  // A failing save leaves the old file.
  TVexarisKMDExporter Bad;
  Bad.SetFormat(TVexarisKMDFormat(2));
  EXPECT_THROW(Bad.SaveToFile(Def.get(), File), Exception);
  EXPECT_EQ(Testing::ReadFileBytes(File), B);
}

TEST(KmdBody, EveryVariantReadsBackToTheSameDefinition) {
  std::unique_ptr<TModelDef> Def = LoadChair();
  Def->Filename = "model.kmd";  // what the reader sets from the load options
  const std::vector<std::string> Want = Pairs(*Def);
  const std::vector<std::string> WantValues = ValuePairs(*Def);
  for (const Testing::TKmdVariant& C : Testing::KmdVariants()) {
    SCOPED_TRACE(C.Name);
    const std::string B = KmdBytes(*Def, C.Format, C.Options);
    std::unique_ptr<TModelDef> Back = ReadKmd(B);
    if (C.Format == TVexarisKMDFormat::JSONFormat)
      EXPECT_EQ(Pairs(*Back), Want);
    else
      EXPECT_EQ(ValuePairs(*Back), WantValues);
    // The body is what the format says, compressed as a whole when zipped.
    const std::string Body = C.Options.Contains(O::Zipped) ? Inflate(B.substr(32)) : B.substr(32);
    std::unique_ptr<TJSONObject> Root = Def->ToJSON();
    if (C.Format == TVexarisKMDFormat::JSONFormat)
      EXPECT_EQ(Body, C.Options.Contains(O::Beautified) ? BeautifyJSON(Root.get()) : Root->ToJSON());
    else
      EXPECT_EQ(ValuePairs(*ReadKmd(Header(0, 0) + Body)), WantValues);
  }
}

TEST(KmdBody, CompressionLevelFollowsTheOptionBits) {
  std::unique_ptr<TModelDef> Def = LoadChair();
  struct TCase {
    TVexarisKMDOptions Options;
    std::uint8_t Flg;  // second zlib header byte: 0x01 level 1, 0x9C default, 0xDA level 9
  };
  const TCase Cases[] = {{{O::Zipped}, 0x9C},
                         {{O::Zipped, O::FastestCompression}, 0x01},
                         {{O::Zipped, O::MaxCompression}, 0xDA},
                         {{O::Zipped, O::FastestCompression, O::MaxCompression}, 0x01}};
  for (const TCase& C : Cases) {
    const std::string B = KmdBytes(*Def, TVexarisKMDFormat::JSONFormat, C.Options);
    EXPECT_EQ(std::uint8_t(B[32]), 0x78);
    EXPECT_EQ(std::uint8_t(B[33]), C.Flg) << int(C.Options.Bits());
  }
}

TEST(KmdBody, FilesOfOtherWritersAreReadByFormatAndOptionsOnly) {
  const std::string Doc = R"({"Type":"Vexaris.DefTypes.TModelDef","Id":"Other","Children":[]})";
  std::string Gzip;
  {
    // A gzip wrapper is accepted as well as a zlib one.
    z_stream Z{};
    ASSERT_EQ(deflateInit2(&Z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string Out(256, '\0');
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Doc.data()));
    Z.avail_in = uInt(Doc.size());
    Z.next_out = reinterpret_cast<Bytef*>(Out.data());
    Z.avail_out = uInt(Out.size());
    ASSERT_EQ(deflate(&Z, Z_FINISH), Z_STREAM_END);
    Out.resize(Z.total_out);
    deflateEnd(&Z);
    Gzip = Out;
  }
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  const TCase Cases[] = {
      {"plain compact JSON, options 0", Header(1, 0) + Doc},
      {"zipped indented JSON, options 0x06", Header(1, 0x06) + Deflate(Indented(Doc))},
      {"zipped compact JSON at level 1, options 0x0A", Header(1, 0x0A) + Deflate(Doc, 1)},
      {"both level bits, options 0x1A", Header(1, 0x1A) + Deflate(Doc, 1)},
      {"gzip wrapper", Header(1, 0x02) + Gzip},
      {"foreign tag and version", Header(1, 0, "SomethingX", 9) + Doc},
      {"the None bit is ignored", Header(1, 0x01) + Doc},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::unique_ptr<TModelDef> D = ReadKmd(C.Bytes);
    EXPECT_EQ(D->Id, "Other");
  }
}

// A colour record of another writer ({"RecordType": "TAlphaColor", "Value": [R, G, B, A]}) reads
// from every body variant as the colour of its channels when each is a whole number from 0 to
// 255; any other channel, which once lost its high bits or was rounded, and a record of another
// length are refused, naming the property and its node.
TEST(KmdBody, ColourRecordsReadAsTheirChannelsOrAreRefusedNamingTheProperty) {
  const auto File = [](const std::string& AChannels, const Testing::TKmdVariant& V) {
    const std::string Doc = R"({"Type":"Vexaris.DefTypes.TModelDef","Id":"Room","Children":[{"Type":)"
                            R"("Vexaris.DefTypes.TTransformDef","Id":"Lamp","Properties":[{"Name":"Tint","Value":)"
                            R"({"RecordType":"TAlphaColor","Value":)" + AChannels + "}}]}]}";
    std::string Body = V.Options.Contains(O::Beautified) ? Indented(Doc) : Doc;
    if (V.Format == TVexarisKMDFormat::BSONFormat) {
      const std::unique_ptr<TJSONValue> Tree = TJSONValue::ParseJSONValue(Doc, true);
      TMemoryStream S;
      TVexarisBSONWriter(&S).WriteJsonObject(static_cast<const TJSONObject*>(Tree.get()));
      Body = Testing::StreamBytes(S);
    }
    if (V.Options.Contains(O::Zipped)) Body = Deflate(Body);
    return Header(std::int32_t(V.Format), std::uint8_t(V.Options.Bits())) + Body;
  };
  const std::pair<const char*, std::uint32_t> Read[] = {
      {"[255,0,0,255]", 0xFFFF0000u}, {"[0,0,0,0]", 0u},           {"[255,255,255,255]", 0xFFFFFFFFu},
      {"[0,0,0,128]", 0x80000000u},   {"[16,32,48,255]", 0xFF102030u}, {"[255.0,0,-0,1.00]", 0x01FF0000u},
  };
  const std::string Element = "TCustomDef.JSONToRttiValue(TAlphaColor) - unexpected value found ";
  const std::string Length = "Unexpected value type in RecordType \"TAlphaColor\" found in JSONToRttiValue of TCustomDef";
  const std::pair<const char*, std::string> Refused[] = {
      {"[300,0,0,0]", Element + "\"[300,0,0,0]\""},
      {"[-1,0,0,0]", Element + "\"[-1,0,0,0]\""},
      {"[0,0,0,256]", Element + "\"[0,0,0,256]\""},
      {"[1.5,0,0,0]", Element + "\"[1.5,0,0,0]\""},
      {"[0,0,0,254.5]", Element + "\"[0,0,0,254.5]\""},
      {"[0,0,4294967296,0]", Element + "\"[0,0,4294967296,0]\""},
      {R"([0,"1",0,0])", Element + R"("[0,"1",0,0]")"},
      {"[0,null,0,0]", Element + "\"[0,null,0,0]\""},
      {"[0,0,0]", Length},
      {"[0,0,0,0,0]", Length},
  };
  for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
    SCOPED_TRACE(V.Name);
    for (const auto& [Channels, Colour] : Read) {
      SCOPED_TRACE(Channels);
      std::unique_ptr<TModelDef> Back;
      ASSERT_NO_THROW(Back = ReadKmd(File(Channels, V)));
      TValue Value;
      ASSERT_TRUE(Back->FindChildById("Lamp", true)->Properties().TryGetValue("Tint", Value));
      EXPECT_EQ(Value.TypeInfo(), TypeInfo<TAlphaColor>());
      EXPECT_EQ(std::uint32_t(Value.AsType<TAlphaColor>()), Colour);
    }
    for (const auto& [Channels, Message] : Refused) {
      SCOPED_TRACE(Channels);
      EXPECT_EQ(ReadError(File(Channels, V)), Message + " in property \"Tint\" of TTransformDef \"Lamp\"");
    }
  }
}

TEST(KmdBody, TheBodyIsWhatFollowsTheHeaderInTheStream) {
  std::unique_ptr<TModelDef> Def = LoadChair();
  Def->Filename = "model.kmd";
  for (TVexarisKMDOptions Options : {TVexarisKMDOptions(), TVexarisKMDOptions{O::Zipped}}) {
    const std::string File = KmdBytes(*Def, TVexarisKMDFormat::BSONFormat, Options);
    const std::string Before = "some bytes before the file";
    TStringStream S(Before + File);
    S.SetPosition(std::int64_t(Before.size()));
    TVexarisLoaderKMD Loader;
    std::unique_ptr<TModelDef> Back(Loader.LoadModelDefFromStream(&S, TVexarisLoadOptions::Create("model.kmd")));
    EXPECT_EQ(ValuePairs(*Back), ValuePairs(*Def));
  }
}

TEST(KmdBody, HostileFilesRaiseClearErrors) {
  const std::string Doc = R"({"Type":"Vexaris.DefTypes.TModelDef","Id":"X"})";
  std::string Deep;
  for (int I = 0; I < 600; ++I) Deep += "[";
  std::string DeepDoc = R"({"Type":"Vexaris.DefTypes.TModelDef","Id":"X","A":)" + Deep;
  const std::string Zipped = Deflate(Doc);
  // A BSON document nested 600 deep: {"a":{"a":{...}}}.
  std::string Bson = "\x05\x00\x00\x00\x00"s;
  for (int I = 0; I < 600; ++I) {
    std::string Outer = "\x03" "a" "\x00"s + Bson + "\x00"s;
    const std::int32_t Len = std::int32_t(Outer.size() + 4);
    Bson = std::string(reinterpret_cast<const char*>(&Len), 4) + Outer;
  }
  struct TCase {
    const char* Name;
    std::string Bytes;
    const char* Want;
  };
  const TCase Cases[] = {
      {"shorter than the header", Header(1, 0).substr(0, 20), "KMD file: stream shorter than the 32-byte header"},
      {"empty stream", "", "KMD file: stream shorter than the 32-byte header"},
      {"format 2", Header(2, 0) + Doc, "invalid KMD format set"},
      {"format -1", Header(-1, 0) + Doc, "invalid KMD format set"},
      {"option bit 5", Header(1, 0x20) + Doc, "invalid KMD options set"},
      {"option bit 6", Header(1, 0x40) + Doc, "invalid KMD options set"},
      {"option bit 7 beside Zipped", Header(1, 0x82) + Zipped, "invalid KMD options set"},
      {"JSON text that does not parse", Header(1, 0) + "{\"Type\":", "failed to read json data at byte 8: Invalid value."},
      {"JSON that is no object", Header(1, 0) + "[1,2]", "failed to read json data: the document is no JSON object"},
      {"JSON nested too deep", Header(1, 0) + DeepDoc, "failed to read json data at byte 561: JSON nesting too deep"},
      {"empty BSON body", Header(0, 0), "failed to read bson data"},
      {"BSON size larger than its bytes", Header(0, 0) + "\x10\x00\x00\x00\x00"s, "failed to read bson data: document size does not match its bytes"},
      {"BSON size smaller than its bytes", Header(0, 0) + "\x05\x00\x00\x00\x00\x00"s, "failed to read bson data: document size does not match its bytes"},
      {"BSON element running past its document",
       Header(0, 0) + "\x0e\x00\x00\x00\x02" "s" "\x00" "\x40\x00\x00\x00" "x" "\x00" "\x00"s, "failed to read bson data: corrupt element at offset 7"},
      {"BSON nested too deep", Header(0, 0) + Bson, "failed to read bson data: nesting too deep"},
      {"zlib stream truncated", Header(1, 2) + Zipped.substr(0, Zipped.size() / 2), "KMD body: compressed data truncated"},
      {"zlib stream corrupt", Header(1, 2) + "\x78\x9c\xff\xff\xff\xff\xff\xff"s, "KMD body: compressed data invalid - invalid block type"},
      {"zipped bit on plain text", Header(1, 2) + Doc, "KMD body: compressed data invalid - incorrect header check"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(ReadError(C.Bytes), C.Want);
    // Nothing of the failed load stays on the thread.
    const TVexarisLoaderThreadInfo Info = TVexarisLoader::GetCurrentLoaderThreadInfo();
    EXPECT_EQ(Info.Loader, nullptr);
    EXPECT_EQ(Info.Options.FileInfo.PathOrUID, "");
  }
}

// A chain of ANodes nodes below the model, each the only child of the one before.
std::unique_ptr<TModelDef> NodeChain(int ANodes) {
  auto Model = std::make_unique<TModelDef>();
  Model->Id = "Chain";
  Model->Filename = "model.kmd";
  TMeshDef* Parent = Model.get();
  for (int I = 0; I < ANodes; ++I) {
    auto* Node = new TMeshDef(Parent);
    Node->Id = "N" + std::to_string(I);
    Parent->AddChild(Node);
    Parent = Node;
  }
  return Model;
}

// Every body variant follows the readers' nesting limit: the deepest chain that saves reads back
// in all six, and one node more is refused by all six saves (not by a later read).
TEST(KmdBody, SavesAndReadsFollowOneNestingLimit) {
  auto SavedVariants = [](TModelDef& ADef, std::vector<std::string>* ABytes) {
    int Saved = 0;
    for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
      try {
        const std::string B = KmdBytes(ADef, V.Format, V.Options);
        if (ABytes) ABytes->push_back(B);
        ++Saved;
      } catch (const Exception&) {
      }
    }
    return Saved;
  };
  // The shortest chain that not every variant saves: the limit lies between 1 and 400 nodes.
  int Saves = 1, Refused = 400;
  ASSERT_EQ(SavedVariants(*NodeChain(Saves), nullptr), 6);
  ASSERT_LT(SavedVariants(*NodeChain(Refused), nullptr), 6);
  while (Refused - Saves > 1) {
    const int N = (Saves + Refused) / 2;
    (SavedVariants(*NodeChain(N), nullptr) < 6 ? Refused : Saves) = N;
  }
  std::unique_ptr<TModelDef> Deepest = NodeChain(Saves);
  std::vector<std::string> Files;
  ASSERT_EQ(SavedVariants(*Deepest, &Files), 6);
  for (std::size_t I = 0; I < Files.size(); ++I) {
    SCOPED_TRACE(Testing::KmdVariants()[I].Name);
    std::unique_ptr<TModelDef> Back;
    ASSERT_NO_THROW(Back = ReadKmd(Files[I]));
    EXPECT_EQ(ValuePairs(*Back), ValuePairs(*Deepest));
  }
  EXPECT_EQ(SavedVariants(*NodeChain(Refused), nullptr), 0);
  EXPECT_EQ(Saves, TTransformDef::MaxNodeDepth);
}

// Chains beyond the limit are refused by every variant's save with the one message that names
// it, before anything is written; none runs the stack out.
TEST(KmdBody, NodeChainsBeyondTheDepthLimitAreRefusedOnSave) {
  // The first node too deep is named.
  const std::string TooDeep = Format("node tree too deep: more than %d levels at TMeshDef \"N250\"", {TTransformDef::MaxNodeDepth});
  for (const int Nodes : {300, 2000}) {
    std::unique_ptr<TModelDef> Chain = NodeChain(Nodes);
    for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
      SCOPED_TRACE(std::to_string(Nodes) + " " + V.Name);
      TVexarisKMDExporter E;
      E.SetFormat(V.Format);
      E.SetOptions(V.Options);
      TMemoryStream S;
      std::string Message = "no error";
      try {
        E.SaveToStream(Chain.get(), &S);
      } catch (const Exception& X) {
        Message = X.Message();
      }
      EXPECT_EQ(Message, TooDeep);
      EXPECT_EQ(S.Size(), 0);
    }
  }
}

// A mesh with non-finite values (degenerate triangles give NaN normals) and a buffer set with a
// second UV set reads back from every variant: NaN and infinities as NaN, everything else equal.
TEST(KmdBody, MeshesWithNonFiniteValuesAndTheirOwnBuffersReadBack) {
  const float Inf = std::numeric_limits<float>::infinity();
  const TVertexFormats Format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0, TVertexFormat::TexCoord1};
  TVertexBuffer Buffer(Format, 3), Expected(Format, 3);
  for (TVertexBuffer* B : {&Buffer, &Expected}) {
    for (int I = 0; I < 3; ++I) {
      B->SetVertices(I, TPoint3D::Create(float(I), 1, 2));
      B->SetNormals(I, TPoint3D::Create(0, 0, 1));
      B->SetTexCoord(0, I, TPointF(0.25f, float(I)));
      B->SetTexCoord(1, I, TPointF(0.5f * float(I), 0.75f));
    }
  }
  Buffer.SetNormals(1, TPoint3D::Create(std::nanf(""), Inf, -Inf));
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  Expected.SetNormals(1, TPoint3D::Create(NaN, NaN, NaN));
  TModelDef Def;
  Def.Filename = "model.kmd";
  auto* Mesh = new TMeshDef(&Def);
  Mesh->Id = "Degenerate";
  Def.AddMesh(Mesh);
  Mesh->SetVertices(&Buffer);
  Mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
  for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
    SCOPED_TRACE(V.Name);
    std::unique_ptr<TModelDef> Back = ReadKmd(KmdBytes(Def, V.Format, V.Options));
    const TMeshDef* Read = Back->FindMeshById("Degenerate", true);
    ASSERT_NE(Read->VertexSource(), nullptr);
    EXPECT_EQ(Read->VertexSource()->Format(), Format);
    ASSERT_EQ(Read->VertexSource()->Size(), Expected.Size());
    EXPECT_EQ(0, std::memcmp(Read->VertexSource()->Buffer(), Expected.Buffer(), std::size_t(Expected.Size())));
  }
}

TEST(KmdBody, InflatingStopsAtItsCap) {
  const std::string Zeros(1 << 20, '\0');
  const std::string Packed = Deflate(Zeros, 9);
  ASSERT_LT(Packed.size(), 2000u);
  TStringStream S(Packed);
  EXPECT_THROW(
      {
        try {
          KMDInflate(S, 64 * 1024);
        } catch (const EZDecompressionError& E) {
          EXPECT_STREQ(E.what(), "KMD body: inflated size exceeds the limit");
          throw;
        }
      },
      EZDecompressionError);
  TStringStream Again(Packed);
  EXPECT_EQ(KMDInflate(Again).size(), Zeros.size());
}

// A zipped body that inflates far beyond what a real model of its file size holds (96 MB of
// zeros under a member the model does not know, in a file of about 100 KB) is refused while it
// inflates, holding a small multiple of the least limit, not the whole body and its tree.
TEST(KmdBody, ABodyInflatingFarBeyondItsFileIsRefusedEarly) {
  std::string Zeros;
  for (int I = 0; I < (1 << 19); ++I) Zeros += "0,";
  const std::string Zipped =
      ZippedRun(R"({"Type":"Vexaris.DefTypes.TModelDef","Id":"X","Unknown":[)", Zeros, 96, "0]}");
  ASSERT_LT(Zipped.size(), 200000u);
  const std::string File = Header(1, 0x02) + Zipped;
  std::string Error;
#ifdef VEXARIS_HEAP_HOOKS
  const std::int64_t Peak = Testing::ThreadPeakHeapOf([&] { Error = ReadError(File); });
  EXPECT_LT(Peak, 3 * KMDMinInflateLimit);
#else
  Error = ReadError(File);
#endif
  EXPECT_EQ(Error, "KMD body: inflated size exceeds the limit");
}

TEST(KmdLoader, IdsComeFromOneRisingCounterUnlessTheFileHasOne) {
  const std::string NoId = Header(1, 0) + R"({"Type":"Vexaris.DefTypes.TModelDef"})";
  const std::string WithId = Header(1, 0) + R"({"Type":"Vexaris.DefTypes.TModelDef","Id":"Stored"})";
  const std::int32_t Start = TVexarisLoaderKMD::ModelCounter();
  EXPECT_EQ(ReadKmd(NoId)->Id, "KMDModel" + std::to_string(Start + 1));
  EXPECT_EQ(ReadKmd(NoId)->Id, "KMDModel" + std::to_string(Start + 2));
  EXPECT_EQ(ReadKmd(WithId)->Id, "Stored");
  EXPECT_EQ(TVexarisLoaderKMD::ModelCounter(), Start + 3);
  EXPECT_EQ(ReadKmd(NoId)->Id, "KMDModel" + std::to_string(Start + 4));
}

// A skin's joint references pair each vertex index with one weight and name vertices of the
// skin's mesh (five here): a file that breaks this is refused when it is read, naming the joint,
// and the exporter refuses to write one, with the reader's words.
TEST(KmdLoader, SkinJointReferencesAreCheckedOnRead) {
  struct TCase {
    const char* Name;
    std::vector<float> Weights;
    std::vector<std::int32_t> Indices;
    std::string Want;
  };
  const std::string Prefix = "failed to load skin definition Skin - joint Root ";
  const TCase Cases[] = {
      {"valid", {1, 0.5f}, {0, 4}, ""},
      {"eight weights for five indices", std::vector<float>(8, 1.0f), {0, 1, 2, 2147483647, -7},
       Prefix + "has 8 weights for 5 vertex indices"},
      {"fewer weights than indices", {1}, {0, 1}, Prefix + "has 1 weights for 2 vertex indices"},
      {"index past the mesh", {1, 1}, {0, 5}, Prefix + "refers to vertex 5 of a mesh with 5 vertices"},
      {"largest index", {1}, {2147483647}, Prefix + "refers to vertex 2147483647 of a mesh with 5 vertices"},
      {"negative index", {1, 1}, {0, -7}, Prefix + "refers to vertex -7 of a mesh with 5 vertices"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::unique_ptr<TModelDef> Puppet(Testing::BuildSkinnedModel());
    TJointRefDef* Root = Puppet->FindControllerById("Ctrl", true)->Skin()->GetJointRef("Root");
    ASSERT_NE(Root, nullptr);
    Root->Weights = C.Weights;
    Root->Indices = C.Indices;
    try {
      KmdBytes(*Puppet, TVexarisKMDFormat::JSONFormat, {});
      EXPECT_EQ(C.Want, "") << "saved";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), "failed to write KMD file: controller \"Ctrl\": " + C.Want.substr(C.Want.find("joint Root ")));
    }
    // The file another writer could have written, compact and zipped.
    const std::string Text = Puppet->ToJSON()->ToJSON();
    for (const std::string& Bytes : {Header(1, 0) + Text, Header(1, 0x02) + Deflate(Text)}) {
      SCOPED_TRACE(Bytes.size());
      if (C.Want.empty()) {
        std::unique_ptr<TModelDef> Back = ReadKmd(Bytes);
        EXPECT_EQ(Back->FindControllerById("Ctrl", true)->Skin()->GetJointRef("Root")->Indices, C.Indices);
      } else {
        EXPECT_EQ(ReadError(Bytes), C.Want);
      }
    }
  }
}

// A loader registered for the test: notes how each file it is handed was opened and reads it as
// KMD.
class TOpenModeProbe : public TVexarisLoader {
public:
  using TVexarisLoader::LoadModelDefFromStream;
  TModelDef* LoadModelDefFromStream(TStream* AStream, const TVexarisLoadOptions& AOptions) override {
    const auto* File = dynamic_cast<const TFileStream*>(AStream);
    Modes.push_back(File ? fcntl(File->Handle(), F_GETFL) & O_ACCMODE : -1);
    return GetLoaderByExtension(".kmd")->LoadModelDefFromStream(AStream, AOptions);
  }
  std::vector<int> Modes;
};

TEST(KmdLoader, ReadsFilesThroughTheRegistryReadOnly) {
  Testing::TTempDir Dir;
  std::unique_ptr<TModelDef> Def = LoadChair();
  const std::string File = Dir.File("Chair.KMD");
  TVexarisKMDExporter::SaveModelDefToFile(Def.get(), File, TVexarisKMDFormat::BSONFormat, {O::Zipped});
  std::unique_ptr<TModelDef> Back(TVexarisLoader::LoadUndefinedModelDefFromFile(nullptr, File));
  Def->Filename = File;
  EXPECT_EQ(ValuePairs(*Back), ValuePairs(*Def));
  EXPECT_EQ(Back->Filename, File);
  {
    // Every operation that opens a model file opens it for reading only (checked on the open
    // file itself: a file mode proves nothing to a process that may write anything).
    const std::string Probed = Dir.File("puppet.openprobe");
    std::unique_ptr<TModelDef> Puppet(Testing::BuildSkinnedModel());
    TVexarisKMDExporter::SaveModelDefToFile(Puppet.get(), Probed, TVexarisKMDFormat::JSONFormat, {});
    TOpenModeProbe Probe;
    TVexarisLoader::RegisterLoader(".openprobe", &Probe);
    struct TUnregister {
      ~TUnregister() { TVexarisLoader::UnregisterLoader(".openprobe"); }
    } Unregister;
    std::unique_ptr<TModelDef>(TVexarisLoader::LoadUndefinedModelDefFromFile(nullptr, Probed));
    std::unique_ptr<TModelDef>(Probe.LoadModelDefFromFile(TVexarisLoadOptions::Create(Probed)));
    std::unique_ptr<TVexarisModel> Model(TVexarisLoader::LoadUndefinedModelFromFile(nullptr, nullptr, Probed, {}));
    auto Existing = std::make_unique<TVexarisModel>(nullptr);
    TVexarisLoader::LoadUndefinedExistingModelFromFile(Existing.get(), nullptr, Probed, {});
    EXPECT_EQ(Probe.Modes, std::vector<int>(4, O_RDONLY));
  }
  // An extension without a loader names the file and the extension.
  TStringStream S("");
  try {
    TVexarisLoader::LoadUndefinedModelDefFromStream(&S, nullptr, "a.xyz", "");
    ADD_FAILURE();
  } catch (const EVexarisLoaderException& E) {
    EXPECT_STREQ(E.what(), "model format not supported: a.xyz - check if unit is included \"Vexaris.xyz.Loader");
  }
  EXPECT_THROW(TVexarisLoader::LoadUndefinedModelDefFromFile(nullptr, Dir.File("missing.kmd")), EFOpenError);
  TVexarisLoadOptions Bad = TVexarisLoadOptions::Create(File);
  Bad.FileInfo.OpenFormat = TVexarisFileOpenFormat(7);
  try {
    TVexarisLoader::LoadUndefinedModelDefFromFile(Bad);
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "TVexarisLoader.LoadUndefinedModelDefFromFile : open format not supported");
  }
}

}  // namespace
}  // namespace Vexaris

namespace Vexaris {
namespace {

// Ordinary scenes of many small parts: lights, group nodes, and small meshes each with its own
// transform.
std::unique_ptr<TModelDef> SceneOfLights(int ACount) {
  auto Model = std::make_unique<TModelDef>();
  Model->Id = "X";
  Model->Filename = "model.kmd";
  for (int I = 0; I < ACount; ++I) {
    auto* Light = new TLightDef(Model.get());  // the model's list owns it
    Light->Id = "Light" + std::to_string(I);
    Light->Transform = TMatrix3D::CreateTranslation(TPoint3D::Create(float(I % 100), 3.5f, float(I / 100)));
  }
  return Model;
}

std::unique_ptr<TModelDef> SceneOfGroups(int ACount) {
  auto Model = std::make_unique<TModelDef>();
  Model->Id = "X";
  Model->Filename = "model.kmd";
  for (int I = 0; I < ACount; ++I) {
    auto* Group = new TGroupDef(Model.get());
    Group->Id = "Group" + std::to_string(I);
    Group->Transform = TMatrix3D::CreateTranslation(TPoint3D::Create(float(I % 250), 0, float(I / 250)));
    Model->AddChild(Group);
  }
  return Model;
}

using Testing::SceneOfMeshes;

// A plane of ASide x ASide vertices with one normal, tangent, binormal and colour for all (as
// real models have), its mesh under a chain of AGroups group nodes.
std::unique_ptr<TModelDef> ConstantPlane(int ASide, int AGroups) {
  auto Model = std::make_unique<TModelDef>();
  Model->Id = "Plane";
  Model->Filename = "model.kmd";
  TTransformDef* Parent = Model.get();
  for (int I = 0; I < AGroups; ++I) {
    auto* Group = new TGroupDef(Parent);
    Group->Id = "G" + std::to_string(I);
    Parent->AddChild(Group);
    Parent = Group;
  }
  auto* Mesh = new TMeshDef(Parent);
  Mesh->Id = "PlaneMesh";
  Parent->AddChild(Mesh);
  std::vector<TVertexData> V(std::size_t(ASide) * std::size_t(ASide));
  for (int Y = 0; Y < ASide; ++Y)
    for (int X = 0; X < ASide; ++X) {
      TVertexData& D = V[std::size_t(Y) * std::size_t(ASide) + std::size_t(X)];
      D.Position = TPoint3D::Create(float(X) * 0.01f, 0.0f, float(Y) * 0.01f);
      D.Normal = TPoint3D::Create(0, 1, 0);
      D.Tangent = TPoint3D::Create(1, 0, 0);
      D.Binormal = TPoint3D::Create(0, 0, 1);
      D.TexCoords = {TPointF{float(X) / float(ASide - 1), float(Y) / float(ASide - 1)}};
      D.Colors = {TAlphaColorF::Create(0.5f, 0.5f, 0.5f, 1.0f)};
    }
  std::vector<std::uint32_t> Indices;
  Indices.reserve(std::size_t(ASide - 1) * std::size_t(ASide - 1) * 6);
  for (int Y = 0; Y + 1 < ASide; ++Y)
    for (int X = 0; X + 1 < ASide; ++X) {
      const auto A = std::uint32_t(Y * ASide + X), B = A + 1, C = A + std::uint32_t(ASide), E = C + 1;
      Indices.insert(Indices.end(), {A, B, C, B, E, C});
    }
  Mesh->SetVertexFormat({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0, TVertexFormat::TexCoord0,
                         TVertexFormat::BiNormal, TVertexFormat::Tangent});
  Mesh->AddVertices(V, 0, int(V.size()));
  Mesh->AddIndices(std::span<const std::uint32_t>(Indices), 0, int(Indices.size()), 0);
  return Model;
}

// What the exporter writes of a plane with constant attributes, zipped: indentation grows with
// nesting, so its indented text inflates more than 64 times under eight groups; each loads back.
TEST(KmdBodyLarge, ZippedConstantPlanesUnderGroupsReadBack) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  const std::unique_ptr<TModelDef> Def = ConstantPlane(400, 8);
  const std::string Want = Def->ToJSON()->ToJSON();
  struct TCase {
    const char* Name;
    TVexarisKMDFormat Format;
    TVexarisKMDOptions Options;
  };
  const TCase Cases[] = {
      {"JSON compact zipped", TVexarisKMDFormat::JSONFormat, {O::Zipped}},
      {"JSON beautified zipped", TVexarisKMDFormat::JSONFormat, {O::Zipped, O::Beautified}},
      {"JSON beautified zipped at level 9", TVexarisKMDFormat::JSONFormat, {O::Zipped, O::Beautified, O::MaxCompression}},
      {"BSON zipped", TVexarisKMDFormat::BSONFormat, {O::Zipped}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::unique_ptr<TModelDef> Back;
    ASSERT_NO_THROW(Back = ReadKmd(KmdBytes(*Def, C.Format, C.Options)));
    EXPECT_EQ(Back->ToJSON()->ToJSON(), Want);
  }
}

// A million vertices under four groups, saved with the exporter's defaults (indented JSON of
// 1.1 GiB, not zipped), loads back from its file. The model saved is freed before the load, its
// compact text kept to compare with: the two models and their trees need not be held at once.
TEST(KmdBodyLarge, AMillionVerticesSavedWithTheDefaultsLoadBack) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  Testing::TTempDir Dir;
  const std::string File = Dir.File("plane.kmd");
  std::string Want;
  {
    const std::unique_ptr<TModelDef> Def = ConstantPlane(1000, 4);
    TVexarisKMDExporter().SaveToFile(Def.get(), File);
    Want = Def->ToJSON()->ToJSON();
  }
  ASSERT_GT(std::filesystem::file_size(File), std::uintmax_t(KMDMaxBodySize));
  RecordProperty("FileBytes", std::to_string(std::filesystem::file_size(File)));
  TFileStream S(File, fmOpenRead);
  TVexarisLoaderKMD Loader;
  std::unique_ptr<TModelDef> Back;
  const auto Start = std::chrono::steady_clock::now();
  ASSERT_NO_THROW(Back.reset(Loader.LoadModelDefFromStream(&S, TVexarisLoadOptions::Create("model.kmd"))));
  RecordProperty("LoadMilliseconds", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::steady_clock::now() - Start).count()));
  ASSERT_NE(Back, nullptr);
  const std::string Got = Back->ToJSON()->ToJSON();
  Back.reset();
  EXPECT_EQ(Got.size(), Want.size());
  EXPECT_TRUE(Got == Want) << "the model loaded back differs from the one saved";
}

// A zipped file of 8 KB: a mesh whose format names every attribute (160 bytes a vertex) and whose
// one colour array holds as many zeros as it states vertices (4,128,769: a 660 MB buffer).
std::string EveryAttributeMesh() {
  const int Repeats = 126;
  std::string Zeros;
  for (int I = 0; I < 32768; ++I) Zeros += "0,";
  const std::string Count = std::to_string(Repeats * 32768 + 1);
  const std::string Head = R"({"Type":"Vexaris.DefTypes.TModelDef","Id":"X","Children":[{"Type":"Vexaris.DefTypes.TMeshDef",)"
                           R"("VertexFormat":"Vertex,Normal,Color0,Color1,Color2,Color3,ColorF0,ColorF1,ColorF2,ColorF3,)"
                           R"(TexCoord0,TexCoord1,TexCoord2,TexCoord3,BiNormal,Tangent","VertexCount":)" +
                           Count + R"(,"VerticesDataType":"Values","Vertices":{"Color0":[)";
  return Header(1, 0x02) + ZippedRun(Head, Zeros, Repeats, "0]}}]}");
}

#ifndef VEXARIS_HEAP_HOOKS
// A line of /proc/self/status ("VmRSS:", "VmHWM:") in bytes.
std::int64_t StatusBytes(const char* AField) {
  std::ifstream In("/proc/self/status");
  std::string Line;
  while (std::getline(In, Line))
    if (Line.starts_with(AField)) return std::atoll(Line.c_str() + std::strlen(AField)) * 1024;
  return -1;
}

// Without the sanitizer's hooks: ALoad runs on this thread once the free heap went back to the
// system and the peak of resident memory was reset; the figure is that peak above what the
// process then held (-1 when the peak cannot be reset). The other threads of the process (the
// GL driver's) stay idle meanwhile; a child could not be forked beside them.
std::int64_t ProcessPeakOf(const std::function<std::string()>& ALoad, std::string& AError) {
  malloc_trim(0);
  {
    std::ofstream Clear("/proc/self/clear_refs");
    Clear << "5";
    if (!Clear.flush()) return -1;
  }
  const std::int64_t Base = StatusBytes("VmRSS:");
  AError = ALoad();
  return StatusBytes("VmHWM:") - Base;
}
#endif

// Loads AFile (a model whose Id is X), holding less than ABound on the loading thread (in a
// build without the sanitizers, the process's resident memory above what it held before); records the peak and the time under
// AName. The error, or "" when it loads.
std::string LoadWithinBound(const std::string& AFile, const std::string& AName, std::int64_t ABound) {
  const auto Load = [&] {
    std::string Error;
    try {
      if (ReadKmd(AFile)->Id != "X") Error = "the model's Id is not X";
    } catch (const std::exception& E) {
      Error = E.what();
    }
    return Error;
  };
  std::string Error;
  const auto Start = std::chrono::steady_clock::now();
#ifdef VEXARIS_HEAP_HOOKS
  const std::int64_t Peak = Testing::ThreadPeakHeapOf([&] { Error = Load(); });
#else
  const std::int64_t Peak = ProcessPeakOf(Load, Error);
  EXPECT_GE(Peak, 0) << "the peak of resident memory could not be reset";
#endif
  EXPECT_LT(Peak, ABound);
  testing::Test::RecordProperty("PeakBytes " + AName, std::to_string(Peak));
  testing::Test::RecordProperty("Milliseconds " + AName,
                                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - Start).count()));
  return Error;
}

// Bodies of about 1 MB inflating to a GiB are refused, or read, holding far less than that: the
// peak counts what the loading thread holds, whatever other threads do.
TEST(KmdBodyLarge, ZippedBodiesOfAGibibyteStayCheap) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  std::string Zeros, Blanks(1 << 16, ' '), Nulls(1 << 16, '\0');
  for (int I = 0; I < (1 << 15); ++I) Zeros += "0,";
  const std::string Model = R"({"Type":"Vexaris.DefTypes.TModelDef","Id":"X",)";
  std::string BsonHead = "\x40\x00\x00\x00\x05" "b" "\x00" "\x00\x00\x00\x40\x00"s;  // binary stating 1 GiB
  struct TCase {
    const char* Name;
    std::string File;
    const char* Want;  // the error, or "" when the model loads
  };
  const TCase Cases[] = {
      {"\"0,\" under a member the model does not know",
       Header(1, 0x02) + ZippedRun(Model + R"("Unknown":[)", Zeros, 1 << 14, "0]}"), "KMD body: inflated size exceeds the limit"},
      {"blanks between members", Header(1, 0x02) + ZippedRun(Model, Blanks, 1 << 14, R"("Children":[]})"), ""},
      {"BSON running past its stated size", Header(0, 0x02) + ZippedRun(BsonHead, Nulls, 1 << 14, ""),
       "failed to read bson data: document size does not match its bytes"},
      {"BSON stating a GiB", Header(0, 0x02) + ZippedRun("\x00\x00\x00\x40"s, Nulls, 1 << 14, ""),
       "KMD body: inflated size exceeds the limit"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_LT(C.File.size(), 1200000u);
    EXPECT_EQ(LoadWithinBound(C.File, C.Name, KMDMinInflateLimit + KMDMinValuesLimit + (std::int64_t(32) << 20)), C.Want);
  }
}

// A zipped body that would keep more than a reader takes of its size (66 MiB of one letter, 0.1 MB
// zipped) is refused when saved, leaving the file as it was; unzipped it saves and reads back.
TEST(KmdBodyLarge, ZippedBodiesAReaderWouldRefuseAreNotWritten) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  TModelDef Def;
  Def.Id = "Letters";
  Def.Filename = "model.kmd";
  const std::string Letters(66 << 20, 'a');
  Def.Properties().AddOrSetValue("Letters", TValue::From(Letters));
  Testing::TTempDir Dir;
  const std::string File = Dir.File("letters.kmd");
  Testing::WriteFileBytes(File, "old");
  for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
    if (!V.Options.Contains(O::Zipped)) continue;
    SCOPED_TRACE(V.Name);
    try {
      TVexarisKMDExporter::SaveModelDefToFile(&Def, File, V.Format, V.Options);
      ADD_FAILURE() << "saved";
    } catch (const Exception& E) {
      EXPECT_TRUE(E.Message().starts_with("failed to write KMD file: the body of ")) << E.Message();
      EXPECT_TRUE(E.Message().ends_with(", more than 64 times smaller, which a reader refuses; save it unzipped")) << E.Message();
    }
    EXPECT_TRUE(Testing::ReadFileBytes(File) == "old") << "the file was replaced";
  }
  TValue Back;
  ASSERT_TRUE(ReadKmd(KmdBytes(Def, TVexarisKMDFormat::JSONFormat, {}))->Properties().TryGetValue("Letters", Back));
  EXPECT_EQ(Back.AsString(), Letters);
}

// What a writer takes, its reader gives back in every variant: text that is not UTF-8 is refused
// when saved, naming where it is; a zero byte comes back.
TEST(KmdBody, TextsReadBackOrAreRefusedOnSave) {
  struct TCase {
    const char* Name;
    std::string Text;
    bool Valid;
  };
  const TCase Cases[] = {
      {"zero byte", "a\0b"s, true},
      {"controls", "tab\there\x01", true},
      {"two- to four-byte characters", "St\xC3\xBChl \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"byte 0xFF", "a\xFF" "b", false},
      {"cut sequence", "euro \xE2\x82", false},
      {"overlong slash", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"Latin-1", "St\xFChl", false},
  };
  for (const TCase& C : Cases) {
    for (const bool InId : {false, true}) {
      std::unique_ptr<TModelDef> Def = LoadChair();
      Def->Filename = "model.kmd";
      if (InId) Def->Id = C.Text;
      else Def->Properties().AddOrSetValue("Label", TValue::From(C.Text));
      for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
        SCOPED_TRACE(std::string(C.Name) + (InId ? " in the Id, " : " in a property, ") + V.Name);
        if (!C.Valid) {
          const std::string Place = InId ? "Id" : "Properties[1].Value of \"Label\"";  // after the chair's own
          try {
            KmdBytes(*Def, V.Format, V.Options);
            ADD_FAILURE() << "saved";
          } catch (const Exception& E) {
            EXPECT_EQ(E.Message(), "failed to write KMD file: the text of " + Place + " is not valid UTF-8");
          }
          continue;
        }
        std::unique_ptr<TModelDef> Back;
        ASSERT_NO_THROW(Back = ReadKmd(KmdBytes(*Def, V.Format, V.Options)));
        if (InId) {
          EXPECT_EQ(Back->Id, C.Text);
        } else {
          TValue Got;
          ASSERT_TRUE(Back->Properties().TryGetValue("Label", Got));
          EXPECT_EQ(Got.AsString(), C.Text);
        }
      }
    }
  }
}

// A body that does not parse names what is wrong and the byte of the body as stored, also where
// the reader dropped the blanks before it.
TEST(KmdBody, JsonReadErrorsNameTheReasonAndTheByte) {
  const std::string Bad = "{\n    \"Type\": \"Vexaris.DefTypes.TModelDef\",\n    \"Id\": \"X\"\n    \"Children\": []\n}";
  const std::size_t At = Bad.find("\"Children\"");
  const std::string Want = "failed to read json data at byte " + std::to_string(At) + ": Missing a comma or '}' after an object member.";
  EXPECT_EQ(ReadError(Header(1, 0) + Bad), Want);
  EXPECT_EQ(ReadError(Header(1, 0x02) + Deflate(Bad)), Want);
}

// A small zipped file unfolds to a bounded tree whatever it holds: each body inflates to just
// under the least text limit (64 MiB) from a file under 100 KB, and loads or is refused with the
// values' limit, holding at most 256 MB on the loading thread.
TEST(KmdBodyBounds, SmallZippedFilesUnfoldToBoundedTrees) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  const std::string Model = R"({"Type":"Vexaris.DefTypes.TModelDef","Id":"X",)";
  constexpr std::size_t Target = (std::size_t(64) << 20) - 4096;
  // A JSON body: AHead, APiece as often as fits, ALast and ATail.
  const auto Json = [&](const std::string& AHead, const std::string& APiece, const std::string& ALast, const std::string& ATail) {
    std::string Chunk;
    while (Chunk.size() + APiece.size() <= 65536) Chunk += APiece;
    const int Repeats = int((Target - AHead.size() - ATail.size()) / Chunk.size());
    return Header(1, 0x02) + ZippedRun(AHead, Chunk, Repeats, ALast + ATail);
  };
  // A BSON body: a document holding the Id and, under AMember, an array of AElement as often as fits.
  const auto Bson = [&](const std::string& AMember, const std::string& AElement) {
    std::string Chunk;
    while (Chunk.size() + AElement.size() <= 65536) Chunk += AElement;
    const std::int64_t Repeats = std::int64_t(Target / Chunk.size());
    const std::string Id = "\x02" "Id\0"s + "\x02\x00\x00\x00" "X\0"s;
    const auto Le = [](std::int64_t AValue) { return std::string(reinterpret_cast<const char*>(&AValue), 4); };
    const std::int64_t Array = 4 + Repeats * std::int64_t(Chunk.size()) + 1;
    const std::string ArrayHead = "\x04"s + AMember + "\0"s + Le(Array);
    const std::int64_t Whole = 4 + std::int64_t(Id.size() + ArrayHead.size()) + Array - 4 + 1;
    return Header(0, 0x02) + ZippedRun(Le(Whole) + Id + ArrayHead, Chunk, int(Repeats), "\0\0"s);
  };
  const std::string Refused = "KMD body: its values exceed the limit";
  const std::string Buffers = "KMD body: its values and the mesh buffers they declare exceed the limit";
  struct TCase {
    const char* Name;
    std::string File;
    std::string Want;  // the error, or "" when the model loads
  };
  const TCase Cases[] = {
      {"JSON empty objects under an unknown member", Json(Model + R"("Unknown":[)", "{},", "{}", "]}"), Refused},
      {"JSON empty objects as children", Json(Model + R"("Children":[)", "{},", "{}", "]}"), Refused},
      {"JSON empty objects as lights", Json(Model + R"("Lights":[)", "{},", "{}", "]}"), Refused},
      {"JSON empty arrays", Json(Model + R"("Unknown":[)", "[],", "[]", "]}"), Refused},
      {"JSON nulls", Json(Model + R"("Unknown":[)", "null,", "null", "]}"), Refused},
      {"JSON zeros", Json(Model + R"("Unknown":[)", "0,", "0", "]}"), Refused},
      {"JSON empty strings", Json(Model + R"("Unknown":[)", "\"\",", "\"\"", "]}"), Refused},
      {"JSON members", Json(Model + R"("Unknown":{)", "\"a\":0,", "\"a\":0", "}}"), Refused},
      {"JSON one long text", Json(R"({"Type":"Vexaris.DefTypes.TModelDef","Unknown":")", "aaaaaaaa", "", R"(","Id":"X"})"), ""},
      {"BSON nulls", Bson("Unknown", "\x0A\0"s), Refused},
      {"BSON empty documents", Bson("Unknown", "\x03\0\x05\0\0\0\0"s), Refused},
      {"BSON empty documents as children", Bson("Children", "\x03\0\x05\0\0\0\0"s), Refused},
      {"BSON zeros", Bson("Unknown", "\x10\0\0\0\0\0"s), Refused},
      {"BSON empty strings", Bson("Unknown", "\x02\0\x01\0\0\0\0"s), Refused},
      {"a mesh of every attribute whose one colour array states the count", EveryAttributeMesh(), Buffers},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_LT(C.File.size(), 100000u);
    EXPECT_EQ(LoadWithinBound(C.File, C.Name, std::int64_t(256) << 20), C.Want);
  }
}

// A small zipped file made of one element repeated (235,000 times without the sanitizers, 60,000
// under them; numbered where Ids must differ) loads, or is refused with the values' limit, in time
// that grows linearly with the count: every look-up its read makes by Id or by definition goes
// through an index. Times and peaks are recorded as above.
TEST(KmdRepeatedElements, SmallZippedFilesOfOneRepeatedElementLoad) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
#ifdef VEXARIS_HEAP_HOOKS
  constexpr int Count = 60000;
#else
  constexpr int Count = 235000;
#endif
  const std::string Model = R"({"Type":"Vexaris.DefTypes.TModelDef","Id":"X",)";
  const std::string Rig = R"("Children":[{"Id":"Body"}],"Armatures":[{"Id":"Rig","Root":{"Id":"R"}}],)";
  // AHead, APiece(i) for i below ACount joined by commas, ATail; zipped.
  const auto Zipped = [](const std::string& AHead, const std::function<std::string(int)>& APiece, int ACount,
                         const std::string& ATail) {
    std::string Text = AHead;
    for (int I = 0; I < ACount; ++I) Text += (I ? "," : "") + APiece(I);
    return Header(1, 0x02) + Deflate(Text + ATail, 9);
  };
  const auto Same = [](const char* APiece) { return [APiece](int) { return std::string(APiece); }; };
  const auto Numbered = [](const char* ABefore, const char* AAfter) {
    return [ABefore, AAfter](int I) { return ABefore + std::to_string(I) + AAfter; };
  };
  struct TCase {
    const char* Name;
    std::string File;
  };
  const TCase Cases[] = {
      {"stages of one animation", Zipped(Model + R"("Animations":[{"Id":"A","Stages":[)", Numbered(R"({"Id":")", R"("})"), Count, "]}]}")},
      {"tracks of one stage",
       Zipped(Model + R"("Animations":[{"Id":"A","Stages":[{"Id":"S","Interpolators":[)",
              Same(R"({"Type":"TPoint3DInterpolatorDef","Path":"P"})"), Count, "]}]}]}")},
      {"links of one skin", Zipped(Model + Rig + R"("Controllers":[{"Id":"C","Target":"Body","Skin":{"LinkedJoints":[)",
                                   Same(R"({"Joint":"R"})"), Count, "]}}]}")},
      {"skeletons of one skin", Zipped(Model + Rig + R"("Controllers":[{"Id":"C","Target":"Body","Skin":{"Skeletons":[)",
                                       Same(R"("R")"), Count, "]}}]}")},
      {"controllers of one skeleton", Zipped(Model + Rig + R"("Controllers":[)",
                                             Same(R"({"Target":"Body","Skin":{"Skeletons":["R"]}})"), Count, "]}")},
      {"controllers an armature lists", Zipped(Model + R"("Children":[{"Id":"Body"}],"Armatures":[{"Id":"Rig","Controllers":[)",
                                               Same(R"("C")"), Count, R"(]}],"Controllers":[{"Id":"C","Target":"Body"}]})")},
      {"armatures", Zipped(Model + R"("Armatures":[)", Same("{}"), Count, "]}")},
      {"materials", Zipped(Model + R"("Materials":[)", Numbered(R"({"Id":")", R"("})"), Count, "]}")},
      {"sub-materials of two layered materials",
       Zipped(Model + R"("Materials":[{"Id":"L","Kind":7,"Materials":[)", Numbered(R"({"Id":"a)", R"("})"), Count / 2,
              R"(]},{"Id":"M","Kind":7,"Materials":[)" +
                  [&] {
                    std::string Text;
                    for (int I = 0; I < Count / 2; ++I) Text += (I ? "," : "") + R"({"Id":"b)"s + std::to_string(I) + R"("})";
                    return Text;
                  }() +
                  "]}]}")},
      {"meshes naming a material there is not", Zipped(Model + R"("Children":[)", Same(R"({"Material":"M"})"), Count, "]}")},
      {"segments naming a node there is not",
       Zipped(Model + R"("Children":[)", Same(R"({"Type":"Vexaris.DefTypes.TSegmentDef","Reference":"Q"})"), Count, "]}")},
      {"behaviour references of one material",
       Zipped(Model + R"("Behaviours":[{"Id":"B"}],"Materials":[{"Id":"W","BehaviourRefs":[)", Same(R"({"Id":"B"})"), Count, "]}]}")},
      {"lights naming an owner there is not", Zipped(Model + R"("Lights":[)", Same(R"({"Owner":"Z"})"), Count, "]}")},
      {"cameras naming an owner there is not", Zipped(Model + R"("Cameras":[)", Same(R"({"Owner":"Z"})"), Count, "]}")},
      {"lights, numbered", Zipped(Model + R"("Lights":[)", Numbered(R"({"Id":"L)", R"("})"), Count, "]}")},
      {"animations, numbered", Zipped(Model + R"("Animations":[)", Numbered(R"({"Id":"A)", R"("})"), Count, "]}")},
      {"stages moving one node, numbered",
       Zipped(Model + R"("Children":[{"Id":"Body"}],"Animations":[{"Id":"A","Stages":[)",
              Numbered(R"({"Reference":"Body","Id":")", R"("})"), Count / 2, "]}]}")},
      {"behaviours, numbered", Zipped(Model + R"("Behaviours":[)", Numbered(R"({"Id":"B)", R"("})"), Count, "]}")},
      {"group nodes, numbered",
       Zipped(Model + R"("Children":[)", Numbered(R"({"Type":"Vexaris.DefTypes.TGroupDef","Id":"G)", R"("})"), Count, "]}")},
      {"joints of one root, numbered",
       Zipped(Model + R"("Armatures":[{"Id":"Rig","Root":{"Id":"R","Joints":[)", Numbered(R"({"Id":"J)", R"("})"), Count, "]}}]}")},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_LT(C.File.size(), 600000u);
    testing::Test::RecordProperty("FileBytes " + std::string(C.Name), std::to_string(C.File.size()));
    // 235,000 meshes, each with a material reference and an unresolved one listed, take more than
    // the values they are charged: the process's peak reaches about 280 MB.
    const std::string Error = LoadWithinBound(C.File, C.Name, std::int64_t(320) << 20);
    testing::Test::RecordProperty("Result " + std::string(C.Name), Error.empty() ? "loaded" : Error);
    EXPECT_TRUE(Error.empty() || Error == "KMD body: its values exceed the limit") << Error;
  }
}

// The values a reader makes of a body count against its limit: a document whose values a reader
// would refuse from a small zipped body (160,000 point properties in a file of about a MB) is
// refused when saved zipped, and a reader refuses the same body zipped by hand; unzipped it saves
// and loads. Two suites, each in a process of its own within the time a test may take.
std::unique_ptr<TModelDef> ManyPointProperties() {
  auto Def = std::make_unique<TModelDef>();
  Def->Id = "Many";
  Def->Filename = "model.kmd";
  for (int I = 0; I < 160000; ++I) Def->Properties().AddOrSetValue("P" + std::to_string(I), TValue(TPoint3D::Create(float(I % 7), 0, 1)));
  return Def;
}

TEST(KmdZippedValues, ZippedBodiesWhoseValuesAReaderWouldRefuseAreNotWritten) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  const std::unique_ptr<TModelDef> Def = ManyPointProperties();
  const std::int64_t Charge = JSONCharge(*Def->ToJSON());
  ASSERT_GT(Charge, KMDMinValuesLimit);
  for (const Testing::TKmdVariant& V : {Testing::KmdVariants()[3]}) {
    SCOPED_TRACE(V.Name);
    try {
      KmdBytes(*Def, V.Format, V.Options);
      ADD_FAILURE() << "saved";
    } catch (const Exception& E) {
      EXPECT_TRUE(E.Message().starts_with("failed to write KMD file: its values and the mesh buffers they declare take ")) << E.Message();
      EXPECT_TRUE(E.Message().ends_with("; save it unzipped")) << E.Message();
    }
  }
  const std::string Plain = KmdBytes(*Def, TVexarisKMDFormat::JSONFormat, {});
  const std::string File = Header(1, 0x02) + Deflate(Plain.substr(32), 9);
  ASSERT_LT(KMDLoadLimits(true, std::int64_t(File.size()) - 32).Values, Charge);
  EXPECT_EQ(ReadError(File), "KMD body: its values exceed the limit");
}

TEST(KmdUnzippedValues, UnzippedTheyLoad) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  const std::unique_ptr<TModelDef> Def = ManyPointProperties();
  for (const Testing::TKmdVariant& V : {Testing::KmdVariants()[0]}) {
    SCOPED_TRACE(V.Name);
    std::unique_ptr<TModelDef> Back;
    ASSERT_NO_THROW(Back = ReadKmd(KmdBytes(*Def, V.Format, V.Options)));
    EXPECT_EQ(Back->Properties().Count(), 160000u);
  }
}

// The largest and smallest numbers of both float types, and negative zero, read back as written
// from every variant and from mesh JSON: as double and single properties, and in mesh data.
TEST(KmdBody, NumbersAtTheEdgesOfTheirTypesReadBack) {
  const double Doubles[] = {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                            -0.0, 9.2e18, 9.3e18, -9.3e18, 1e19, -1e19, 1.9e20, -1.9e20, 9.99e20, -9.99e20, 1e21, 3.0};
  const float Singles[] = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(), -0.0f,
                           9.3e18f, -1e19f, 1.9e20f, -9.99e20f};
  TModelDef Def;
  Def.Id = "Edges";
  Def.Filename = "model.kmd";
  for (std::size_t I = 0; I < std::size(Doubles); ++I) Def.Properties().AddOrSetValue("D" + std::to_string(I), TValue(Doubles[I]));
  for (std::size_t I = 0; I < std::size(Singles); ++I) Def.Properties().AddOrSetValue("S" + std::to_string(I), TValue(Singles[I]));
  const TVertexFormats Format{TVertexFormat::Vertex, TVertexFormat::TexCoord0};
  TVertexBuffer Buffer(Format, 5);
  for (int I = 0; I < 5; ++I) {
    const float V = Singles[I];
    Buffer.SetVertices(I, TPoint3D::Create(V, -V, V));
    Buffer.SetTexCoord(0, I, TPointF(V, 1));
  }
  auto* Mesh = new TMeshDef(&Def);
  Mesh->Id = "Edges";
  Def.AddMesh(Mesh);
  Mesh->SetVertices(&Buffer);
  Mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2, 2, 3, 4}, 0, 6, 0);
  const auto Same = [](double A, double B) { return std::memcmp(&A, &B, sizeof(A)) == 0; };
  const auto Check = [&](TModelDef& ABack, bool AJson) {
    for (std::size_t I = 0; I < std::size(Doubles); ++I) {
      TValue V;
      ASSERT_TRUE(ABack.Properties().TryGetValue("D" + std::to_string(I), V));
      EXPECT_TRUE(Same(V.AsExtended(), Doubles[I])) << I << " " << V.AsExtended();
      // BSON keeps integers as doubles too: a whole double within 64 bits comes back as an integer.
      const bool Integer = !AJson && Doubles[I] == std::trunc(Doubles[I]) && std::fabs(Doubles[I]) < 9223372036854775808.0 &&
                           !std::signbit(Doubles[I]);
      if (!Integer) {
        EXPECT_EQ(V.Kind(), tkFloat) << I;
      }
    }
    for (std::size_t I = 0; I < std::size(Singles); ++I) {
      TValue V;
      ASSERT_TRUE(ABack.Properties().TryGetValue("S" + std::to_string(I), V));
      float Back = 0;
      ASSERT_TRUE(TryDoubleToSingle(V.AsExtended(), Back)) << I;
      EXPECT_TRUE(std::memcmp(&Back, &Singles[I], sizeof(float)) == 0) << I;
    }
    const TMeshDef* Read = ABack.FindMeshById("Edges", true);
    ASSERT_NE(Read->VertexSource(), nullptr);
    ASSERT_EQ(Read->VertexSource()->Size(), Buffer.Size());
    EXPECT_EQ(0, std::memcmp(Read->VertexSource()->Buffer(), Buffer.Buffer(), std::size_t(Buffer.Size())));
  };
  for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
    SCOPED_TRACE(V.Name);
    std::unique_ptr<TModelDef> Back;
    ASSERT_NO_THROW(Back = ReadKmd(KmdBytes(Def, V.Format, V.Options)));
    Check(*Back, V.Format == TVexarisKMDFormat::JSONFormat);
  }
  SCOPED_TRACE("mesh JSON");
  TModelDef Back;
  const std::unique_ptr<TJSONValue> Text = TJSONValue::ParseJSONValue(Def.ToJSON()->ToJSON(), true);
  ASSERT_NO_THROW(Back.FromJSON(static_cast<TJSONObject*>(Text.get())));
  Check(Back, true);
}

// A body that does not parse names the byte where the fault starts, where the reader dropped a
// run of blanks too (also one that runs on over the reader's 64 KiB steps): the same byte a reader
// of the text as stored names.
TEST(KmdBody, JsonReadErrorsNameTheFirstByteOfTheFault) {
  const std::string Head = R"({"Type":"Vexaris.DefTypes.TModelDef","Id":"X","A":)";
  for (const std::string& Bad : {Head + "-    1}", Head + "[1,-\n\t  2]}", Head + "-" + std::string(70000, ' ') + "1}",
                                 Head + "[tru  e]}", Head + "t   }", Head + "[n  ,1]}", Head + "-  }", Head + "[1,-\t ]}",
                                 Head + "1.  }", Head + "[2e \n]}", Head + "[tr" + std::string(70000, ' ') + "]}",
                                 Head + "[  x]}", Head + "[1   :]}"}) {
    std::int64_t Want = -1;
    try {
      TJSONValue::ParseJSONValue(Bad, true);
    } catch (const EJSONParseException& E) {
      Want = E.Offset();
    }
    ASSERT_GE(Want, 0);
    for (const std::string& File : {Header(1, 0) + Bad, Header(1, 0x02) + Deflate(Bad)}) {
      const std::string Error = ReadError(File);
      EXPECT_TRUE(Error.starts_with("failed to read json data at byte " + std::to_string(Want) + ":")) << Error;
    }
  }
}

// Member names BSON cannot hold (a zero byte) are refused on save by every variant, naming where
// they are, so that no variant gives back another name.
TEST(KmdBody, MemberNamesWithAZeroByteAreRefusedOnSave) {
  for (const std::string& Name : {"abc\0"s, "a\0b"s}) {
    std::unique_ptr<TModelDef> Def = LoadChair();
    Def->MetaData()->SetTagAsString(Name, "x");
    for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
      SCOPED_TRACE(V.Name);
      try {
        KmdBytes(*Def, V.Format, V.Options);
        ADD_FAILURE() << "saved";
      } catch (const Exception& E) {
        EXPECT_TRUE(E.Message().starts_with("failed to write KMD file: the text of MetaData member name")) << E.Message();
        EXPECT_TRUE(E.Message().ends_with(" holds a zero byte")) << E.Message();
      }
    }
  }
}


// Ordinary scenes of many small parts (20,000 lights, 50,000 group nodes, 10,000 four-vertex meshes
// each with its own transform) save in every variant and load back with the default options, and so
// do the zipped files the writer made before values counted against a limit (the same body, zipped
// at the level the options ask). What a reader charges stays close to what the tree takes.
// One suite a kind, so that each runs in a process of its own within the time a test may take.
struct TScene {
  const char* Name;
  std::unique_ptr<TModelDef> Def;
};

// The variants of one body form (JSON compact, JSON beautified or BSON), unzipped and zipped.
void OrdinarySceneSavesAndLoads(TScene S, TVexarisKMDFormat AFormat, bool ABeautified) {
  {
    SCOPED_TRACE(S.Name);
    const std::string Want = S.Def->ToJSON()->ToJSON();
    const std::int64_t Charge = KMDLoadCharge(*S.Def->ToJSON());
    ::testing::Test::RecordProperty(std::string("Charge ") + S.Name, std::to_string(Charge));
#ifdef VEXARIS_HEAP_HOOKS
    // What a load holds once it made the tree of the text and the definitions of the tree,
    // against the charge.
    std::int64_t Made = 0;
    Testing::ThreadPeakHeapOf([&] {
      const std::unique_ptr<TJSONValue> Read = TJSONValue::ParseJSONValue(Want, true);
      TModelDef Back;
      Back.FromJSON(static_cast<TJSONObject*>(Read.get()));
      Made = Testing::GThreadHeld;
    });
    EXPECT_GE(Charge, Made);
    EXPECT_LT(Charge, Made * 3 / 2);
    ::testing::Test::RecordProperty(std::string("MadeBytes ") + S.Name, std::to_string(Made));
#endif
    // The whole text once, the counts of lights and nodes and the last one's text each time.
    bool Compared = false;
    const auto Same = [&](TModelDef& ABack) {
      if (!Compared) {
        EXPECT_EQ(ABack.ToJSON()->ToJSON(), Want);
      }
      Compared = true;
      const auto Count = [](const auto* AList) { return AList ? AList->size() : 0u; };
      EXPECT_EQ(Count(ABack.Lights()), Count(S.Def->Lights()));
      EXPECT_EQ(Count(ABack.Children()), Count(S.Def->Children()));
      const auto Last = [](TModelDef& AModel) {
        if (AModel.Lights() && !AModel.Lights()->empty()) return AModel.Lights()->back()->ToJSON()->ToJSON();
        return AModel.Children()->back()->ToJSON()->ToJSON();
      };
      EXPECT_EQ(Last(ABack), Last(*S.Def));
    };
    // The variants unzipped first: the files written before are their bodies zipped.
    std::map<std::pair<TVexarisKMDFormat, std::uint32_t>, std::string> Unzipped;
    std::vector<Testing::TKmdVariant> Variants;
    for (const Testing::TKmdVariant& V : Testing::KmdVariants())
      if (V.Format == AFormat && V.Options.Contains(O::Beautified) == ABeautified) Variants.push_back(V);
    std::stable_partition(Variants.begin(), Variants.end(), [](const Testing::TKmdVariant& V) { return !V.Options.Contains(O::Zipped); });
    for (const Testing::TKmdVariant& V : Variants) {
      SCOPED_TRACE(V.Name);
      TVexarisKMDOptions Plain = V.Options;
      Plain.Exclude(O::Zipped);
      std::unique_ptr<TModelDef> Back;
      if (V.Options.Contains(O::Zipped)) {
        const std::string& Body = Unzipped[{V.Format, std::uint32_t(Plain.Bits())}];
        ASSERT_FALSE(Body.empty());
        const std::string Before = Header(std::int32_t(V.Format), std::uint8_t(V.Options.Bits())) +
                                   Deflate(Body.substr(32), KMDCompressionLevel(V.Options));
        ASSERT_NO_THROW(Back = ReadKmd(Before));
        Same(*Back);
      }
      std::string File;
      ASSERT_NO_THROW(File = KmdBytes(*S.Def, V.Format, V.Options));
      ASSERT_NO_THROW(Back = ReadKmd(File));
      Same(*Back);
      // What loading the compact zipped file takes at its peak.
      if (V.Options.Contains(O::Zipped) && !V.Options.Contains(O::Beautified) && V.Format == TVexarisKMDFormat::JSONFormat) {
        EXPECT_EQ(LoadWithinBound(File, std::string(S.Name) + ", " + V.Name, std::int64_t(256) << 20), "");
      }
      if (!V.Options.Contains(O::Zipped)) Unzipped[{V.Format, std::uint32_t(Plain.Bits())}] = std::move(File);
    }
  }
}

TEST(KmdScenesOfLightsCompact, TwentyThousandLightsSaveAndLoad) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  OrdinarySceneSavesAndLoads({"20,000 lights", SceneOfLights(20000)}, TVexarisKMDFormat::JSONFormat, false);
}

TEST(KmdScenesOfLightsBeautified, TwentyThousandLightsSaveAndLoad) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  OrdinarySceneSavesAndLoads({"20,000 lights", SceneOfLights(20000)}, TVexarisKMDFormat::JSONFormat, true);
}

TEST(KmdScenesOfLightsBson, TwentyThousandLightsSaveAndLoad) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  OrdinarySceneSavesAndLoads({"20,000 lights", SceneOfLights(20000)}, TVexarisKMDFormat::BSONFormat, false);
}

TEST(KmdScenesOfGroupsCompact, FiftyThousandGroupNodesSaveAndLoad) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  OrdinarySceneSavesAndLoads({"50,000 group nodes", SceneOfGroups(50000)}, TVexarisKMDFormat::JSONFormat, false);
}

TEST(KmdScenesOfGroupsBeautified, FiftyThousandGroupNodesSaveAndLoad) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  OrdinarySceneSavesAndLoads({"50,000 group nodes", SceneOfGroups(50000)}, TVexarisKMDFormat::JSONFormat, true);
}

TEST(KmdScenesOfGroupsBson, FiftyThousandGroupNodesSaveAndLoad) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  OrdinarySceneSavesAndLoads({"50,000 group nodes", SceneOfGroups(50000)}, TVexarisKMDFormat::BSONFormat, false);
}

TEST(KmdScenesOfMeshesCompact, TenThousandSmallMeshesSaveAndLoad) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  OrdinarySceneSavesAndLoads({"10,000 small meshes", SceneOfMeshes(10000)}, TVexarisKMDFormat::JSONFormat, false);
}

TEST(KmdScenesOfMeshesBeautified, TenThousandSmallMeshesSaveAndLoad) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  OrdinarySceneSavesAndLoads({"10,000 small meshes", SceneOfMeshes(10000)}, TVexarisKMDFormat::JSONFormat, true);
}

TEST(KmdScenesOfMeshesBson, TenThousandSmallMeshesSaveAndLoad) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  OrdinarySceneSavesAndLoads({"10,000 small meshes", SceneOfMeshes(10000)}, TVexarisKMDFormat::BSONFormat, false);
}

// A program sets the limit through the load options, and the exporter given the same limit refuses
// just what that loader refuses: a model whose load charges L saves and loads under L in every
// variant, and under L - 1 neither saves nor loads (a file saved under L is refused). The charge
// counts the mesh buffers a document declares before they are made.
// Also for bodies with a number of a three-digit exponent (a DBL_MAX property), numbers of more than
// 17 digits (singles below 0.01), and arrays where long numbers come before another kind of element
// (a record with a NaN component, which reads back as NaN).
TEST(KmdBody, TheLoadLimitHoldsForExporterAndLoaderAlike) {
  std::unique_ptr<TModelDef> Def;
  const auto Save = [&](const Testing::TKmdVariant& AVariant, std::int64_t ALimit) {
    TVexarisKMDExporter E;
    E.SetFormat(AVariant.Format);
    E.SetOptions(AVariant.Options);
    E.SetLoadLimit(ALimit);
    TMemoryStream S;
    E.SaveToStream(Def.get(), &S);
    return Testing::StreamBytes(S);
  };
  const auto Load = [](const std::string& ABytes, std::int64_t ALimit) {
    TStringStream S(ABytes);
    TVexarisLoadOptions Options = TVexarisLoadOptions::Create("model.kmd");
    Options.LoadLimit = ALimit;
    return std::unique_ptr<TModelDef>(TVexarisLoaderKMD().LoadModelDefFromStream(&S, Options));
  };
  for (int Kind = 0; Kind < 4; ++Kind) {
  SCOPED_TRACE(Kind);
  Def = SceneOfMeshes(40);
  for (int I = 0; I < 200; ++I) Def->Properties().AddOrSetValue("P" + std::to_string(I), TValue(TPoint3D::Create(float(I % 7), 0, 1)));
  if (Kind == 1) Def->Properties().AddOrSetValue("Far", TValue(std::numeric_limits<double>::max()));
  if (Kind == 2) {
    TVertexBuffer Buffer(TVertexFormats{TVertexFormat::Vertex}, 3000);
    for (int I = 0; I < 3000; ++I) Buffer.SetVertices(I, TPoint3D::Create(float(I % 100) * 0.0001f, 0.0005f, 1e-30f));
    Def->FindMeshById("Quad0", true)->SetVertices(&Buffer);
  }
  if (Kind == 3)
    for (int I = 0; I < 50; ++I)
      Def->Properties().AddOrSetValue("N" + std::to_string(I), TValue(TPoint3D::Create(-std::numeric_limits<float>::denorm_min(),
                                                                                      std::nanf(""), 1)));
  const std::int64_t Charge = KMDLoadCharge(*Def->ToJSON());
  ASSERT_GT(Charge, JSONCharge(*Def->ToJSON()) + 40 * 4 * 32);  // four vertices of 32 bytes each mesh
  for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
    SCOPED_TRACE(V.Name);
    std::string File;
    ASSERT_NO_THROW(File = Save(V, Charge));
    ASSERT_NO_THROW(Load(File, Charge));
    try {
      Save(V, Charge - 1);
      ADD_FAILURE() << "saved";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message().substr(0, E.Message().find(" bytes")),
                "failed to write KMD file: its values and the mesh buffers they declare take " + std::to_string(Charge));
    }
    try {
      Load(File, Charge - 1);
      ADD_FAILURE() << "loaded";
    } catch (const Exception& E) {
      EXPECT_TRUE(E.Message().starts_with("KMD body: its values")) << E.Message();
    }
  }
  }
  // An unzipped body of 8 MB declaring a buffer of 660 MB is refused under a limit of 256 MiB
  // before the buffer is made.
  const std::string Zipped = EveryAttributeMesh();
  TStringStream In(Zipped.substr(32));
  const std::vector<std::uint8_t> Body = KMDInflate(In);
  const std::string Plain = Header(1, 0) + std::string(Body.begin(), Body.end());
  try {
    Load(Plain, std::int64_t(256) << 20);
    ADD_FAILURE() << "loaded";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "KMD body: its values and the mesh buffers they declare exceed the limit");
  }
}

// A model placed under a mesh comes back as a model with its own document (its materials) from
// mesh JSON and every variant.
TEST(KmdBody, AModelUnderAMeshReadsBackAsAModel) {
  TModelDef Def;
  Def.Id = "X";
  Def.Filename = "model.kmd";
  auto* Mesh = new TMeshDef(&Def);
  Mesh->Id = "Outer";
  Def.AddMesh(Mesh);
  auto* Inner = new TModelDef(Mesh);
  Inner->Id = "Inner";
  Inner->AddMaterial("Metal", new TMaterialDef());
  Mesh->AddMesh(Inner);
  const auto Check = [](TModelDef& ABack) {
    auto* Found = dynamic_cast<TModelDef*>(ABack.FindChildById("Inner", false));
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found->Materials().size(), 1u);
    EXPECT_EQ(Found->GetOwner(), ABack.FindChildById("Outer", false));
  };
  const std::string Want = Def.ToJSON()->ToJSON();
  for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
    SCOPED_TRACE(V.Name);
    std::unique_ptr<TModelDef> Back;
    ASSERT_NO_THROW(Back = ReadKmd(KmdBytes(Def, V.Format, V.Options)));
    Check(*Back);
  }
  SCOPED_TRACE("mesh JSON");
  TModelDef Back;
  const std::unique_ptr<TJSONValue> Text = TJSONValue::ParseJSONValue(Want, true);
  Back.FromJSON(static_cast<TJSONObject*>(Text.get()));
  Check(Back);
}

}  // namespace
}  // namespace Vexaris
