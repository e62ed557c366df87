/*
 * Exercises metadata tags and the smaller definitions around a model: behaviours, extensions,
 * references and mesh instances. Many checks write an object to JSON, read it into a second object
 * and compare the two texts, so a pair that is lost, doubled or moved shows up as a difference.
 * Reads take the model as their first argument: null where nothing has to be looked up, a real
 * model where a reference must find its target by Id.
 */
#include "definitions/Vexaris.DefTypes.h"

#include <gtest/gtest.h>

#include "definitions/DefinitionsTestSupport.h"

namespace Vexaris {
namespace {

using Testing::ParseObject;

// Goes through real text rather than handing over the JSON tree, so escaping and number formatting
// are tested too. The parsed tree is a temporary that dies at the end of the read statement, so
// the result must not point into it.
std::unique_ptr<TModelMetaDef> ThroughText(const TMetaDef& ADef) {
  auto back = std::make_unique<TModelMetaDef>();
  back->FromJSON(nullptr, ParseObject(ADef.ToJSON()->ToJSON()).get());
  return back;
}

TEST(DefTypesMetaTest, TagKinds) {
  TMetaDef meta;
  struct TCase {
    TValue Value;
    bool Accepted;
  };
  // A char counts as a string here although the message below does not list it. The empty value, a
  // record and an enumeration are refused.
  const TCase cases[] = {
      {TValue(std::string("s")), true}, {TValue(std::int8_t(1)), true},   {TValue(std::uint64_t(1)), true},
      {TValue(1.5f), true},             {TValue(true), true},             {TValue('c'), true},
      {TValue(), false},                {TValue(TPoint(1, 2)), false},    {TValue(TLightType::Spot), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value.TypeName());
    if (c.Accepted) {
      EXPECT_NO_THROW(meta.SetTag("T", c.Value));
    } else {
      // A valid value goes in first, so the check after the catch can prove that a refused write
      // leaves the old tag alone.
      meta.SetTagAsString("T", "kept");
      try {
        meta.SetTag("T", c.Value);
        ADD_FAILURE() << "accepted";
      } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), "TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed");
      }
      EXPECT_EQ(meta.GetTagAsString("T"), "kept");
    }
  }
  // A missing tag gives the empty value or the zero of the type asked for, without an exception.
  EXPECT_TRUE(meta.GetTag("missing").IsEmpty());
  EXPECT_EQ(meta.GetTagAsString("missing"), "");
  EXPECT_EQ(meta.GetTagAsInt("missing"), 0);
  EXPECT_EQ(meta.GetTagAsFloat("missing"), 0.0);
  EXPECT_FALSE(meta.GetTagAsBool("missing"));
  meta.SetTagAsString("S", "x");
  // A tag that exists but holds the wrong kind throws, unlike a missing one, which reads as false.
  EXPECT_THROW(meta.GetTagAsBool("S"), EInvalidCast);
  meta.Clear();
  EXPECT_TRUE(meta.Tags().empty());
}

TEST(DefTypesMetaTest, ModelMetaRoundTripKeepsEveryKind) {
  TModelMetaDef meta;
  meta.SetTitle("Chair \"old\"");
  meta.SetAuthor("A/B");
  meta.SetPolygons(1200);
  meta.SetVertices(5000000000);  // beyond 32 bits
  meta.SetMobileSuitable(true);
  meta.SetTagAsFloat("Scale", 2);
  // Fixed-point output with few decimals would turn this into zero, so it forces a form that keeps
  // small numbers exact.
  meta.SetTagAsFloat("Tiny", 1e-30);
  const auto json = meta.ToJSON();
  EXPECT_EQ(json->GetValue("Polygons")->Value(), "1200");
  EXPECT_EQ(json->GetValue("Vertices")->Value(), "5000000000");
  EXPECT_EQ(json->GetValue("Scale")->Value(), "2.0");

  const auto backPtr = ThroughText(meta);
  const TModelMetaDef& back = *backPtr;
  EXPECT_EQ(back.Title(), "Chair \"old\"");
  EXPECT_EQ(back.Author(), "A/B");
  EXPECT_EQ(back.Polygons(), 1200);
  EXPECT_EQ(back.Vertices(), 5000000000);
  EXPECT_TRUE(back.MobileSuitable());
  // The kind survives because 2 is written as "2.0"; the fraction marks it as a float in the text.
  EXPECT_EQ(back.GetTag("Scale").Kind(), tkFloat);
  EXPECT_EQ(back.GetTagAsFloat("Scale"), 2.0);
  EXPECT_EQ(back.GetTagAsFloat("Tiny"), 1e-30);
  // The read also keeps "Type" and "Id" as tags; a second round changes nothing further.
  EXPECT_EQ(back.GetTagAsString("Type"), "Vexaris.DefTypes.TModelMetaDef");
  EXPECT_EQ(ThroughText(back)->ToJSON()->ToJSON(), back.ToJSON()->ToJSON());
}

