// The JSON form of mesh definitions.
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "definitions/Vexaris.DefTypes.Utils.h"
#include "rtl/Format.h"
#include "rtl/Value.h"

namespace Vexaris {

namespace {

struct TAttributeKey {
  const char* Name;
  TVertexFormat Format;
  int Components;
};

// The twelve keys of "Vertices" in their written order; float colours follow them.
constexpr TAttributeKey AttributeKeys[] = {
    {"Positions", TVertexFormat::Vertex, 3},   {"Normals", TVertexFormat::Normal, 3},
    {"Binormals", TVertexFormat::BiNormal, 3}, {"Tangents", TVertexFormat::Tangent, 3},
    {"TexCoord0", TVertexFormat::TexCoord0, 2}, {"TexCoord1", TVertexFormat::TexCoord1, 2},
    {"TexCoord2", TVertexFormat::TexCoord2, 2}, {"TexCoord3", TVertexFormat::TexCoord3, 2},
    {"Color0", TVertexFormat::Color0, 1},       {"Color1", TVertexFormat::Color1, 1},
    {"Color2", TVertexFormat::Color2, 1},       {"Color3", TVertexFormat::Color3, 1},
    {"ColorF0", TVertexFormat::ColorF0, 4},     {"ColorF1", TVertexFormat::ColorF1, 4},
    {"ColorF2", TVertexFormat::ColorF2, 4},     {"ColorF3", TVertexFormat::ColorF3, 4},
};
constexpr int PlainAttributeKeys = 12;
// Values handed to a JSON array at once.
constexpr std::size_t MeshJsonRunLength = 1024;

void AddFloat(TJSONArray& AArray, float AValue) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(AValue)) AArray.Add(std::make_unique<TJSONNull>());
  // The sign of zero is part of the stored value.
  else if (AValue == 0 && std::signbit(AValue)) AArray.AddNumberText("-0");
  else AArray.AddNumber(double(AValue));
}

// Floats gathered in runs and added at once; the values AddFloat writes its own way (no number
// text, negative zero) end a run. The owner flushes the last run.
class TFloatRun {
public:
  explicit TFloatRun(TJSONArray& AArray) : FArray(AArray) {}
  void Add(float AValue) {
    if (AValue == 0 && std::signbit(AValue)) {
      // Added as a run too: a number added alone would make the objects of the whole array.
      static constexpr std::string_view MinusZero = "-0";
      Flush();
      FArray.AddNumberTexts(&MinusZero, 1);
      return;
    }
    if (!std::isfinite(AValue)) {
      Flush();
      AddFloat(FArray, AValue);
      return;
    }
    FValues[FCount++] = AValue;
    if (FCount == MeshJsonRunLength) Flush();
  }
  void Flush() {
    FArray.AddSingles(FValues.get(), FCount);
    FCount = 0;
  }

private:
  TJSONArray& FArray;
  // On the heap: mesh writers recurse through the node tree, and a block on the stack in every
  // level ran a deep tree out of stack.
  std::unique_ptr<float[]> FValues = std::make_unique<float[]>(MeshJsonRunLength);
  std::size_t FCount = 0;
};

