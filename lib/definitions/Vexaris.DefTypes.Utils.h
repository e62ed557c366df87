#pragma once
// Text forms of the values definitions store (points, vectors, colours, matrices, number arrays,
// sets), and a few helpers around component names and mesh data.
//
// Every number is written and read in the fixed en-US format, never the process locale: seven
// decimals for points, vectors, quaternions, matrices and arrays, four for colours. A value that
// rounds to zero is written without a minus sign ("0.0000000", never "-0.0000000").
// Readers never fail: a piece that is not a number, or lies beyond the Single range, counts as 0.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/MeshData.h"
#include "gfx/Types3D.h"
#include "rtl/Colors.h"
#include "rtl/Components.h"
#include "rtl/EnumSet.h"
#include "rtl/Format.h"
#include "rtl/Types.h"

namespace Vexaris {

// How a texture image is mirrored when it is loaded.
enum class TTextureFlipping : std::uint8_t { Vertical, Horizontal };
using TTextureFlippings = TEnumSet<TTextureFlipping, 2>;

// The number format of every definition text (en-US: "." as decimal separator).
const TFormatSettings& DefinitionFormatSettings();

std::string Point3DToString(const TPoint3D& APoint, char ASeparator = ' ');
TPoint3D StringToPoint3D(std::string_view AText);
std::string PointFToString(const TPointF& APoint, char ASeparator = ' ');
TPointF StringToPointF(std::string_view AText);
std::string Vector3DToString(const TVector3D& AVector, char ASeparator = ' ');
TVector3D StringToVector3D(std::string_view AText);
// Imaginary part X, Y, Z, then the real part.
std::string Quaternion3DToString(const TQuaternion3D& AQuaternion, char ASeparator = ' ');
TQuaternion3D StringToQuaternion3D(std::string_view AText);
std::string AlphaColorFToString(const TAlphaColorF& AColor, bool AWithAlpha = true, char ASeparator = ' ');
// R, G, B, A; components the text does not give stay 0, so three numbers give alpha 0.
TAlphaColorF StringToAlphaColorF(std::string_view AText);
// Appends to ABuilder when given (without clearing it) and returns its whole text.
std::string Matrix3DToString(const TMatrix3D& AMatrix, std::string* ABuilder = nullptr, char ASeparator = ' ');
// Blank-separated, row by row. No number at all gives the identity; fewer than sixteen fill the
// leading elements and leave the others 0.
TMatrix3D StringToMatrix3D(std::string_view AText);

std::string SingleArrayToString(const std::vector<float>& AValues, char ASeparator = ' ');
std::vector<float> StringToSingleArray(std::string_view AText);
std::string IntegerArrayToString(const std::vector<std::int32_t>& AValues, char ASeparator = ' ');
std::vector<std::int32_t> StringToIntegerArray(std::string_view AText);
// Each byte in decimal followed by one blank (also after the last).
std::string ByteArrayToString(const std::uint8_t* AData, std::int32_t ALength);
std::vector<std::uint8_t> StringToByteArray(std::string_view AText);
std::string Point3DArrayToString(const std::vector<TPoint3D>& APoints, char ASeparator = ' ');
std::vector<TPoint3D> StringToPoint3DArray(std::string_view AText);
// Consecutive triples; a remainder of one or two numbers is dropped.
std::vector<TPoint3D> SingleArrayToPoint3DArray(const std::vector<float>& AValues);

// Member names in member order joined by ","; readers match names without regard to case and
// ignore pieces that name no member.
std::string TextureFlippingsToString(TTextureFlippings AValue);
TTextureFlippings StringToTextureFlippings(std::string_view AText);
std::string VertexFormatsToString(TVertexFormats AValue);
TVertexFormats StringToVertexFormats(std::string_view AText);

// Every character outside A-Z, a-z, 0-9 and "_" becomes "_"; a leading digit gets "_" in front.
std::string SanitizeIdentifier(std::string_view AText);
// Whether no component AComponent can see (globally, through its owners and parents) bears AName.
bool IsComponentNameFree(const TComponent* AComponent, const std::string& AName);
// SanitizeIdentifier(AName), with "_1" appended as long as the name is taken.
std::string MakeUniqueComponentName(const TComponent* AComponent, const std::string& AName);
// AValue as the nearest Single. False for NaN and for values that round beyond the Single range:
// stored, they would be infinities that no JSON writer can put back. Values just above the
// largest Single (such as its 15-digit text) round to it.
bool TryDoubleToSingle(double AValue, float& AResult);

// The memory a text's characters take: 2 bytes per UTF-16 code unit.
std::int64_t GetStringByteSize(std::string_view AText);

// Makes AMeshData's buffers copies of AVertices (format, length, contents) and, when it holds
// data, of AIndices. Nothing for nil mesh data.
void DirtyHackApplyMeshDataBuffers(TMeshData* AMeshData, const TVertexBuffer* AVertices,
                                   const TIndexBuffer* AIndices);

// The pieces of a path, split at "/" and "\" (documents written on other systems use either).
std::vector<std::string> PathPieces(const std::string& APath);
// A file name from a document, confined to ADirectory: a relative name without ".." stays below
// it (with AKeepSubfolders, else only its file-name part does); an absolute one, one with a drive
// or one that climbs keeps only its file-name part. Empty when nothing usable is left.
std::string ConfinedFileName(const std::string& ADirectory, const std::string& AName, bool AKeepSubfolders);

}  // namespace Vexaris
