// A mesh object holding number texts of every form other tools write (exponents, long digit
// runs, trailing zeros, negative zero, fractions where integers belong) read into the same
// fields, byte for byte, and failing with the same messages, as the reader did before its
// numbers were kept in a faster form. The expected digests were taken from that reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "definitions/DefinitionsTestSupport.h"
#include "definitions/Vexaris.DefTypes.h"
#include "definitions/Vexaris.DefTypes.Utils.h"

namespace Vexaris {
namespace {

using Testing::ParseObject;

// Reads one JSON mesh with unusual number spellings and checks either the resulting fields or the
// exact error message. Fill puts four number texts into the marks of MixedMesh, and FromJSON reads
// the result into a fresh mesh. On success DigestOf turns the mesh into text, using HexOf for the
// raw buffers so that rounding and the sign of zero show up; on failure the exception's message is
// compared instead.
std::string HexOf(const std::uint8_t* AData, std::size_t ASize) {
  std::string out;
  // Two hex digits and the terminating null; a single byte never needs more.
  char digits[3];
  for (std::size_t i = 0; i < ASize; ++i) {
    std::snprintf(digits, sizeof(digits), "%02x", AData[i]);
    out += digits;
  }
  return out;
}

// Every field the reader fills, as text.
std::string DigestOf(const TMeshDef& AMesh) {
  std::string out = "format " + VertexFormatsToString(AMesh.VertexFormat());
  // A missing vertex or index buffer leaves its line out, whereas the map, face and material lines
  // are always written.
  if (const TVertexBuffer* v = AMesh.VertexSource())
    out += "\nvertices " + std::to_string(v->Length()) + " " + HexOf(v->Buffer(), std::size_t(v->Size()));
  if (const TIndexBuffer* i = AMesh.IndexSource())
    out += "\nindices " + std::to_string(int(AMesh.IndexFormat())) + " " + HexOf(i->Buffer(), std::size_t(i->Size()));
  out += "\nmap";
  if (const TVertexIndexMap* map = AMesh.VertexIndexMap())
    for (const auto& [key, list] : *map) {
      // Entries appear in the map's own iteration order, so the digest also pins that order: keys
      // 0, 3, 1, 2 as in the JSON text.
      out += " " + std::to_string(key) + ":";
      for (std::uint32_t index : list) out += std::to_string(index) + ",";
    }
  out += "\nface " + std::to_string(int(AMesh.FaceOrientation()));
  out += "\nmaterial " + (AMesh.Material() ? AMesh.Material()->Id : std::string("-"));
  for (const auto& instance : AMesh.Instances())
    out += "\ninstance " + Point3DToString(instance->Position) + " / " + Point3DToString(instance->Scale);
  return out;
}

// Four vertices; {X} marks the places the failure cases below replace.
const char* const MixedMesh = R"({"Type":"Vexaris.DefTypes.TMeshDef","Id":"m",
 "VertexFormat":"Vertex,Normal,TexCoord0,Color0,BiNormal,Tangent,ColorF0","VertexCount":4.0,
 "VerticesDataType":"Values","Vertices":{
  "Positions":[0,-0,1.5,-2.25E+2,1e-7,3.4028234663852886e38,0.1000000000000000055511151231257827,
               123456789012345678901234,-0.0,{P},7.00,1E1],
  "Normals":[0.5,0.50,0.500,-1,-1.0,-1e0,0.3333333333333333,0.6666666666666666,1e-45,2.5e-3,-7.5,8],
  "TexCoord0":[0.25,0.75,1,0,2.5e-1,7.5E-1,100000000000000000000,-3],
  "Color0":[4294901760,-1,{C},0.5e1],
  "Binormals":[],"Tangents":[1,2,3,4,5,6,7,8,9,10,11,12],
  "ColorF0":[0.1,0.2,0.3,0.4,1,1,1,1,0,0,0,0,0.25,0.5,0.75,1.0]},
 "IndexFormat":1,"IndexCount":6,"IndicesDataType":"Values","Indices":[0,1,2,{I},3.0,2.5],
 "VertexIndexMap":{"0":[0,{M}],"3":[3.4,2,2],"1":[1],"2":[]},
 "FaceOrientation":2.0,"Material":"Mat","Instances":[{"Position":"1 2 3","Scale":"0.5 1e1 -0"},7]})";

// Works on its own copy of the text and replaces the first occurrence of each three-character
// mark. A mark missing from the text makes replace throw std::out_of_range.
std::string Fill(std::string AText, const char* P, const char* C, const char* I, const char* M) {
  for (const auto& [mark, value] : {std::pair{"{P}", P}, {"{C}", C}, {"{I}", I}, {"{M}", M}})
    AText.replace(AText.find(mark), 3, value);
  return AText;
}