std::unique_ptr<TJSONArray> AttributeToJSON(const TVertexBuffer& ABuffer, const TAttributeKey& AKey) {
  auto array = std::make_unique<TJSONArray>();
  if (!ABuffer.Format().Contains(AKey.Format)) return array;
  array->Reserve(std::size_t(ABuffer.Length()) * std::size_t(AKey.Components));
  const int set = AKey.Components == 2   ? int(AKey.Format) - int(TVertexFormat::TexCoord0)
                  : AKey.Components == 1 ? int(AKey.Format) - int(TVertexFormat::Color0)
                                         : int(AKey.Format) - int(TVertexFormat::ColorF0);
  if (AKey.Components == 1) {
    std::vector<std::int64_t> colors(MeshJsonRunLength);
    for (int i = 0; i < ABuffer.Length();) {
      const int count = std::min<int>(int(MeshJsonRunLength), ABuffer.Length() - i);
      for (int k = 0; k < count; ++k) colors[std::size_t(k)] = std::int64_t(ABuffer.Color(set, i + k));
      array->AddIntegers(colors.data(), std::size_t(count));
      i += count;
    }
    return array;
  }
  TFloatRun run(*array);
  for (int i = 0; i < ABuffer.Length(); ++i) {
    switch (AKey.Components) {
      case 3: {
        TPoint3D p;
        if (AKey.Format == TVertexFormat::Vertex) p = ABuffer.Vertices(i);
        else if (AKey.Format == TVertexFormat::Normal) p = ABuffer.Normals(i);
        else if (AKey.Format == TVertexFormat::BiNormal) p = ABuffer.BiNormals(i);
        else p = ABuffer.Tangents(i);
        run.Add(p.X);
        run.Add(p.Y);
        run.Add(p.Z);
        break;
      }
      case 2: {
        const TPointF uv = ABuffer.TexCoord(set, i);
        run.Add(uv.X);
        run.Add(uv.Y);
        break;
      }
      default: {
        const TAlphaColorF c = ABuffer.ColorF(set, i);
        for (const float value : {c.R, c.G, c.B, c.A}) run.Add(value);
        break;
      }
    }
  }
  run.Flush();
  return array;
}

const TJSONNumber& NumberElement(const TJSONValue* AElement) {
  const auto* number = JSONCast<TJSONNumber>(AElement);
  if (!number) RaiseInvalidCast();
  return *number;
}

// Packed colours are written unsigned (0xFFFF0000 as 4294901760); signed 32-bit values, as other
// writers give them, read as the same bits.
TAlphaColor PackedColor(const TJSONValue* AElement) {
  const TJSONNumber& number = NumberElement(AElement);
  if (number.IsFloatText()) return TAlphaColor(std::uint32_t(JSONValueToInt(&number)));
  const std::int64_t value = number.AsInt64();
  if (value < INT32_MIN || value > std::int64_t(UINT32_MAX))
    throw EConvertError(Format("'%s' is not a valid integer value", {number.Value()}));
  return TAlphaColor(std::uint32_t(value));
}

[[noreturn]] void RaiseOrdinal(const std::string& AText);

// Vertex numbers are written as non-negative numbers up to 2^32 - 1.
std::uint32_t OrdinalValue(const TJSONValue* AValue) {
  const TJSONNumber& number = NumberElement(AValue);
  if (number.IsFloatText()) {
    const std::int32_t value = JSONValueToInt(&number);
    if (value < 0) RaiseOrdinal(AValue->Value());
    return std::uint32_t(value);
  }
  const std::string text = number.Value();
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > std::int64_t(UINT32_MAX))
    throw EConvertError(Format("'%s' is not a valid integer value", {text}));
  if (value < 0) RaiseOrdinal(text);
  return std::uint32_t(value);
}

// The elements of an array in order, as the conversions of their objects give them: runs of
// plain numbers are read without their objects (mesh data has millions), any other element
// through its object. An element no conversion takes is refused naming the array's key and the
// element's index.
class TJSONNumberRun {
public:
  // AKey names the array in errors; AEntry, when not empty, the pair of that object it belongs to.
  TJSONNumberRun(const TJSONArray& AArray, std::string_view AKey, std::string_view AEntry = {})
      : FArray(AArray), FKey(AKey), FEntry(AEntry) {}

