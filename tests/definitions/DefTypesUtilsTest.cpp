/*
 * Checks the text readers and writers for definition values (points, colours, matrices, arrays and
 * sets) together with helpers for identifiers, component names and mesh buffers. Most tests hand a
 * literal text or value to one free function and compare the result exactly, so separators,
 * decimals and the handling of bad pieces are all fixed here. Readers do not throw on a bad piece
 * but put a default in its place, and they differ in whether a comma separates. The component name
 * test changes process-wide hooks and has to put them back before it ends.
 */
#include "definitions/Vexaris.DefTypes.Utils.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/TestSupport.h"

namespace Vexaris {
namespace {

TEST(DefTypesUtilsTest, PointReaderSplitsAtCommaOrBlank) {
  struct TCase {
    const char* Text;
    TPoint3D Expected;
  };
  const TCase cases[] = {
      {"1,2,3", TPoint3D::Create(1, 2, 3)},
      {"1, 2, 3", TPoint3D::Create(1, 2, 3)},
      {" 1  2  3 ", TPoint3D::Create(1, 2, 3)},
      {"1,2 3", TPoint3D::Create(1, 0, 0)},       // "2 3" is one piece and no number
      {"1 x 3", TPoint3D::Create(1, 0, 3)},       // a piece that is no number counts as 0
      {"1 2 3 4 5", TPoint3D::Create(1, 2, 3)},   // numbers beyond the components are ignored
      {"-1.5e1 \t2", TPoint3D::Create(-15, 2, 0)},  // tabs are trimmed, not separators
      {"", TPoint3D::Zero()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(StringToPoint3D(c.Text), c.Expected);
  }
  EXPECT_EQ(StringToPointF("4,5"), TPointF(4, 5));
  EXPECT_EQ(StringToVector3D("1 2 3 4"), TVector3D::Create(1, 2, 3, 4));
  // The text holds the imaginary part first and the real part last, so 0.9 ends up in RealPart.
  const TQuaternion3D q = StringToQuaternion3D("0.1 0.2 0.3 0.9");
  EXPECT_EQ(q.ImagPart, TPoint3D::Create(0.1f, 0.2f, 0.3f));
  EXPECT_FLOAT_EQ(q.RealPart, 0.9f);
}

// A missing alpha reads as 0 and not as 1, so a colour text of three numbers gives a fully
// transparent colour.
TEST(DefTypesUtilsTest, ColourReaderLeavesMissingComponentsZero) {
  EXPECT_EQ(StringToAlphaColorF("0.5 0.5 0.5"), TAlphaColorF::Create(0.5f, 0.5f, 0.5f, 0));
  EXPECT_EQ(StringToAlphaColorF("0.5 0.5 0.5 0.25"), TAlphaColorF::Create(0.5f, 0.5f, 0.5f, 0.25f));
  EXPECT_EQ(StringToAlphaColorF("1 1"), TAlphaColorF::Create(1, 1, 0, 0));
  EXPECT_EQ(StringToAlphaColorF(""), TAlphaColorF::Create(0, 0, 0, 0));
}

TEST(DefTypesUtilsTest, WritersUseFixedDecimalsAndNoNegativeZero) {
  Testing::TCommaDecimalLocale german;  // the process locale must not leak into definition text
  EXPECT_EQ(Point3DToString(TPoint3D::Create(1, -0.5f, 2)), "1.0000000 -0.5000000 2.0000000");
  EXPECT_EQ(AlphaColorFToString(TAlphaColorF::Create(1, 0.75f, 0.75f, 1)), "1.0000 0.7500 0.7500 1.0000");
  // Passing false leaves the alpha out of the text.
  EXPECT_EQ(AlphaColorFToString(TAlphaColorF::Create(1, 0.75f, 0.75f, 1), false), "1.0000 0.7500 0.7500");
  EXPECT_EQ(PointFToString(TPointF(3, 4), ','), "3.0000000,4.0000000");
  EXPECT_EQ(Vector3DToString(TVector3D::Create(1, 2, 3, 4)), "1.0000000 2.0000000 3.0000000 4.0000000");
  EXPECT_EQ(Quaternion3DToString(TQuaternion3D::Create(TPoint3D::Create(0, 0, 1), 0.5f)),
            "0.0000000 0.0000000 1.0000000 0.5000000");
  // Values that round to zero carry no sign; a value that does not keeps it.
  EXPECT_EQ(Point3DToString(TPoint3D::Create(-0.0f, -0.00000001f, -0.00000006f)), "0.0000000 0.0000000 -0.0000001");
  // Colours carry four decimals where points carry seven, so -0.00004 already rounds to zero here
  // and loses its sign.
  EXPECT_EQ(AlphaColorFToString(TAlphaColorF::Create(-0.00004f, 0, 0, 0)), "0.0000 0.0000 0.0000 0.0000");
  EXPECT_EQ(SingleArrayToString({1.25f, -3}), "1.2500000 -3.0000000");
}

TEST(DefTypesUtilsTest, MatrixTextRoundTripsAndShortTextsAreDefined) {
  TMatrix3D m;
  // Sixteen different values from -7.5 to 7.5, row by row, so swapped rows and columns would show.
  // Each is exact in seven decimals, which lets the read matrix be compared for equality.
  for (int i = 0; i < 16; ++i) m(i / 4, i % 4) = float(i) - 7.5f;
  const std::string text = Matrix3DToString(m);
  EXPECT_EQ(text.substr(0, 22), "-7.5000000 -6.5000000 ");
  EXPECT_EQ(StringToMatrix3D(text), m);
  std::string builder = "M: ";
  // The matrix is appended to what the builder already holds, and the result is the whole builder
  // text, "M: " included.
  EXPECT_EQ(Matrix3DToString(TMatrix3D::Identity(), &builder).substr(0, 13), "M: 1.0000000 ");
  // A text without any piece gives the identity; a single piece is enough to switch to the given
  // numbers padded with zeros.
  EXPECT_EQ(StringToMatrix3D(""), TMatrix3D::Identity());
  EXPECT_EQ(StringToMatrix3D("   "), TMatrix3D::Identity());
  // Fewer than 16 numbers: the rest are 0, never left over from anything.
  TMatrix3D partial;
  partial.m11 = 2;
  partial.m12 = 3;
  EXPECT_EQ(StringToMatrix3D("2 3"), partial);
  EXPECT_EQ(StringToMatrix3D("2,3"), TMatrix3D());  // commas do not separate here: one piece, 0
}

TEST(DefTypesUtilsTest, ArrayReaders) {
  // Commas do not separate here: the whole text is one piece and no number, which yields one 0 and
  // not an empty array.
  EXPECT_EQ(StringToSingleArray("1,2,3"), std::vector<float>{0});
  EXPECT_EQ(StringToSingleArray(" 1  2.5 "), (std::vector<float>{1, 2.5f}));
  EXPECT_TRUE(StringToSingleArray("").empty());
  // Bad pieces keep their place as 0, so later values do not shift. "4.5" is no integer and
  // becomes 0, not 4.
  EXPECT_EQ(StringToIntegerArray("1 -2 x 4.5"), (std::vector<std::int32_t>{1, -2, 0, 0}));
  EXPECT_EQ(IntegerArrayToString({1, -2, 3}), "1 -2 3");
  // Only the low eight bits are kept: 256 becomes 0 and -1 becomes 255.
  EXPECT_EQ(StringToByteArray("1 2 255 256 -1"), (std::vector<std::uint8_t>{1, 2, 255, 0, 255}));
  const std::uint8_t bytes[] = {1, 2, 255};
  // Unlike the other array writers, this one leaves a blank after the last value too.
  EXPECT_EQ(ByteArrayToString(bytes, 3), "1 2 255 ");
  EXPECT_EQ(ByteArrayToString(nullptr, 3), "");
  EXPECT_EQ(ByteArrayToString(bytes, 0), "");
  // Seven numbers fill two points; the incomplete third one is dropped.
  const auto points = StringToPoint3DArray("1 2 3 4 5 6 7");
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1], TPoint3D::Create(4, 5, 6));
  EXPECT_EQ(Point3DArrayToString({TPoint3D::Create(1, 2, 3), TPoint3D::Create(4, 5, 6)}, ';'),
            "1.0000000 2.0000000 3.0000000;4.0000000 5.0000000 6.0000000");
  // Many values: linear work, each value read once.
  std::string big;
  for (int i = 0; i < 200000; ++i) big += "1 ";
  EXPECT_EQ(StringToSingleArray(big).size(), 200000u);
}

TEST(DefTypesUtilsTest, SetTexts) {
  // The names come out in a fixed order, whatever order the set was built in.
  EXPECT_EQ(TextureFlippingsToString({TTextureFlipping::Horizontal, TTextureFlipping::Vertical}), "Vertical,Horizontal");
  EXPECT_EQ(TextureFlippingsToString({}), "");
  EXPECT_EQ(StringToTextureFlippings("vertical"), TTextureFlippings{TTextureFlipping::Vertical});
  // The second name, which follows a blank, is not taken up.
  EXPECT_EQ(StringToTextureFlippings("Vertical, Horizontal"), TTextureFlippings{TTextureFlipping::Vertical});
  const TVertexFormats formats{TVertexFormat::Vertex, TVertexFormat::TexCoord0, TVertexFormat::Tangent};
  EXPECT_EQ(VertexFormatsToString(formats), "Vertex,TexCoord0,Tangent");
  // Case and order do not matter, and unknown names are skipped.
  EXPECT_EQ(StringToVertexFormats("tangent,VERTEX,nothing,TexCoord0"), formats);
}

TEST(DefTypesUtilsTest, IdentifiersAndStringSizes) {
  EXPECT_EQ(SanitizeIdentifier("3D Model-1"), "_3D_Model_1");
  // The two UTF-8 bytes of one character become a single underscore.
  EXPECT_EQ(SanitizeIdentifier("W\xC3\xBCrfel"), "W_rfel");
  EXPECT_EQ(SanitizeIdentifier("3D Light"), "_3D_Light");
  EXPECT_EQ(SanitizeIdentifier(""), "");
  // Sizes count UTF-16 bytes, not UTF-8: four characters give 8.
  EXPECT_EQ(GetStringByteSize("Cube"), 8);
  EXPECT_EQ(GetStringByteSize("W\xC3\xBCrfel"), 12);
  EXPECT_EQ(GetStringByteSize("\xF0\x9F\x98\x80"), 4);  // outside the BMP: two UTF-16 units
}

TEST(DefTypesUtilsTest, UniqueComponentNamesLookThroughOwnersAndGlobals) {
  TComponent root(nullptr);
  auto* cube = new TComponent(&root);
  cube->SetName("Cube");
  auto* cube1 = new TComponent(&root);
  cube1->SetName("Cube_1");
  auto* child = new TComponent(cube);
  // The suffix is added to the last name tried: "Cube" is taken by the owner, "Cube_1" by the
  // owner's sibling, so "Cube_1_1" results.
  EXPECT_EQ(MakeUniqueComponentName(child, "Cube"), "Cube_1_1");
  EXPECT_EQ(MakeUniqueComponentName(nullptr, "Cube"), "Cube");
  EXPECT_TRUE(IsComponentNameFree(child, "Sphere"));

  TComponent global(nullptr);
  global.SetName("Sphere");
  // The procedure refers to a local component, so the id is needed to unregister it before that
  // component goes away.
  const int id = RegisterFindGlobalComponentProc(
      [&](const std::string& AName) -> TComponent* { return AName == "Sphere" ? &global : nullptr; });
  EXPECT_FALSE(IsComponentNameFree(nullptr, "Sphere"));
  EXPECT_EQ(MakeUniqueComponentName(nullptr, "Sphere"), "Sphere_1");
  // The cloning hook decides alone.
  IsUniqueGlobalComponentNameProc = [](const std::string&) { return true; };
  EXPECT_TRUE(IsComponentNameFree(child, "Cube"));
  IsUniqueGlobalComponentNameProc = [](const std::string&) { return false; };
  // When the hook refuses every name, the search gives up with an exception instead of trying
  // suffixes for ever.
  EXPECT_THROW(MakeUniqueComponentName(nullptr, "X"), EComponentError);
  // The hook is global; left set, it would decide names in later tests as well.
  IsUniqueGlobalComponentNameProc = nullptr;
  UnRegisterFindGlobalComponentProc(id);
  EXPECT_TRUE(IsComponentNameFree(nullptr, "Sphere"));
}

TEST(DefTypesUtilsTest, MeshDataBuffersAreCopied) {
  TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal}, 3);
  // Gives neighbouring bytes different values, so the comparison below notices shifted or missing
  // data.
  for (std::size_t i = 0; i < vertices.Size(); ++i) vertices.Buffer()[i] = std::uint8_t(i);
  TIndexBuffer indices(3);
  TMeshData data;
  const int oldIndexLength = data.IndexBuffer().Length();
  // A null source leaves the matching target buffer as it was, here the indices.
  DirtyHackApplyMeshDataBuffers(&data, &vertices, nullptr);
  EXPECT_EQ(data.VertexBuffer().Format(), vertices.Format());
  EXPECT_EQ(data.VertexBuffer().Length(), 3);
  ASSERT_EQ(data.VertexBuffer().Size(), vertices.Size());
  // Different addresses with equal bytes show a copy, not a shared buffer.
  EXPECT_NE(data.VertexBuffer().Buffer(), vertices.Buffer());
  EXPECT_EQ(0, std::memcmp(data.VertexBuffer().Buffer(), vertices.Buffer(), vertices.Size()));
  EXPECT_EQ(data.IndexBuffer().Length(), oldIndexLength);
  DirtyHackApplyMeshDataBuffers(&data, nullptr, &indices);
  EXPECT_EQ(data.IndexBuffer().Length(), 3);
  EXPECT_NO_THROW(DirtyHackApplyMeshDataBuffers(nullptr, &vertices, &indices));
}

}  // namespace
}  // namespace Vexaris
