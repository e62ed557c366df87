/*
 * Writes and parses the text forms of definition values through a few shared helpers. Fractions
 * are written by AppendFixed, with FixedList for small records and JoinValues for arrays; number
 * readers cut the text with ForEachPiece and turn each piece into a number or 0. Sets travel as
 * bit masks whose bit numbers index the name tables. The remaining functions stand apart: they
 * clean component names and try variants until one is free, count UTF-16 units in UTF-8 text, copy
 * mesh buffers, and reduce file names from documents to paths under a given directory.
 */
#include "definitions/Vexaris.DefTypes.Utils.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "rtl/Text.h"

namespace Vexaris {

namespace {

// The index of a name is its bit in the set and its value in the enum, so the order must match
// TTextureFlipping.
constexpr const char* TextureFlippingNames[] = {"Vertical", "Horizontal"};
// Same rule: StringToVertexFormats casts the index straight to TVertexFormat, so a moved or
// inserted name changes what stored texts mean.
constexpr const char* VertexFormatNames[] = {"Vertex",    "Normal",    "Color0",    "Color1",   "Color2",  "Color3",
                                             "ColorF0",   "ColorF1",   "ColorF2",   "ColorF3",  "TexCoord0",
                                             "TexCoord1", "TexCoord2", "TexCoord3", "BiNormal", "Tangent"};

// AValue with exactly ADecimals decimals, "." as separator; a value that rounds to zero has no sign.
void AppendFixed(std::string& AOut, double AValue, int ADecimals) {
  // The longest finite double has 309 digits before the point; with sign, point and seven decimals
  // that is 318 characters.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), AValue, std::chars_format::fixed, ADecimals);
  if (ec != std::errc()) {
    AOut += "0";
    return;
  }
  std::string_view text(buffer, std::size_t(end - buffer));
  // With seven decimals -0.00000001 prints as "-0.0000000" and loses its sign here. The finite
  // test keeps "-inf", which has no digit from 1 to 9 either.
  if (std::isfinite(AValue) && !text.empty() && text.front() == '-' && text.find_first_of("123456789") == std::string_view::npos) {
    text.remove_prefix(1);
  }
  AOut += text;
}

// Calls AProc with every trimmed, non-empty piece of AText between ASeparator characters.
template <class F>
void ForEachPiece(std::string_view AText, char ASeparator, F&& AProc) {
  // Empty pieces vanish, so runs of blanks do no harm, but "1,,2" yields two pieces and the 2
  // moves to second place. The loop ends because the last piece sets start to one past the size.
  std::size_t start = 0;
  while (start <= AText.size()) {
    std::size_t stop = AText.find(ASeparator, start);
    if (stop == std::string_view::npos) stop = AText.size();
    const std::string_view piece = Trim(AText.substr(start, stop - start));
    if (!piece.empty()) AProc(piece);
    start = stop + 1;
  }
}

// Fails to 0 in two places: text that is no number, and a number a Single cannot hold. Thus no
// infinity or NaN gets into a value.
float PieceToSingle(std::string_view APiece) {
  double value = 0;
  float single = 0;
  if (!TryStrToFloat(std::string(APiece), value, DefinitionFormatSettings())) return 0;
  if (!TryDoubleToSingle(value, single)) return 0;
  return single;
}

// A refused piece still counts as 0 instead of being dropped, so the numbers after it keep their
// index.
std::int32_t PieceToInt(std::string_view APiece) {
  std::int32_t value = 0;
  if (!TryStrToInt(std::string(APiece), value)) return 0;
  return value;
}

// The numbers of a fixed-size record: "," separates when the text holds one, else a blank.
template <std::size_t N>
std::array<float, N> ReadFixed(std::string_view AText, std::size_t* ACount = nullptr) {
  std::array<float, N> values{};
  std::size_t count = 0;
  // One comma anywhere decides for the whole text: "1, 2, 3" and "1 2 3" both give three numbers,
  // while "1 2,3" has the pieces "1 2" and "3".
  const char separator = AText.find(',') != std::string_view::npos ? ',' : ' ';
  ForEachPiece(AText, separator, [&](std::string_view APiece) {
    // Surplus pieces are counted but not stored, and values without a piece stay 0.
    if (count < N) values[count] = PieceToSingle(APiece);
    ++count;
  });
  if (ACount) *ACount = count;
  return values;
}

template <class T, class F>
std::string JoinValues(const std::vector<T>& AValues, char ASeparator, F&& AAppend) {
  std::string out;
  // Room for about one short number with its separator per value; it saves reallocations and sets
  // no limit.
  out.reserve(AValues.size() * 12);
  for (std::size_t i = 0; i < AValues.size(); ++i) {
    if (i > 0) out += ASeparator;
    AAppend(out, AValues[i]);
  }
  return out;
}

std::string FixedList(std::initializer_list<float> AValues, int ADecimals, char ASeparator) {
  std::string out;
  bool first = true;
  for (float v : AValues) {
    if (!first) out += ASeparator;
    first = false;
    AppendFixed(out, v, ADecimals);
  }
  return out;
}

// Turns names into a mask, whatever their order: "Horizontal,Vertical" gives 2 | 1 = 3, which
// WriteSetBits returns as "Vertical,Horizontal". A repeated name sets the same bit again.
template <std::size_t N>
std::uint64_t ReadSetBits(std::string_view AText, const char* const (&ANames)[N]) {
  std::uint64_t bits = 0;
  std::size_t start = 0;
  while (start <= AText.size()) {
    std::size_t stop = AText.find(',', start);
    if (stop == std::string_view::npos) stop = AText.size();
    // Not trimmed, unlike number pieces, so a name has to follow its comma directly.
    const std::string_view piece = AText.substr(start, stop - start);
    for (std::size_t i = 0; i < N; ++i)
      if (SameText(piece, ANames[i])) bits |= std::uint64_t(1) << i;
    start = stop + 1;
  }
  return bits;
}

// Bits at N and above have no name and are left out.
template <std::size_t N>
std::string WriteSetBits(std::uint64_t ABits, const char* const (&ANames)[N]) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if ((ABits & (std::uint64_t(1) << i)) == 0) continue;
    if (!out.empty()) out += ',';
    out += ANames[i];
  }
  return out;
}