  float Single() {
    double value = 0;
    float single = 0;
    const bool read = NextDouble(value);
    if (read && TryDoubleToSingle(value, single)) return single;
    const TJSONValue* element = Passed(read);
    // NaN and infinities have no JSON form: written as null, they read back as NaN.
    if (element && element->Null()) return std::numeric_limits<float>::quiet_NaN();
    return Convert(element, [](const TJSONValue* AElement) { return JSONNumberToSingle(NumberElement(AElement)); });
  }
  std::int32_t Int() {
    std::int64_t value = 0;
    const bool read = NextInteger(value);
    if (read && value >= INT32_MIN && value <= INT32_MAX) return std::int32_t(value);
    return Convert(Passed(read), [](const TJSONValue* AElement) { return JSONValueToInt(&NumberElement(AElement)); });
  }
  std::uint32_t Ordinal() {
    std::int64_t value = 0;
    const bool read = NextInteger(value);
    if (read && value >= 0 && value <= std::int64_t(UINT32_MAX)) return std::uint32_t(value);
    return Convert(Passed(read), OrdinalValue);
  }
  TAlphaColor Color() {
    std::int64_t value = 0;
    const bool read = NextInteger(value);
    if (read && value >= INT32_MIN && value <= std::int64_t(UINT32_MAX)) return TAlphaColor(std::uint32_t(value));
    return Convert(Passed(read), PackedColor);
  }
  // Index of the element read last.
  std::size_t Index() const { return FIndex - 1; }

private:
  static constexpr std::size_t MeshJsonRunLength = 256;

  template <class T>
  bool Next(T& AValue, T (&ARun)[MeshJsonRunLength], std::size_t (TJSONArray::*ARead)(std::size_t, std::size_t, T*) const) {
    if (FAt == FRead) {
      FAt = 0;
      FRead = (FArray.*ARead)(FIndex, MeshJsonRunLength, ARun);
      if (FRead == 0) return false;
    }
    AValue = ARun[FAt++];
    ++FIndex;
    return true;
  }
  bool NextDouble(double& AValue) { return Next(AValue, FDoubles, &TJSONArray::ReadDoubles); }
  bool NextInteger(std::int64_t& AValue) { return Next(AValue, FIntegers, &TJSONArray::ReadIntegers); }
  // The element a run did not read (ARead False: the next one, now passed) or read as a value its
  // caller does not take.
  const TJSONValue* Passed(bool ARead) { return FArray.Items(ARead ? FIndex - 1 : FIndex++); }

  template <class TConvert>
  auto Convert(const TJSONValue* AElement, TConvert&& AConvert) -> decltype(AConvert(AElement)) {
    try {
      return AConvert(AElement);
    } catch (const EConvertError& E) {
      Refuse(E.Message());
    } catch (const EInvalidCast&) {
      Refuse("invalid value " + (AElement ? Shown(AElement->ToJSON()) : std::string("none")));
    }
  }
  // Outside text in a message: its start, cut on a character boundary.
  static std::string Shown(std::string AText) {
    constexpr std::size_t Longest = 40;
    if (AText.size() <= Longest) return AText;
    std::size_t cut = Longest;
    while (cut > 0 && (std::uint8_t(AText[cut]) & 0xC0) == 0x80) --cut;
    AText.resize(cut);
    return AText + "...";
  }
  [[noreturn]] void Refuse(const std::string& AReason) const {
    std::string where = "\"" + std::string(FKey) + "\"";
    if (!FEntry.empty()) where += " entry \"" + std::string(FEntry) + "\"";
    throw EConvertError(Format("%s in %s at index %d", {AReason, where, std::int64_t(Index())}));
  }

  const TJSONArray& FArray;
  const std::string_view FKey, FEntry;
  std::size_t FIndex = 0;  // of the next element
  std::size_t FAt = 0, FRead = 0;  // of the run read last (an array's elements are read as one kind)
  double FDoubles[MeshJsonRunLength];
  std::int64_t FIntegers[MeshJsonRunLength];
};

