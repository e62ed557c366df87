#pragma once
// Helpers shared by the model-file tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "models/Vexaris.KMD.Exporter.h"
#include "models/Vexaris.KMD.Loader.h"
#include "rtl/Json.h"
#include "rtl/Streams.h"
#include "support/TestSupport.h"

namespace Vexaris::Testing {

// The six body variants: JSON compact and beautified, BSON; each zipped or not.
struct TKmdVariant {
  const char* Name;
  TVexarisKMDFormat Format;
  TVexarisKMDOptions Options;
};
inline const std::vector<TKmdVariant>& KmdVariants() {
  using O = TVexarisKMDOption;
  static const std::vector<TKmdVariant> Variants = {
      {"JSON compact", TVexarisKMDFormat::JSONFormat, {}},
      {"JSON beautified", TVexarisKMDFormat::JSONFormat, {O::Beautified}},
      {"BSON", TVexarisKMDFormat::BSONFormat, {}},
      {"JSON compact zipped", TVexarisKMDFormat::JSONFormat, {O::Zipped}},
      {"JSON beautified zipped", TVexarisKMDFormat::JSONFormat, {O::Zipped, O::Beautified}},
      {"BSON zipped", TVexarisKMDFormat::BSONFormat, {O::Zipped}},
  };
  return Variants;
}

// One line per value, "path = value", in document order: a difference names its pair.
inline void Flatten(const TJSONValue* AValue, const std::string& APath, std::vector<std::string>& AOut) {
  if (const auto* O = dynamic_cast<const TJSONObject*>(AValue)) {
    if (O->Count() == 0) AOut.push_back(APath + " = {}");
    for (const TJSONPair& P : *O) Flatten(P.JsonValue(), APath + "/" + P.JsonString(), AOut);
  } else if (const auto* A = dynamic_cast<const TJSONArray*>(AValue)) {
    if (A->Count() == 0) AOut.push_back(APath + " = []");
    int I = 0;
    for (const auto& E : *A) Flatten(E.get(), APath + "[" + std::to_string(I++) + "]", AOut);
  } else {
    AOut.push_back(APath + " = " + AValue->ToJSON());
  }
}

inline std::vector<std::string> Pairs(const TModelDef& ADef) {
  std::vector<std::string> Lines;
  std::unique_ptr<TJSONObject> J = ADef.ToJSON();
  Flatten(J.get(), "", Lines);
  return Lines;
}

// A BSON body keeps every number's value but not its text ("2.0" comes back as 2): number texts
// normalised to their value.
inline std::vector<std::string> ValuePairs(const TModelDef& ADef) {
  std::vector<std::string> Lines = Pairs(ADef);
  for (std::string& L : Lines) {
    const std::size_t Eq = L.find(" = ");
    const std::string V = L.substr(Eq + 3);
    if (V.empty() || !(std::isdigit(std::uint8_t(V[0])) || V[0] == '-')) continue;
    char Text[40];
    std::snprintf(Text, sizeof(Text), "%.9g", std::stod(V));  // enough for every float
    L = L.substr(0, Eq + 3) + Text;
  }
  return Lines;
}

// The lines in which two flattened documents differ ("-" expected, "+" actual); empty when equal.
inline std::vector<std::string> PairsDiff(const std::vector<std::string>& AWant, const std::vector<std::string>& AGot) {
  std::vector<std::string> D;
  const std::size_t N = std::max(AWant.size(), AGot.size());
  for (std::size_t I = 0; I < N; ++I) {
    const std::string W = I < AWant.size() ? AWant[I] : "<none>";
    const std::string G = I < AGot.size() ? AGot[I] : "<none>";
    if (W != G) {
      D.push_back("- " + W);
      D.push_back("+ " + G);
    }
  }
  return D;
}

// The stored chair document (meshes, groups, materials, behaviours, properties).
inline std::unique_ptr<TModelDef> LoadChair() {
  const std::string Text =
      ReadFileBytes((std::filesystem::path(VEXARIS_TEST_DATA) / "definitions" / "chair-model.json").string());
  std::unique_ptr<TJSONValue> V = TJSONValue::ParseJSONValue(Text, true);
  auto Def = std::make_unique<TModelDef>();
  Def->FromJSON(dynamic_cast<TJSONObject*>(V.get()));
  return Def;
}

inline std::string StreamBytes(TMemoryStream& AStream) {
  return std::string(static_cast<const char*>(AStream.Memory()), std::size_t(AStream.Size()));
}

// A KMD file of ADef written by an exporter with AFormat and AOptions.
inline std::string KmdBytes(TModelDef& ADef, TVexarisKMDFormat AFormat, TVexarisKMDOptions AOptions) {
  TVexarisKMDExporter E;
  E.SetFormat(AFormat);
  E.SetOptions(AOptions);
  TMemoryStream S;
  E.SaveToStream(&ADef, &S);
  return StreamBytes(S);
}

// Reads ABytes (from position APrefix of a stream holding them) with the KMD loader; the caller
// owns the result.
inline std::unique_ptr<TModelDef> ReadKmd(const std::string& ABytes, const std::string& APath = "model.kmd") {
  TStringStream S(ABytes);
  TVexarisLoaderKMD Loader;
  return std::unique_ptr<TModelDef>(Loader.LoadModelDefFromStream(&S, TVexarisLoadOptions::Create(APath)));
}

// ACount meshes of four vertices (positions, normals, texture coordinates), each with its own
// transform.
inline std::unique_ptr<TModelDef> SceneOfMeshes(int ACount) {
  auto Model = std::make_unique<TModelDef>();
  Model->Id = "X";
  Model->Filename = "model.kmd";
  const TVertexFormats Format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0};
  for (int I = 0; I < ACount; ++I) {
    auto* Mesh = new TMeshDef(Model.get());
    Mesh->Id = "Quad" + std::to_string(I);
    Mesh->Transform = TMatrix3D::CreateTranslation(TPoint3D::Create(float(I % 100), 0, float(I / 100)));
    TVertexBuffer Buffer(Format, 4);
    for (int V = 0; V < 4; ++V) {
      Buffer.SetVertices(V, TPoint3D::Create(float(V & 1), 0, float(V >> 1)));
      Buffer.SetNormals(V, TPoint3D::Create(0, 1, 0));
      Buffer.SetTexCoord(0, V, TPointF(float(V & 1), float(V >> 1)));
    }
    Mesh->SetVertices(&Buffer);
    Mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3}, 0, 6, 0);
    Model->AddMesh(Mesh);
  }
  return Model;
}

}  // namespace Vexaris::Testing