// Length of the UTF-8 sequence starting at AText[AIndex]; 1 for a byte that starts none.
std::size_t SequenceLength(std::string_view AText, std::size_t AIndex, std::uint32_t* ACode = nullptr) {
  const auto lead = static_cast<unsigned char>(AText[AIndex]);
  const std::size_t length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the text counts as one byte, so no read goes past the end.
  if (length == 1 || AIndex + length > AText.size()) {
    if (ACode) *ACode = lead;
    return 1;
  }
  // Keeps the payload bits of the lead byte. For E2 82 AC the mask is 0x7F >> 3 = 0x0F, leaving 2;
  // six bits from each following byte then give 0x82 and 0x20AC.
  std::uint32_t code = lead & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(AText[AIndex + k]);
    // Following bytes must look like 10xxxxxx. Otherwise the length is 1, so the caller resumes at
    // the next byte and does not swallow a valid character after a broken lead.
    if ((next & 0xC0) != 0x80) {
      if (ACode) *ACode = lead;
      return 1;
    }
    code = (code << 6) | (next & 0x3F);
  }
  if (ACode) *ACode = code;
  return length;
}

}  // namespace

const TFormatSettings& DefinitionFormatSettings() {
  // Created once, on the first call, and shared from then on.
  static const TFormatSettings Settings = TFormatSettings::Create();
  return Settings;
}

std::string Point3DToString(const TPoint3D& APoint, char ASeparator) {
  return FixedList({APoint.X, APoint.Y, APoint.Z}, 7, ASeparator);
}

TPoint3D StringToPoint3D(std::string_view AText) {
  const auto v = ReadFixed<3>(AText);
  return TPoint3D::Create(v[0], v[1], v[2]);
}

std::string PointFToString(const TPointF& APoint, char ASeparator) {
  return FixedList({APoint.X, APoint.Y}, 7, ASeparator);
}

TPointF StringToPointF(std::string_view AText) {
  const auto v = ReadFixed<2>(AText);
  return TPointF(v[0], v[1]);
}

std::string Vector3DToString(const TVector3D& AVector, char ASeparator) {
  return FixedList({AVector.X, AVector.Y, AVector.Z, AVector.W}, 7, ASeparator);
}