void ReadAttribute(TVertexBuffer& ABuffer, const TAttributeKey& AKey, const TJSONArray& AArray) {
  const int components = AKey.Components;
  if (AArray.Count() % std::size_t(components) != 0) throw EArgumentOutOfRangeException("Argument out of range");
  const std::size_t count = AArray.Count() / std::size_t(components);
  TJSONNumberRun run(AArray, AKey.Name);
  float c[4];  // the vertex's components, read in order
  for (std::size_t v = 0; v < count; ++v) {
    const int i = int(std::min<std::size_t>(v, std::size_t(INT32_MAX)));
    if (components == 1) {
      ABuffer.SetColor(int(AKey.Format) - int(TVertexFormat::Color0), i, run.Color());
      continue;
    }
    for (int k = 0; k < components; ++k) c[k] = run.Single();
    switch (components) {
      case 3: {
        const TPoint3D p = TPoint3D::Create(c[0], c[1], c[2]);
        if (AKey.Format == TVertexFormat::Vertex) ABuffer.SetVertices(i, p);
        else if (AKey.Format == TVertexFormat::Normal) ABuffer.SetNormals(i, p);
        else if (AKey.Format == TVertexFormat::BiNormal) ABuffer.SetBiNormals(i, p);
        else ABuffer.SetTangents(i, p);
        break;
      }
      case 2:
        ABuffer.SetTexCoord(int(AKey.Format) - int(TVertexFormat::TexCoord0), i, TPointF(c[0], c[1]));
        break;
      default:
        ABuffer.SetColorF(int(AKey.Format) - int(TVertexFormat::ColorF0), i, TAlphaColorF::Create(c[0], c[1], c[2], c[3]));
        break;
    }
  }
}

[[noreturn]] void RaiseDataType(const char* AKey) {
  throw Exception(Format("invalid json data type for \"%s\"", {std::string(AKey)}));
}

[[noreturn]] void RaiseDataSize(const char* AKey) {
  throw Exception(Format("invalid json data size for \"%s\"", {std::string(AKey)}));
}

[[noreturn]] void RaiseIndex(std::int64_t AValue, std::size_t AIndex) {
  throw Exception(Format("invalid value %d in \"Indices\" at index %d", {AValue, std::int64_t(AIndex)}));
}

[[noreturn]] void RaiseOrdinal(const std::string& AText) {
  throw Exception(Format("unexpected value in VertexIndexMap - ordinal values expected, but \"%s\" found", {AText}));
}

// Decoded bytes must fill the declared buffer exactly.
std::vector<std::uint8_t> ReadBytes(const TJSONValue* AValue, std::int64_t ADeclaredBytes, const char* AKey) {
  std::vector<std::uint8_t> bytes = StringToByteArray(AValue->Value());
  if (std::int64_t(bytes.size()) != ADeclaredBytes) RaiseDataSize(AKey);
  return bytes;
}

bool ParseOrdinal(std::string_view AText, std::uint32_t& AValue) {
  if (AText.empty()) return false;
  auto [ptr, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), AValue);
  return ec == std::errc() && ptr == AText.data() + AText.size();
}

// The format the vertices of "Vertices" in the values form are read in. Earlier writers named
// VertexFormat beside a buffer with more attributes: every attribute that holds values gets room
// in the format. Packed colours go to the float colours of their set, as always, unless those
// hold values of their own.
TVertexFormats FormatHoldingValues(TVertexFormats AFormat, const TJSONObject& AVertices) {
  const auto holdsValues = [&](const TAttributeKey& AKey) {
    const auto* array = AVertices.Get<TJSONArray>(AKey.Name);
    return array && array->Count() > 0;
  };
  for (int k = 0; k < int(std::size(AttributeKeys)); ++k) {
    const TAttributeKey& key = AttributeKeys[k];
    if (!holdsValues(key)) continue;
    const bool packed = key.Components == 1;
    const TAttributeKey& floatColor = AttributeKeys[std::min<int>(k + 4, int(std::size(AttributeKeys)) - 1)];
    if (packed && AFormat.Contains(floatColor.Format) && !holdsValues(floatColor)) continue;
    AFormat.Include(key.Format);
  }
  return AFormat;
}

bool ValuesForm(const TJSONObject* AValue, const char* ADataType) {
  return TCustomDef::JSONKeyExists(AValue, ADataType) && TCustomDef::ReadJSONValueText(AValue, ADataType, std::string()) == "Values";
}

}  // namespace