TEST(DefTypesMetaTest, RoundTripWritesTypeAndIdOnce) {
  struct TCase {
    const char* Json;     // read, then written
    const char* Written;  // what the write gives; empty: the text read, unchanged
  };
  const TCase cases[] = {
      {R"({"Type":"Vexaris.DefTypes.TModelMetaDef","Id":"M","Title":"Chair","Polygons":12})", ""},
      {R"({"Type":"Vexaris.DefTypes.TModelMetaDef","Id":""})", ""},
      // Documents written while the pairs still doubled come back single.
      {R"({"Type":"Vexaris.DefTypes.TModelMetaDef","Id":"M","Type":"Vexaris.DefTypes.TModelMetaDef","Id":"M","Title":"T"})",
       R"({"Type":"Vexaris.DefTypes.TModelMetaDef","Id":"M","Title":"T"})"},
      // Pairs that say something else than the object's own "Type" and "Id" are tags of their own.
      {R"({"Type":"Vexaris.DefTypes.TModelMetaDef","Id":"M","Type":"Custom","Id":"Other"})", ""},
      {R"({"Type":"Vexaris.DefTypes.TModelMetaDef","Id":"M","Id":7})", ""},
      {R"({"Type":"Other","Id":"M"})", R"({"Type":"Vexaris.DefTypes.TModelMetaDef","Id":"M","Type":"Other"})"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Json);
    // A fresh object for each case, so no tag of the previous document can leak into the text
    // compared.
    TModelMetaDef meta;
    meta.FromJSON(nullptr, ParseObject(c.Json).get());
    const std::string written = meta.ToJSON()->ToJSON();
    EXPECT_EQ(written, *c.Written ? c.Written : c.Json);
    // Whatever the first write gives stays as it is.
    EXPECT_EQ(ThroughText(meta)->ToJSON()->ToJSON(), written);
  }
  // The tags still answer for "Type" and "Id" after a read.
  TModelMetaDef meta;
  meta.FromJSON(nullptr, ParseObject(cases[0].Json).get());
  EXPECT_EQ(meta.GetTagAsString("Type"), "Vexaris.DefTypes.TModelMetaDef");
  EXPECT_EQ(meta.GetTagAsString("Id"), "M");
}

TEST(DefTypesMetaTest, MetaReader) {
  TModelMetaDef meta;
  // Set before the read to show that reading replaces the tags instead of adding to them.
  meta.SetTagAsString("Stale", "x");
  meta.FromJSON(nullptr, ParseObject(R"({"Type": "T", "Id": "I", "Title": "Chair", "MobileSuitable": true,
      "Gone": null, "List": [1], "Obj": {}, "\"Quoted \"": 3, "Exp": 1e3, "Huge": 123456789012345678901234})").get());
  std::vector<std::string> names;
  for (const auto& [name, value] : meta.Tags()) names.push_back(name);
  // Tags keep the order of the document. Null, array and object values leave no tag, and the
  // quotes and trailing blank inside the "Quoted" name are stripped.
  EXPECT_EQ(names, (std::vector<std::string>{"Type", "Id", "Title", "MobileSuitable", "Quoted", "Exp", "Huge"}));
  EXPECT_EQ(meta.Title(), "Chair");
  EXPECT_TRUE(meta.MobileSuitable());
  EXPECT_EQ(meta.Id, "I");
  EXPECT_EQ(meta.GetTagAsInt("Quoted"), 3);
  EXPECT_EQ(meta.GetTagAsFloat("Exp"), 1000.0);
  // The tag itself is kept, as the list of names above shows; just the integer getter falls back
  // to 0, because 24 digits exceed the 64-bit range.
  EXPECT_EQ(meta.GetTagAsInt("Huge"), 0);  // no 64-bit integer
}

TEST(DefTypesMetaTest, Behaviours) {
  TMaterialBehaviourDef a;
  TMaterialBehaviourDef b;
  // 38 characters is the length of a GUID in braces: 32 hex digits, 4 hyphens and 2 braces.
  ASSERT_EQ(a.Id.size(), 38u);
  EXPECT_EQ(a.Id[0], '{');
  EXPECT_NE(a.Id, b.Id);
  a.PrefabClass = "TRotate";
  a.Properties().Add("Speed", TValue(1.5));
  const auto json = a.ToJSON();
  // Two pairs are called "Type", so they are read by position: pair 0 holds the qualified class
  // name, pair 2 the short one.
  EXPECT_EQ(json->Pairs(0)->JsonValue()->Value(), "Vexaris.DefTypes.TMaterialBehaviourDef");
  EXPECT_EQ(json->Pairs(2)->JsonString(), "Type");
  EXPECT_EQ(json->Pairs(2)->JsonValue()->Value(), "TMaterialBehaviourDef");
  b.FromJSON(nullptr, json.get());
  // Both objects started with different Ids, so equal texts also prove that the read replaced the
  // Id of b.
  EXPECT_EQ(b.ToJSON()->ToJSON(), json->ToJSON());

  TExtensionDef extension;
  extension.Id = "Ext";
  extension.Properties().Add("K", TValue(std::string("v")));
  // The 6 is the Id "Ext", 3 characters at 2 bytes each, and 44 is the flat charge for one
  // property.
  EXPECT_EQ(extension.GetSize(), static_cast<std::int64_t>(sizeof(TExtensionDef)) + 6 +
                                     static_cast<std::int64_t>(sizeof(TProperties)) + 44);
  TExtensionDef extensionBack;
  extensionBack.FromJSON(nullptr, extension.ToJSON().get());
  EXPECT_EQ(extensionBack.ToJSON()->ToJSON(), extension.ToJSON()->ToJSON());
  TExtensionDefList list;
  list.emplace_back(new TExtensionDef());
  list.back()->Id = "x";
  list.emplace_back(new TExtensionDef());
  list.back()->Id = "x";
  // With duplicate Ids the first entry wins, and the comparison is case-sensitive.
  EXPECT_EQ(list.FindExtensionById("x"), list.front().get());
  EXPECT_EQ(list.FindExtensionById("X"), nullptr);
}

