/*
 * Checks how a vertex is written to and read from JSON, compared and hashed, and how vertex keys
 * and index maps behave. SampleVertex supplies the filled record that the round trip and equality
 * tests copy and alter. Vertices that compare equal must hash alike, so both work on snapped
 * coordinates. To catch a change in the hash itself, one test pins a literal value and another
 * rebuilds the hashed record by hand, using SnappedBits for the expected words.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "definitions/DefinitionsTestSupport.h"
#include "definitions/Vexaris.DefTypes.h"

namespace Vexaris {
namespace {

using Testing::ParseObject;

TVertexData SampleVertex() {
  TVertexData v;
  v.Position = TPoint3D::Create(1, -2.5f, 0.125f);
  v.Normal = TPoint3D::Create(0, 1, 0);
  v.Binormal = TPoint3D::Create(1, 0, 0);
  v.Tangent = TPoint3D::Create(0, 0, 1);
  v.TexCoords = {TPointF(0.25f, 0.75f), TPointF(0.5f, 0.5f)};
  v.Colors = {TAlphaColorF::Create(0.1f, 0.2f, 0.3f, 0.4f)};
  v.SmoothGroup = 7;
  return v;
}

TEST(VertexDataTest, EmptyVertexWritesOnlyTheRequiredKeys) {
  EXPECT_EQ(TVertexData::Create().ToJSON()->ToJSON(),
            R"({"Position":"0.0000000 0.0000000 0.0000000","Normal":"0.0000000 0.0000000 0.0000000",)"
            R"("Binormal":"0.0000000 0.0000000 0.0000000","Tangent":"0.0000000 0.0000000 0.0000000","SmoothGroup":0})");
}

TEST(VertexDataTest, RoundTripKeepsSevenAndFourDecimalsButNotFlags) {
  TVertexData v = SampleVertex();
  // Carries more decimals than the JSON keeps: X is written with seven and reads back as
  // 1.1234568, the colour below with four and reads back as 0.1235.
  v.Position.X = 1.123456789f;
  v.Colors[0].R = 0.123456f;
  v.Flags.Include(TVertexDataFlag::CalcNormals);
  TVertexData read;
  read.FromJSON(ParseObject(v.ToJSON()->ToJSON()).get());
  EXPECT_FLOAT_EQ(read.Position.X, 1.1234568f);
  EXPECT_FLOAT_EQ(read.Colors[0].R, 0.1235f);
  EXPECT_EQ(read.TexCoords.size(), 2u);
  EXPECT_FLOAT_EQ(read.TexCoords[1].Y, 0.5f);
  EXPECT_EQ(read.SmoothGroup, 7);
  EXPECT_TRUE(read.Flags.Empty());
}

TEST(VertexDataTest, FromJSONRefusesMissingOrMistypedKeys) {
  // One valid fragment per required key, so the first five cases can each leave one out; the sixth
  // has all five keys but gives SmoothGroup as a string.
  const std::string p = R"("Position":"0 0 0")", n = R"("Normal":"0 0 0")", b = R"("Binormal":"0 0 0")",
                    t = R"("Tangent":"0 0 0")", s = R"("SmoothGroup":1)";
  struct TCase {
    std::string Text;
    std::string Message;
  } cases[] = {
      {"{" + n + "," + b + "," + t + "," + s + "}", "failed to load vertexdata from json - position not found"},
      {"{" + p + "," + b + "," + t + "," + s + "}", "failed to load vertexdata from json - normal not found"},
      {"{" + p + "," + n + "," + t + "," + s + "}", "failed to load vertexdata from json - binormal not found"},
      {"{" + p + "," + n + "," + b + "," + s + "}", "failed to load vertexdata from json - tangent not found"},
      {"{" + p + "," + n + "," + b + "," + t + "}", "failed to load vertexdata from json - smoothgroup not found"},
      {"{" + p + "," + n + "," + b + "," + t + R"(,"SmoothGroup":"3"})",
       "failed to load vertexdata from json - smoothgroup contains invalid value"},
  };
  for (const TCase& c : cases) {
    TVertexData v;
    try {
      v.FromJSON(ParseObject(c.Text).get());
      ADD_FAILURE() << "no exception for " << c.Text;
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), c.Message);
    }
  }
  TVertexData v;
  // A fractional group is accepted and rounded: 2.6 becomes 3, where truncation would give 2.
  v.FromJSON(ParseObject("{" + p + "," + n + "," + b + "," + t + R"(,"SmoothGroup":2.6})").get());
  EXPECT_EQ(v.SmoothGroup, 3);
  EXPECT_THROW(v.FromJSON(ParseObject("{" + p + "," + n + "," + b + "," + t + R"(,"TexCoords":"x",)" + s + "}").get()),
               EInvalidCast);
}

TEST(VertexDataTest, EqualVerticesHashEqual) {
  const TVertexData base = SampleVertex();
  // Positions are snapped in steps of 1e-4: 1 + 1e-5 is 10000.1 steps and rounds to 10000 like the
  // base, while 1 + 2e-4 rounds to 10002. Negative zero differs from zero only in its bits, so
  // comparing raw bytes would fail that case.
  struct TCase {
    const char* Name;
    void (*Change)(TVertexData&);
    bool Equal;
  } cases[] = {
      {"same", [](TVertexData&) {}, true},
      {"negative zero", [](TVertexData& V) { V.Normal.X = -0.0f; }, true},
      {"position within the grid cell", [](TVertexData& V) { V.Position.X += 1e-5f; }, true},
      {"position a step away", [](TVertexData& V) { V.Position.X += 2e-4f; }, false},
      {"texture coordinate", [](TVertexData& V) { V.TexCoords[0].X += 1e-3f; }, false},
      {"colour", [](TVertexData& V) { V.Colors[0].G += 1e-3f; }, false},
      {"smoothing group", [](TVertexData& V) { V.SmoothGroup = 8; }, false},
      {"flags", [](TVertexData& V) { V.Flags.Include(TVertexDataFlag::CalcTangents); }, false},
      {"third texture set", [](TVertexData& V) { V.TexCoords.push_back(TPointF(9, 9)); }, false},
  };
  for (const TCase& c : cases) {
    TVertexData v = base;
    c.Change(v);
    EXPECT_EQ(v.Equals(base), c.Equal) << c.Name;
    EXPECT_EQ(base.Equals(v), c.Equal) << c.Name;
    // Unequal vertices may share a hash, so nothing is asked of the hash for them.
    if (c.Equal) {
      EXPECT_EQ(v.GetHash(), base.GetHash()) << c.Name;
    }
  }
  // Sets beyond the second stay out of the hash but not out of equality.
  TVertexData a = base, b = base;
  a.TexCoords.push_back(TPointF(1, 1));
  b.TexCoords.push_back(TPointF(2, 2));
  EXPECT_EQ(a.GetHash(), b.GetHash());
  EXPECT_FALSE(a.Equals(b));
}

TEST(VertexDataTest, HashIsTheCrcOfTheDocumentedRecord) {
  // Position (1, 0, 0), everything else empty: 104 bytes, 0x3F800000 little-endian at offset 0.
  TVertexData v;
  v.Position = TPoint3D::Create(1, 0, 0);
  EXPECT_EQ(v.GetHash(), 0x97C284D7u);
}

// The record's snapped coordinate as the plain formula gives it: the exact quotient rounded.
std::uint32_t SnappedBits(float AValue, double AStep) {
  // Every NaN becomes the same quiet NaN and infinities pass unchanged. A finite value is divided
  // in double, rounded and scaled back; adding 0.0f turns a negative zero into a positive one.
  // With step 1e-4, -0.00001 is -0.1 steps, rounds to -0 and ends as bits 0.
  float snapped = AValue;
  if (std::isnan(AValue)) snapped = std::numeric_limits<float>::quiet_NaN();
  else if (std::isfinite(AValue)) snapped = float(std::nearbyint(double(AValue) / AStep) * AStep) + 0.0f;
  std::uint32_t bits;
  std::memcpy(&bits, &snapped, sizeof(bits));
  return bits;
}

TEST(VertexDataTest, HashSnapsEveryCoordinateAsTheExactQuotientDoes) {
  // Values on and next to half-way points of each grid (ties go to even), beyond the range where rounding by adding a
  // large constant works, signs, zeros, subnormals and non-finite values, then a spread of
  // magnitudes.
  std::vector<float> values = {0.5f, -0.5f, 0.25f, 1.5f, 0.03125f, -0.09375f, 0.0078125f, 0.00015f, -0.00015f, 0.00025f, 1.5e-6f, 2.5e-6f,
                               32767.5f / 65535.0f, 1e12f, -1e12f, 3e38f, -3e38f, 1e-40f, -0.0f, 0.0f,
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
  // A fixed seed repeats the same values in each run. The top 24 bits fit a float exactly and give
  // a fraction from -0.5 up to, but not including, 0.5, which is then scaled by a power of two
  // from -24 to 23.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    values.push_back(std::ldexp(float(seed >> 8) / float(1 << 24) - 0.5f, int(seed % 48) - 24));
  }
  for (const float x : values) {
    TVertexData v;
    v.Position = TPoint3D::Create(x, 1, 0);
    v.TexCoords = {TPointF(x, 0)};
    v.Colors = {TAlphaColorF::Create(x, 0, 0, 1)};
    // 26 words make the 104 bytes that are hashed. Words not set below stay zero, like the
    // coordinates they stand for; position, texture coordinate and colour each have their own
    // step.
    std::uint32_t record[26] = {};
    record[0] = SnappedBits(x, 1e-4);
    record[1] = SnappedBits(1, 1e-4);
    record[12] = SnappedBits(x, 1e-6);
    record[14] = SnappedBits(x, 1.0 / 65535.0);
    record[17] = SnappedBits(1, 1.0 / 65535.0);
    unsigned char bytes[sizeof(record)];
    // Lays out each word low byte first whatever the host's byte order: byte 5 is word 1 shifted
    // right by 8.
    for (std::size_t k = 0; k < sizeof(bytes); ++k) bytes[k] = static_cast<unsigned char>(record[k / 4] >> (8 * (k % 4)));
    EXPECT_EQ(v.GetHash(), crc32(0, bytes, sizeof(bytes))) << x;
  }
}

TEST(VertexDataTest, VertexIdKeyAndHash) {
  TVertexID id;
  id.Position = 3;
  id.Normal = 5;
  // Count decides how many texture indices end the key: here 7 is appended, while the default id
  // below has none.
  id.Textures.Count = 1;
  id.Textures.Indices[0] = 7;
  EXPECT_EQ(id.GetKey(), "3;5;-1;-1;0;7;");
  TVertexID plain;
  EXPECT_EQ(plain.GetKey(), "0;-1;-1;-1;0;");
  EXPECT_EQ(HashVertexKey("abc"), 3212384u);
  EXPECT_EQ(HashVertexKey("ABC"), 3212384u);
  EXPECT_EQ(id.GetHash(), HashVertexKey("3;5;-1;-1;0;7;"));
}

TEST(VertexDataTest, IndexMapKeepsDistinctIndicesInOrderAndCopiesDeeply) {
  TVertexIndexMap map;
  map.AddIndex(5, 9);
  map.AddIndex(5, 9);
  EXPECT_EQ(*map.Find(5), (std::vector<std::uint32_t>{9}));
  map.AddIndex(5, 11);
  EXPECT_EQ(*map.Find(5), (std::vector<std::uint32_t>{9, 11}));
  // Starts with an entry of its own to show that Assign replaces the content instead of merging.
  // Index 12 is added to the source afterwards, so a shared list would show it in the copy.
  TVertexIndexMap copy;
  copy.AddIndex(1, 1);
  copy.Assign(&map);
  map.AddIndex(5, 12);
  EXPECT_FALSE(copy.ContainsKey(1));
  EXPECT_EQ(*copy.Find(5), (std::vector<std::uint32_t>{9, 11}));
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Count(), 0u);
}

}  // namespace
}  // namespace Vexaris