// Indices in the given format; ordinals the format does not have raise.
static std::unique_ptr<TIndexBuffer> ReadIndexBuffer(const TJSONObject* AValue, TIndexFormat AFormat, std::int32_t ACount) {
  const TJSONValue* indices = AValue->GetValue("Indices");
  if (!indices) return nullptr;
  const bool values = ValuesForm(AValue, "IndicesDataType");
  const std::int64_t indexSize = AFormat == TIndexFormat::UInt16 ? 2 : 4;
  if (values) {
    const auto* array = dynamic_cast<const TJSONArray*>(indices);
    if (!array) RaiseDataType("Indices");
    if (array->Count() > std::size_t(ACount)) throw EArgumentOutOfRangeException("Argument out of range");
    if (std::size_t(ACount) > array->Count()) RaiseDataSize("Indices");
    auto buffer = std::make_unique<TIndexBuffer>(ACount, AFormat);
    TJSONNumberRun run(*array, "Indices");
    for (std::size_t i = 0; i < array->Count(); ++i) {
      const std::int32_t index = run.Int();
      if (index < 0 || (AFormat == TIndexFormat::UInt16 && index > 0xFFFF)) RaiseIndex(index, i);
      buffer->SetIndices(int(i), index);
    }
    return buffer;
  }
  const std::vector<std::uint8_t> bytes = ReadBytes(indices, indexSize * ACount, "Indices");
  auto buffer = std::make_unique<TIndexBuffer>(ACount, AFormat);
  if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), buffer->Buffer());
  // 32-bit indices from 2^31 on read back negative.
  for (int i = 0; i < buffer->Length(); ++i)
    if (buffer->Indices(i) < 0) RaiseIndex(buffer->Indices(i), std::size_t(i));
  return buffer;
}

void TCustomMeshDef::ReadIndicesFromJSON(const TJSONObject* AValue) {
  const std::int32_t ordinal = ReadJSONInteger(AValue, "IndexFormat", 0);
  if (ordinal < 0 || ordinal > 1) throw Exception("invalid value for \"IndexFormat\"");
  FIndexFormat = TIndexFormat(ordinal);
  const std::int32_t indexCount = ReadJSONInteger(AValue, "IndexCount", 0);
  if (indexCount <= 0) return;
  if (auto buffer = ReadIndexBuffer(AValue, FIndexFormat, indexCount)) TakeIndexSource(std::move(buffer));
}

std::unique_ptr<TJSONObject> TCustomMeshDef::ToJSON() const {
  std::unique_ptr<TJSONObject> result = TTransformDef::ToJSON();
  result->AddPair("IsStatic", std::make_unique<TJSONBool>(FIsStatic));
  // The format of what "Vertices" holds: a buffer set from elsewhere may have other attributes
  // than VertexFormat names.
  result->AddPair("VertexFormat", VertexFormatsToString(FVertexSource ? FVertexSource->Format() : FVertexFormat));
  result->AddPair("VertexCount", std::make_unique<TJSONNumber>(std::int32_t(FVertexSource ? FVertexSource->Length() : 0)));
  result->AddPair("VerticesDataType", "Values");
  auto vertices = std::make_unique<TJSONObject>();
  if (FVertexSource) {
    for (int k = 0; k < int(std::size(AttributeKeys)); ++k) {
      const TAttributeKey& key = AttributeKeys[k];
      if (k >= PlainAttributeKeys && !FVertexSource->Format().Contains(key.Format)) continue;
      vertices->AddPair(key.Name, AttributeToJSON(*FVertexSource, key));
    }
  }
  result->AddPair("Vertices", std::move(vertices));
  result->AddPair("IndexFormat", std::make_unique<TJSONNumber>(std::int32_t(FIndexFormat)));
  result->AddPair("IndexCount", std::make_unique<TJSONNumber>(std::int32_t(FIndexSource ? FIndexSource->Length() : 0)));
  result->AddPair("IndicesDataType", "Values");
  auto indices = std::make_unique<TJSONArray>();
  if (FIndexSource) {
    indices->Reserve(std::size_t(FIndexSource->Length()));
    std::vector<std::int64_t> run(MeshJsonRunLength);  // not on the stack of this recursive writer
    for (int i = 0; i < FIndexSource->Length();) {
      const int count = std::min<int>(int(MeshJsonRunLength), FIndexSource->Length() - i);
      for (int k = 0; k < count; ++k) run[std::size_t(k)] = std::int32_t(FIndexSource->Indices(i + k));
      indices->AddIntegers(run.data(), std::size_t(count));
      i += count;
    }
  }
  result->AddPair("Indices", std::move(indices));
  auto map = std::make_unique<TJSONObject>();
  if (FVertexIndexMap) {
    // One pair per entry (a million for a large mesh): the pair list is not regrown.
    map->Reserve(FVertexIndexMap->Count());
    std::vector<std::int64_t> values;
    for (const auto& [key, list] : *FVertexIndexMap) {
      auto array = std::make_unique<TJSONArray>();
      array->Reserve(list.size());
      values.assign(list.begin(), list.end());
      array->AddIntegers(values.data(), values.size());
      map->AddPair(std::to_string(key), std::move(array));
    }
  }
  result->AddPair("VertexIndexMap", std::move(map));
  result->AddPair("FaceOrientation", std::make_unique<TJSONNumber>(std::int32_t(FFaceOrientation)));
  if (FMaterial) result->AddPair("Material", FMaterial->TargetId());
  else result->AddPair("Material", std::make_unique<TJSONNull>());
  auto instances = std::make_unique<TJSONArray>();
  for (const auto& instance : *FInstances) instances->Add(instance->ToJSON());
  result->AddPair("Instances", std::move(instances));
  return result;
}