TVector3D StringToVector3D(std::string_view AText) {
  const auto v = ReadFixed<4>(AText);
  return TVector3D::Create(v[0], v[1], v[2], v[3]);
}

std::string Quaternion3DToString(const TQuaternion3D& AQuaternion, char ASeparator) {
  return Vector3DToString(TVector3D::Create(AQuaternion.ImagPart, AQuaternion.RealPart), ASeparator);
}

TQuaternion3D StringToQuaternion3D(std::string_view AText) {
  const TVector3D v = StringToVector3D(AText);
  return TQuaternion3D::Create(TPoint3D::Create(v.X, v.Y, v.Z), v.W);
}

// Four decimals keep 8-bit channel steps of about 0.0039 apart. Text written without alpha reads
// back with alpha 0.
std::string AlphaColorFToString(const TAlphaColorF& AColor, bool AWithAlpha, char ASeparator) {
  if (AWithAlpha) return FixedList({AColor.R, AColor.G, AColor.B, AColor.A}, 4, ASeparator);
  return FixedList({AColor.R, AColor.G, AColor.B}, 4, ASeparator);
}

TAlphaColorF StringToAlphaColorF(std::string_view AText) {
  // A component the text does not give stays 0, alpha too: "1 0 0" is (1, 0, 0, 0).
  const auto v = ReadFixed<4>(AText, nullptr);
  return TAlphaColorF::Create(v[0], v[1], v[2], v[3]);
}

std::string Matrix3DToString(const TMatrix3D& AMatrix, std::string* ABuilder, char ASeparator) {
  std::string own;
  // One loop serves both cases: it writes to the caller's string or to the local one.
  std::string& out = ABuilder ? *ABuilder : own;
  out.reserve(out.size() + 16 * 12);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // No separator goes before the first element, so a caller appending to existing text has to
      // add its own.
      if (r > 0 || c > 0) out += ASeparator;
      AppendFixed(out, AMatrix(r, c), 7);
    }
  }
  return out;
}

TMatrix3D StringToMatrix3D(std::string_view AText) {
  const std::vector<float> values = StringToSingleArray(AText);
  if (values.empty()) return TMatrix3D::Identity();
  TMatrix3D m;  // all zero: elements without a number are never left undefined
  // Row is the quotient and column the remainder: value 6 goes to row 1, column 2. Numbers after
  // the sixteenth are ignored.
  for (std::size_t i = 0; i < values.size() && i < 16; ++i) m(int(i / 4), int(i % 4)) = values[i];
  return m;
}

std::string SingleArrayToString(const std::vector<float>& AValues, char ASeparator) {
  return JoinValues(AValues, ASeparator, [](std::string& AOut, float AValue) { AppendFixed(AOut, AValue, 7); });
}

std::vector<float> StringToSingleArray(std::string_view AText) {
  std::vector<float> values;
  ForEachPiece(AText, ' ', [&](std::string_view APiece) { values.push_back(PieceToSingle(APiece)); });
  return values;
}

std::string IntegerArrayToString(const std::vector<std::int32_t>& AValues, char ASeparator) {
  return JoinValues(AValues, ASeparator, [](std::string& AOut, std::int32_t AValue) { AOut += std::to_string(AValue); });
}

std::vector<std::int32_t> StringToIntegerArray(std::string_view AText) {
  std::vector<std::int32_t> values;
  ForEachPiece(AText, ' ', [&](std::string_view APiece) { values.push_back(PieceToInt(APiece)); });
  return values;
}

std::string ByteArrayToString(const std::uint8_t* AData, std::int32_t ALength) {
  std::string out;
  if (!AData || ALength <= 0) return out;
  // Three digits and a blank are the most a byte can take, so the string never has to grow.
  out.reserve(std::size_t(ALength) * 4);
  for (std::int32_t i = 0; i < ALength; ++i) {
    out += std::to_string(AData[i]);
    out += ' ';
  }
  return out;
}

std::vector<std::uint8_t> StringToByteArray(std::string_view AText) {
  std::vector<std::uint8_t> values;
  ForEachPiece(AText, ' ', [&](std::string_view APiece) {
    // Keeps the low eight bits instead of clamping: 300 becomes 44 and -1 becomes 255.
    values.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(PieceToInt(APiece)) & 0xFF));
  });
  return values;
}