TEST(DefTypesMetaTest, ReferencesResolveAfterTheDocument) {
  TModelDef model;
  TMaterialBehaviourDef* behaviour = model.AddNewMaterialBehaviour();
  TBehaviourRefDef ref;
  ref.Id = behaviour->Id;
  ref.DisplayName = "Spin";
  // The "Reference" pair is written once the reference is resolved; until then it is left out.
  EXPECT_EQ(ref.ToJSON()->GetValue("Reference"), nullptr);
  // No document read is running on the model, so the reference is already resolved when this call
  // returns.
  ref.FromJSON(&model, ref.ToJSON().get());
  EXPECT_EQ(ref.Reference.Get(), behaviour);
  EXPECT_EQ(ref.ToJSON()->GetValue("Reference")->Value(), behaviour->Id);
  EXPECT_EQ(model.GetBehaviour(&ref), behaviour);
  model.RemoveBehaviour(&ref);
  EXPECT_EQ(ref.Reference.Get(), nullptr);  // the freed behaviour is not followed
  TBehaviourRefDef loose;
  // Without a model there is nothing to resolve against, yet the plain fields are still read;
  // "Name" fills DisplayName.
  EXPECT_NO_THROW(loose.FromJSON(nullptr, ParseObject(R"({"Id": "x", "Name": "N"})").get()));
  EXPECT_EQ(loose.DisplayName, "N");

  TMaterialRefDef materialRef;
  materialRef.Id = "Wood";
  // False means the target was not found. The same call succeeds below once the material exists,
  // so a failed attempt does no lasting harm.
  EXPECT_FALSE(materialRef.LateResolveFromJSON(&model, nullptr));
  auto* wood = new TMaterialDef();
  wood->Id = "Wood";
  model.AddMaterial("Wood", wood);
  EXPECT_TRUE(materialRef.LateResolveFromJSON(&model, nullptr));
  EXPECT_EQ(materialRef.Reference.Get(), wood);
  EXPECT_EQ(materialRef.ToJSON()->GetValue("Reference")->Value(), "Wood");
}

TEST(DefTypesMetaTest, MeshInstances) {
  TMeshDef mesh(nullptr);
  mesh.Id = "Box";
  TMeshInstanceDef instance(&mesh);
  EXPECT_EQ(instance.Scale, TPoint3D::Create(1, 1, 1));
  instance.Id = "I1";
  instance.Position = TPoint3D::Create(1, 2, 3);
  instance.RotationAngle = TPoint3D::Create(0, 90, 0);
  const auto json = instance.ToJSON();
  EXPECT_EQ(json->GetValue("MeshRef")->Value(), "Box");
  EXPECT_EQ(json->GetValue("Position")->Value(), "1.0000000 2.0000000 3.0000000");
  // The mesh is given to the constructor because the read gets no model in which "Box" could be
  // looked up.
  TMeshInstanceDef back(&mesh);
  back.FromJSON(nullptr, json.get());
  EXPECT_EQ(back.ToJSON()->ToJSON(), json->ToJSON());

  TMeshInstanceDef sparse(nullptr);
  // Values other than the defaults, so the checks can tell a field that was reset from one the
  // read left untouched.
  sparse.Position = TPoint3D::Create(5, 5, 5);
  sparse.Scale = TPoint3D::Create(3, 3, 3);
  sparse.FromJSON(nullptr, ParseObject(R"({"Id": "I2"})").get());
  EXPECT_EQ(sparse.Position, TPoint3D::Zero());
  EXPECT_EQ(sparse.Scale, TPoint3D::Create(1, 1, 1));  // no "Scale": the mesh's own size
  EXPECT_EQ(sparse.ToJSON()->GetValue("MeshRef"), nullptr);
}

}  // namespace
}  // namespace Vexaris