TEST(MeshJsonReadCrossCheck, MixedNumberTextsReadAsBefore) {
  TMeshDef mesh(nullptr);
  // The parsed tree is a temporary that lives until the end of this statement, long enough for the
  // whole read.
  mesh.FromJSON(nullptr, ParseObject(Fill(MixedMesh, "-12.5e-1", "16711935", "1", "1.5")).get());
  // Floats are little-endian: the first position 0, -0, 1.5 gives 00000000 00000080 0000c03f. The
  // packed colour follows ColorF0, not Color0: 0.1, 0.2, 0.3, 0.4 become 1a, 33, 4d, 66, stored as
  // 4d331a66. The empty Binormals array leaves zeros. Fractions round to the nearest integer, ties
  // to even: index 2.5 becomes 2 and map value 1.5 becomes 2. In the map, [3.4,2,2] gives 3,2
  // because the repeated 2 is dropped, key 2 stays with an empty list, and the instance entry 7,
  // not being an object, is skipped.
  const std::string Expected =
      "format Vertex,Normal,Color0,ColorF0,TexCoord0,BiNormal,Tangent\n"
      "vertices 4 00000000000000800000c03f0000003f0000003f0000003f4d331a66cdcccc3dcdcc4c3e9a99993ecdcccc3e0000803e0000403f"
      "0000000000000000000000000000803f0000004000004040000061c395bfd633ffff7f7f000080bf000080bf000080bfffffffff0000803f"
      "0000803f0000803f0000803f0000803f00000000000000000000000000000000000080400000a0400000c040cdcccc3dd924d16500000080"
      "abaaaa3eabaa2a3f0100000000000000000000000000000000000000000000000000803e0000403f0000000000000000000000000000e040"
      "00000041000010410000a0bf0000e040000020410ad7233b0000f0c000000041bf8040ff0000803e0000003f0000403f0000803fec78ad60"
      "000040c0000000000000000000000000000020410000304100004041\n"
      "indices 1 000000000100000002000000010000000300000002000000\n"
      "map 0:0,2, 3:3,2, 1:1, 2:\n"
      "face 2\n"
      "material Mat\n"
      "instance 1.0000000 2.0000000 3.0000000 / 0.5000000 10.0000000 0.0000000";
  EXPECT_EQ(DigestOf(mesh), Expected);
}

TEST(MeshJsonReadCrossCheck, BadNumberTextsFailAsBefore) {
  // One text for each mark and the full message expected. The index in a message is the mark's
  // zero-based place in its array, so moving a mark in MixedMesh changes it: {P} is the tenth
  // position, hence index 9.
  struct TCase {
    const char *P, *C, *I, *M, *Message;
  };
  // Each case has one bad text, the other three being valid. Color0 takes both -1 and 4294901760,
  // so its limits are tested just outside the signed minimum and the unsigned maximum. In Indices,
  // -1 parses as an integer and is refused for its sign, with a different message. An exponent
  // without a decimal point, such as 1e3, is refused where an integer belongs, although
  // MixedMesh's 0.5e1 is accepted.
  const TCase cases[] = {
      {"1e39", "0", "1", "1", "'1e39' is not a valid floating point value in \"Positions\" at index 9"},
      {"-3.5e38", "0", "1", "1", "'-3.5e38' is not a valid floating point value in \"Positions\" at index 9"},
      {"1", "4294967296", "1", "1", "'4294967296' is not a valid integer value in \"Color0\" at index 2"},
      {"1", "-2147483649", "1", "1", "'-2147483649' is not a valid integer value in \"Color0\" at index 2"},
      {"1", "1e3", "1", "1", "'1e3' is not a valid integer value in \"Color0\" at index 2"},
      {"1", "0", "1e0", "1", "'1e0' is not a valid integer value in \"Indices\" at index 3"},
      {"1", "0", "-1", "1", "invalid value -1 in \"Indices\" at index 3"},
      {"1", "0", "2147483648", "1", "'2147483648' is not a valid integer value in \"Indices\" at index 3"},
      {"1", "0", "1", "-0.6", "unexpected value in VertexIndexMap - ordinal values expected, but \"-0.6\" found"},
      {"1", "0", "1", "1E0", "'1E0' is not a valid integer value in \"VertexIndexMap\" entry \"0\" at index 1"},
      {"1", "0", "1", "99999999999", "'99999999999' is not a valid integer value in \"VertexIndexMap\" entry \"0\" at index 1"},
  };
  for (const TCase& c : cases) {
    TMeshDef mesh(nullptr);
    // Stays in place if nothing is thrown, so a text that is wrongly accepted shows up as a
    // mismatch.
    std::string message = "no error";
    try {
      mesh.FromJSON(nullptr, ParseObject(Fill(MixedMesh, c.P, c.C, c.I, c.M)).get());
    } catch (const Exception& e) {
      message = e.Message();
    }
    // Prints the four texts, since the cases share this one line and a failure would not otherwise
    // tell which one it was.
    EXPECT_EQ(message, c.Message) << c.P << " " << c.C << " " << c.I << " " << c.M;
  }
}

}  // namespace
}  // namespace Vexaris