// ASeparator stands between points, while the coordinates within a point are always parted by
// blanks. StringToPoint3DArray splits at blanks alone, so it needs the default separator to read
// the text back.
std::string Point3DArrayToString(const std::vector<TPoint3D>& APoints, char ASeparator) {
  return JoinValues(APoints, ASeparator, [](std::string& AOut, const TPoint3D& APoint) { AOut += Point3DToString(APoint, ' '); });
}

std::vector<TPoint3D> StringToPoint3DArray(std::string_view AText) {
  return SingleArrayToPoint3DArray(StringToSingleArray(AText));
}

std::vector<TPoint3D> SingleArrayToPoint3DArray(const std::vector<float>& AValues) {
  std::vector<TPoint3D> points;
  points.reserve(AValues.size() / 3);
  // Written as i + 3 <= size because size - 3 would wrap around for fewer than three values. Seven
  // values give two points.
  for (std::size_t i = 0; i + 3 <= AValues.size(); i += 3)
    points.push_back(TPoint3D::Create(AValues[i], AValues[i + 1], AValues[i + 2]));
  return points;
}

std::string TextureFlippingsToString(TTextureFlippings AValue) {
  return WriteSetBits(AValue.Bits(), TextureFlippingNames);
}

TTextureFlippings StringToTextureFlippings(std::string_view AText) {
  return TTextureFlippings::FromBits(ReadSetBits(AText, TextureFlippingNames));
}

std::string VertexFormatsToString(TVertexFormats AValue) { return WriteSetBits(AValue.Bits(), VertexFormatNames); }

TVertexFormats StringToVertexFormats(std::string_view AText) {
  const std::uint64_t bits = ReadSetBits(AText, VertexFormatNames);
  TVertexFormats result;
  // Stops at VertexFormatCount, so no number outside the enum is cast to a member.
  for (int i = 0; i < VertexFormatCount; ++i)
    if (bits & (std::uint64_t(1) << i)) result.Include(static_cast<TVertexFormat>(i));
  return result;
}

// For example "2 b" becomes "_2_b". Empty text stays empty.
std::string SanitizeIdentifier(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  for (std::size_t i = 0; i < AText.size();) {
    const char c = AText[i];
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    out += allowed ? c : '_';
    // One character, however many bytes it takes, becomes one "_".
    i += allowed ? 1 : SequenceLength(AText, i);
  }
  if (!out.empty() && out[0] >= '0' && out[0] <= '9') out.insert(out.begin(), '_');
  return out;
}

bool IsComponentNameFree(const TComponent* AComponent, const std::string& AName) {
  // When this hook is set it decides alone, and neither the global lookup nor the owner chain is
  // consulted.
  if (IsUniqueGlobalComponentNameProc) return IsUniqueGlobalComponentNameProc(AName);
  if (FindGlobalComponent(AName)) return false;
  std::set<const TComponent*> visited;
  // Climbs to the owner, or to the parent component where there is no owner. The visited set ends
  // a circular chain, and a null AComponent leaves just the global lookup.
  for (const TComponent* c = AComponent; c && visited.insert(c).second;) {
    if (c->FindComponent(AName)) return false;
    c = c->Owner() ? c->Owner() : c->GetParentComponent();
  }
  return true;
}

std::string MakeUniqueComponentName(const TComponent* AComponent, const std::string& AName) {
  std::string name = SanitizeIdentifier(AName);
  // A lookup that refuses every name would otherwise loop for ever.
  for (int attempt = 0; attempt < 4096; ++attempt) {
    if (IsComponentNameFree(AComponent, name)) return name;
    // The suffix piles up rather than counting: with "Arm" and "Arm_1" taken, the result is
    // "Arm_1_1".
    name += "_1";
  }
  throw EComponentError("no free component name for '" + AName + "'");
}

std::int64_t GetStringByteSize(std::string_view AText) {
  std::int64_t units = 0;
  for (std::size_t i = 0; i < AText.size();) {
    std::uint32_t code = 0;
    i += SequenceLength(AText, i, &code);
    // Code points from 0x10000 up need a surrogate pair. "A" followed by U+1F600 makes 1 + 2 = 3
    // units, so 6 bytes. A byte that belongs to no valid sequence counts as one unit.
    units += code >= 0x10000 ? 2 : 1;
  }
  return units * 2;
}