std::int64_t TCustomMeshDef::JSONBuffersSize(const TJSONObject& AValue) {
  // As FromJSON reads them; what it refuses before it allocates costs nothing.
  try {
    const std::int64_t vertexCount = ReadJSONInteger(&AValue, "VertexCount", 0);
    if (vertexCount <= 0) return 0;
    std::int64_t size = 0;
    if (const TJSONValue* vertices = AValue.GetValue("Vertices")) {
      TVertexFormats format = StringToVertexFormats(ReadJSONString(&AValue, "VertexFormat", std::string()));
      const bool values = ValuesForm(&AValue, "VerticesDataType");
      if (values) {
        const auto* object = dynamic_cast<const TJSONObject*>(vertices);
        if (!object) return 0;
        format = FormatHoldingValues(format, *object);
      }
      // Decoded bytes are held beside the buffer they fill.
      size += vertexCount * TVertexBuffer(format, 0).VertexSize() * (values ? 1 : 2);
    }
    const std::int32_t ordinal = ReadJSONInteger(&AValue, "IndexFormat", 0);
    const std::int64_t indexCount = ReadJSONInteger(&AValue, "IndexCount", 0);
    if (indexCount <= 0) return size;
    if (AValue.GetValue("Indices")) size += indexCount * (ordinal == 0 ? 2 : 4) * (ValuesForm(&AValue, "IndicesDataType") ? 1 : 2);
    if (const auto* map = AValue.Get<TJSONObject>("VertexIndexMap")) {
      // An entry of the map and its list, whose indices take four bytes each in a list that may double.
      constexpr std::int64_t Entry = 128, Index = 8;
      for (const TJSONPair& pair : *map)
        if (const auto* list = JSONCast<const TJSONArray>(pair.JsonValue())) size += Entry + std::int64_t(list->Count()) * Index;
    }
    return size;
  } catch (const Exception&) {
    return 0;
  }
}

std::int64_t JSONMeshBuffersSize(const TJSONValue& AValue) {
  std::int64_t size = 0;
  JSONForEachObject(AValue, [&](const TJSONObject& AObject) {
    if (AObject.GetValue("VertexCount")) size += TCustomMeshDef::JSONBuffersSize(AObject);
  });
  return size;
}

void TCustomMeshDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TTransformDef::FromJSON(AModel, AValue);
  if (!AValue) return;
  FVertexFormat = StringToVertexFormats(ReadJSONString(AValue, "VertexFormat", std::string()));
  const std::int32_t vertexCount = ReadJSONInteger(AValue, "VertexCount", 0);
  if (vertexCount > 0) {
    if (const TJSONValue* vertices = AValue->GetValue("Vertices")) {
      const bool values = ValuesForm(AValue, "VerticesDataType");
      const std::int64_t vertexSize = TVertexBuffer(FVertexFormat, 0).VertexSize();
      std::unique_ptr<TVertexBuffer> buffer;
      if (values) {
        const auto* object = dynamic_cast<const TJSONObject*>(vertices);
        if (!object) RaiseDataType("Vertices");
        // A count no attribute can fill is refused before anything is allocated.
        std::size_t numbers = 0;
        for (const TAttributeKey& key : AttributeKeys)
          if (const auto* array = object->Get<TJSONArray>(key.Name)) numbers += array->Count();
        if (std::size_t(vertexCount) > numbers) RaiseDataSize("Vertices");
        FVertexFormat = FormatHoldingValues(FVertexFormat, *object);
        buffer = std::make_unique<TVertexBuffer>(FVertexFormat, vertexCount);
        for (const TAttributeKey& key : AttributeKeys) {
          const TJSONValue* value = object->GetValue(key.Name);
          if (!value) continue;
          const auto* array = dynamic_cast<const TJSONArray*>(value);
          if (!array) RaiseInvalidCast();
          ReadAttribute(*buffer, key, *array);
        }
      } else {
        const std::vector<std::uint8_t> bytes = ReadBytes(vertices, vertexSize * vertexCount, "Vertices");
        buffer = std::make_unique<TVertexBuffer>(FVertexFormat, vertexCount);
        if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), buffer->Buffer());
      }
      TakeVertexSource(std::move(buffer));
    }
    ReadIndicesFromJSON(AValue);
    if (ReadJSONInteger(AValue, "IndexCount", 0) > 0) {
      if (const TJSONValue* mapValue = AValue->GetValue("VertexIndexMap")) {
        const auto* map = dynamic_cast<const TJSONObject*>(mapValue);
        if (!map) RaiseInvalidCast();
        if (!FVertexIndexMap) FVertexIndexMap = std::make_unique<TVertexIndexMap>();
        if (FVertexIndexMap->IsEmpty()) FVertexIndexMap->Reserve(map->Count());
        // One list for every entry's indices; the map keeps a copy of its own.
        std::vector<std::uint32_t> indices;
        for (const TJSONPair& pair : *map) {
          const auto* list = JSONCast<TJSONArray>(pair.JsonValue());
          if (!list) RaiseInvalidCast();
          std::uint32_t key = 0;
          if (!ParseOrdinal(pair.JsonString(), key)) RaiseOrdinal(pair.JsonString());
          // Keys are positions of the source (which may have more than this mesh has vertices),
          // values vertices: their users check them against the buffer they index.
          indices.clear();
          TJSONNumberRun run(*list, "VertexIndexMap", pair.JsonString());
          for (std::size_t i = 0; i < list->Count(); ++i) indices.push_back(run.Ordinal());
          FVertexIndexMap->MergeIndices(key, indices);
        }
      }
    }
  }
  const std::int32_t orientation = ReadJSONInteger(AValue, "FaceOrientation", 0);
  if (orientation < 0 || orientation > 2) throw Exception("invalid value for \"FaceOrientation\"");
  FFaceOrientation = TFaceOrientation(orientation);
  if (const auto* material = AValue->Get<TJSONString>("Material")) {
    auto reference = std::make_unique<TMaterialRefDef>();
    reference->Id = material->Value();
    if (AModel) reference->Reference = AModel->FindMaterialById(reference->Id);
    TMaterialRefDef* raw = reference.get();
    SetMaterial(reference.release());
    if (!raw->Reference && AModel) AModel->RegisterLateResolve(raw, AValue);
  }
  if (const auto* instances = AValue->Get<TJSONArray>("Instances")) {
    for (const auto& element : *instances) {
      const auto* object = dynamic_cast<const TJSONObject*>(element.get());
      if (!object) continue;
      auto instance = std::make_unique<TMeshInstanceDef>(this);
      instance->FromJSON(AModel, object);
      FInstances->push_back(std::move(instance));
    }
  }
  if (ReadJSONBoolean(AValue, "IsStatic", false)) SetIsStatic(true);
}

}  // namespace Vexaris