void DirtyHackApplyMeshDataBuffers(TMeshData* AMeshData, const TVertexBuffer* AVertices,
                                   const TIndexBuffer* AIndices) {
  if (!AMeshData) return;
  try {
    // Vertices go first, so a failure while copying indices leaves the new vertices in place.
    if (AVertices) {
      try {
        AMeshData->VertexBuffer() = *AVertices;
      } catch (const std::exception& E) {
        throw EAbort(std::string("failed to copy vertex data to buffer: ") + E.what());
      }
    }
    // An empty index buffer leaves the mesh's present indices untouched, whereas an empty vertex
    // buffer is still copied.
    if (AIndices && AIndices->Length() > 0) AMeshData->IndexBuffer() = *AIndices;
  } catch (const std::exception& E) {
    throw Exception(std::string("DirtyHackApplyMeshDataBuffers() : ") + E.what());
  }
}

bool TryDoubleToSingle(double AValue, float& AResult) {
  // Halfway between the largest Single and 2^128: from here on a Single rounds to infinity.
  constexpr double Overflow = 0x1.ffffffp+127;
  // Infinities are caught by the magnitude test. AResult is not written when the function returns
  // false.
  if (std::isnan(AValue) || std::fabs(AValue) >= Overflow) return false;
  const float largest = std::numeric_limits<float>::max();
  // Values between the largest Single and the limit are set to that Single explicitly, so the
  // result does not depend on how a cast rounds there. The text 3.40282346638529E38 lies just
  // above it and takes this path.
  AResult = std::fabs(AValue) > double(largest) ? (AValue > 0 ? largest : -largest)
                                                : static_cast<float>(AValue);
  return true;
}

// The pieces of a path, split at "/" and "\" (documents written on other systems use either).
std::vector<std::string> PathPieces(const std::string& APath) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : APath) {
    if (c == '/' || c == '\\') {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  // Added even when empty, so the result has at least one piece and front() and back() are valid.
  // "/a" gives "" and "a"; "a/" gives "a" and "".
  pieces.push_back(piece);
  return pieces;
}

// "." and ".." name directories, not files.
static bool IsUsableFileName(const std::string& AName) { return !AName.empty() && AName != "." && AName != ".."; }

// A file name from a document, confined to ADirectory: a relative name without ".." stays below
// it; an absolute one, one with a drive or one that climbs keeps only its file-name part. Empty
// when nothing usable is left (the asset then refuses the empty name).
std::string ConfinedFileName(const std::string& ADirectory, const std::string& AName, bool AKeepSubfolders) {
  const std::vector<std::string> pieces = PathPieces(AName);
  const std::string& fileName = pieces.back();
  // A name ending in a slash, such as "maps/", has an empty last piece and gives an empty result,
  // without the directory.
  if (!IsUsableFileName(fileName)) return {};
  // An empty first piece means the name began with a slash, so it is absolute. A colon anywhere
  // counts as a drive.
  bool safe = AKeepSubfolders && !pieces.front().empty() && AName.find(':') == std::string::npos;
  // The last piece is left out because the check above has already refused ".." there.
  for (std::size_t i = 0; safe && i + 1 < pieces.size(); ++i)
    if (pieces[i] == "..") safe = false;
  std::string relative;
  if (safe) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      // Drops doubled slashes and "." steps: "maps//./wood.png" becomes "maps/wood.png".
      // Backslashes come out as "/" because the pieces are joined anew.
      if (pieces[i].empty() || pieces[i] == ".") continue;
      if (!relative.empty()) relative += '/';
      relative += pieces[i];
    }
  } else {
    // "C:\maps\wood.png" and "../maps/wood.png" both shrink to "wood.png".
    relative = fileName;
  }
  // Without a directory the relative name is returned alone, since a leading "/" would make it
  // absolute.
  if (ADirectory.empty()) return relative;
  return ADirectory + (ADirectory.back() == '/' ? "" : "/") + relative;
}

}  // namespace Vexaris
