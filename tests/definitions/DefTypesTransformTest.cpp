#include "definitions/Vexaris.DefTypes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "definitions/DefinitionsTestSupport.h"

namespace Vexaris {
namespace {

using Testing::ParseObject;

// Writes ADef, reads the text into AInto and checks that AInto writes the same text.
void ExpectRoundTrip(const TCustomDef& ADef, TCustomDef& AInto, TModelDef* AModel = nullptr) {
  const std::string text = ADef.ToJSON()->ToJSON();
  AInto.FromJSON(AModel, ParseObject(text).get());
  EXPECT_EQ(AInto.ToJSON()->ToJSON(), text);
}

TTransformDef* NewChild(TTransformDef& AParent, const std::string& AId) {
  auto* child = new TTransformDef(&AParent);
  child->Id = AId;
  AParent.AddChild(child);
  return child;
}

TEST(DefTypesTransformTest, ChildListOwnsItsNodes) {
  TTransformDef root(nullptr);
  EXPECT_EQ(root.Children(), nullptr);
  auto* a = new TTransformDef(&root);
  EXPECT_EQ(root.Children(), nullptr);  // the constructor does not add the node
  EXPECT_EQ(root.AddChild(a), 0);
  EXPECT_EQ(root.AddChild(a), -1);
  EXPECT_EQ(root.AddChild(nullptr), -1);
  ASSERT_EQ(root.Children()->size(), 1u);
  auto* b = NewChild(root, "B");
  std::unique_ptr<TTransformDef> extracted = root.ExtractChild(a);
  EXPECT_EQ(extracted.get(), a);
  EXPECT_EQ(root.ExtractChild(a), nullptr);
  root.RemoveChild(b);
  root.RemoveChild(b);  // no longer a child: nothing happens
  ASSERT_NE(root.Children(), nullptr);
  EXPECT_TRUE(root.Children()->empty());
  EXPECT_EQ(ParseObject(root.ToJSON()->ToJSON())->Get<TJSONArray>("Children")->Count(), 0u);  // "Children": []
  NewChild(root, "C");
  root.ClearChildren();
  EXPECT_TRUE(root.Children()->empty());
}

TEST(DefTypesTransformTest, AbsoluteTransformationFollowsTheOwnerChain) {
  TTransformDef root(nullptr);
  root.Transform = TMatrix3D::CreateTranslation(TPoint3D::Create(1, 0, 0));
  TTransformDef* a = NewChild(root, "A");
  a->Transform = TMatrix3D::CreateRotationZ(1.0);
  TTransformDef* b = NewChild(*a, "B");
  b->Transform = TMatrix3D::CreateScaling(TPoint3D::Create(1, 2, 3));
  // Not commutative: the order matters and must be root, A, B.
  EXPECT_EQ(b->GetAbsoluteTransformation(), root.Transform * a->Transform * b->Transform);
  EXPECT_NE(b->GetAbsoluteTransformation(), b->Transform * a->Transform * root.Transform);
  EXPECT_EQ(root.GetAbsoluteTransformation(), root.Transform);
  // Owners set in a circle end the walk instead of recursing for ever.
  root.SetOwner(b);
  EXPECT_NO_THROW(b->GetAbsoluteTransformation());
  EXPECT_EQ(b->GetModel(), nullptr);
  root.SetOwner(nullptr);

  TCustomDef plain;
  TTransformDef odd(&plain);
  EXPECT_THROW(odd.GetOwner(), EInvalidCast);
  EXPECT_THROW(odd.GetAbsoluteTransformation(), EInvalidCast);
  EXPECT_EQ(odd.GetOwnerRef(), &plain);
  EXPECT_EQ(odd.GetModel(), nullptr);
}

TEST(DefTypesTransformTest, FindChildByIdReturnsTheFirstMatch) {
  TTransformDef root(nullptr);
  root.Id = "Root";
  TTransformDef* a = NewChild(root, "A");
  TTransformDef* cubeDeep = NewChild(*a, "cube");
  TTransformDef* cubeLater = NewChild(root, "Cube");
  (void)cubeLater;
  EXPECT_EQ(root.FindChildById("#CUBE", false), cubeDeep);  // depth first, the first one found
  EXPECT_EQ(root.FindChildById("Cube", false), cubeDeep);
  EXPECT_EQ(root.FindChildById("a", false), a);
  EXPECT_EQ(root.FindChildById("Root", false), nullptr);  // the start node is not looked at
  EXPECT_EQ(a->FindChildById("Cube", false), cubeDeep);
  try {
    root.FindChildById("Nope", true);
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "transform with id \"Nope\" not found");
  }
}

TEST(DefTypesTransformTest, TraverseEndsOnlyTheLevelThatSaysStop) {
  TTransformDef root(nullptr);
  TTransformDef* a = NewChild(root, "A");
  NewChild(*a, "A1");
  NewChild(*a, "A2");
  TTransformDef* b = NewChild(root, "B");
  NewChild(*b, "B1");
  std::vector<std::string> visited;
  root.Traverse(true, [&](TTransformDef*, int, TTransformDef* AChild) {
    visited.push_back(AChild->Id);
    return AChild->Id != "A1";
  });
  EXPECT_EQ(visited, (std::vector<std::string>{"A", "A1", "B", "B1"}));
  visited.clear();
  root.Traverse(false, [&](TTransformDef* AParent, int AIndex, TTransformDef* AChild) {
    EXPECT_EQ(AParent, &root);
    visited.push_back(std::to_string(AIndex) + AChild->Id);
    return true;
  });
  EXPECT_EQ(visited, (std::vector<std::string>{"0A", "1B"}));
  root.Traverse(true, nullptr);

  // A procedure that frees the node it visits ends nothing worse than that node's walk.
  visited.clear();
  root.Traverse(true, [&](TTransformDef* AParent, int, TTransformDef* AChild) {
    visited.push_back(AChild->Id);
    if (AChild->Id == "A") AParent->RemoveChild(AChild);
    return true;
  });
  EXPECT_EQ(visited, (std::vector<std::string>{"A"}));
  EXPECT_EQ(root.Children()->size(), 1u);
}

TEST(DefTypesTransformTest, ComponentNames) {
  TTransformDef node(nullptr);
  node.Id = "Body";
  EXPECT_EQ(node.GetQualifiedComponentName(), "Body");
  node.IncCopyCount();
  node.IncCopyCount();
  EXPECT_EQ(node.GetQualifiedComponentName(), "Body_Copy2");
  node.Id = "3 arms";
  EXPECT_EQ(node.GetQualifiedComponentName(), "_3_arms_Copy2");
}

TEST(DefTypesTransformTest, JSONFormAndRoundTrip) {
  TTransformDef root(nullptr);
  root.Id = "Root";
  root.Transform = TMatrix3D::CreateTranslation(TPoint3D::Create(1, -2, 3.5f));
  root.Properties().Add("Shade", TValue(0.5));
  TTransformDef* child = NewChild(root, "Child");
  const auto json = root.ToJSON();
  ASSERT_EQ(json->Count(), 6u);
  const char* names[] = {"Type", "Id", "Owner", "Properties", "Transform", "Children"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(json->Pairs(i)->JsonString(), names[i]);
  EXPECT_TRUE(json->GetValue("Owner")->Null());
  EXPECT_EQ(json->GetValue("Transform")->Value(),
            "1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 "
            "0.0000000 0.0000000 1.0000000 0.0000000 1.0000000 -2.0000000 3.5000000 1.0000000");
  EXPECT_EQ(child->ToJSON()->GetValue("Owner")->Value(), "Root");

  TTransformDef back(nullptr);
  ExpectRoundTrip(root, back);
  ASSERT_NE(back.Children(), nullptr);
  EXPECT_EQ((*back.Children())[0]->GetOwner(), &back);
  EXPECT_EQ((*back.Children())[0]->OwnerId(), "Root");

  // Missing pairs keep what the node has; a read appends children.
  back.Transform = TMatrix3D::CreateScaling(TPoint3D::Create(2, 2, 2));
  back.FromJSON(nullptr, ParseObject(R"({"Children": [{"Id": "More"}]})").get());
  EXPECT_EQ(back.Transform, TMatrix3D::CreateScaling(TPoint3D::Create(2, 2, 2)));
  EXPECT_EQ(back.Children()->size(), 2u);
  EXPECT_EQ(back.Properties().Count(), 0u);  // the dictionary is read afresh

  TTransformDef bad(nullptr);
  EXPECT_THROW(bad.FromJSON(nullptr, ParseObject(R"({"Children": [{"Id": "Ok"}, 5]})").get()), EInvalidCast);
  EXPECT_EQ(bad.Children()->size(), 1u);
}

TEST(DefTypesTransformTest, ChildrenComeBackAsTheirClass) {
  TModelDef model;
  TTransformDef* root = NewChild(model, "Root");
  auto* light = new TLightDef(root, TAsChildNode{});
  light->Id = "Lamp";
  light->LightType = TLightType::Spot;
  light->Intensity = 42;
  root->AddChild(light);
  auto* camera = new TCameraDef(root, TAsChildNode{});
  camera->Id = "Eye";
  camera->Type = TCameraType::OrthographicCamera;
  camera->FOV = 30;
  root->AddChild(camera);
  auto* group = new TGroupDef(root);
  group->Id = "Group";
  group->Author = "me";
  root->AddChild(group);
  auto* segment = new TSegmentDef(root);
  segment->Id = "Seg";
  segment->ReferenceId = "Group";
  root->AddChild(segment);
  root->AddChild(new TMeshDef(root));
  root->AddChild(new TArmatureDef(root));
  EXPECT_EQ(model.Lights(), nullptr);  // nodes of the tree are not in the model's lists

  TModelDef back;
  back.FromJSON(ParseObject(model.ToJSON()->ToJSON()).get());
  const TTransformDef* readRoot = back.FindChildById("Root", true);
  EXPECT_EQ(readRoot->ToJSON()->ToJSON(), root->ToJSON()->ToJSON());
  const auto& children = *readRoot->Children();
  ASSERT_EQ(children.size(), 6u);
  const auto* readLight = dynamic_cast<const TLightDef*>(children[0].get());
  ASSERT_NE(readLight, nullptr);
  EXPECT_EQ(readLight->LightType, TLightType::Spot);
  EXPECT_EQ(readLight->Intensity, 42);
  EXPECT_EQ(dynamic_cast<const TCameraDef*>(children[1].get())->Type, TCameraType::OrthographicCamera);
  EXPECT_EQ(dynamic_cast<const TGroupDef*>(children[2].get())->Author, "me");
  const auto* readSegment = dynamic_cast<const TSegmentDef*>(children[3].get());
  ASSERT_NE(readSegment, nullptr);
  EXPECT_EQ(readSegment->Reference.Get(), children[2].get());
  EXPECT_NE(dynamic_cast<const TMeshDef*>(children[4].get()), nullptr);
  EXPECT_NE(dynamic_cast<const TArmatureDef*>(children[5].get()), nullptr);
  EXPECT_EQ(back.Lights(), nullptr);
  EXPECT_EQ(back.Cameras(), nullptr);

  // A light object that leaves pairs out gets the light defaults, not zeros.
  TTransformDef holder(nullptr);
  holder.FromJSON(nullptr, ParseObject(R"({"Children": [{"Type": "Vexaris.DefTypes.TLightDef", "Id": "L"},
      {"Type": "Vexaris.DefTypes.TCustomDef"}, {"Id": "NoType"}]})").get());
  const auto* bare = dynamic_cast<const TLightDef*>((*holder.Children())[0].get());
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->Intensity, 100);
  EXPECT_EQ(bare->LightType, TLightType::Point);
  const TTransformDef& unknownType = *(*holder.Children())[1];
  const TTransformDef& noType = *(*holder.Children())[2];
  EXPECT_EQ(typeid(unknownType), typeid(TMeshDef));  // unknown class: a mesh
  EXPECT_EQ(typeid(noType), typeid(TMeshDef));
}

TEST(DefTypesTransformTest, SegmentsResolveNodesReadLater) {
  TModelDef model;
  auto* segment = new TSegmentDef(&model);
  segment->Id = "Seg";
  segment->ReferenceId = "Target";
  model.AddChild(segment);
  NewChild(model, "Target");
  TModelDef back;
  back.FromJSON(ParseObject(model.ToJSON()->ToJSON()).get());
  const auto* read = dynamic_cast<const TSegmentDef*>(back.FindChildById("Seg", true));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Reference.Get(), back.FindChildById("Target", true));
  EXPECT_TRUE(back.UnresolvedReferences().empty());

  // Outside a document read nothing is looked up; the id stays.
  TSegmentDef loose(nullptr);
  loose.FromJSON(nullptr, ParseObject(R"({"Reference": "X"})").get());
  EXPECT_EQ(loose.ReferenceId, "X");
  EXPECT_EQ(loose.Reference.Get(), nullptr);
  EXPECT_EQ(loose.ToJSON()->GetValue("Reference")->Value(), "X");
}

TEST(DefTypesTransformTest, GroupTimestamps) {
  TGroupDef group(nullptr);
  EXPECT_EQ(group.ToJSON()->GetValue("Timestamp"), nullptr);
  EXPECT_EQ(group.ToJSON()->Count(), 5u);  // nothing beyond the transform pairs while unset
  group.Timestamp = EncodeDateTime(2023, 10, 26, 14, 5, 9, 0);
  group.Author = "A";
  group.Descr = "D";
  group.Link = "L";
  const auto json = group.ToJSON();
  EXPECT_EQ(json->GetValue("Timestamp")->Value(), "2023-10-26 14:05:09");
  const char* tail[] = {"Author", "Timestamp", "Link", "Descr"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(json->Pairs(5 + i)->JsonString(), tail[i]);
  TGroupDef back(nullptr);
  ExpectRoundTrip(group, back);
  EXPECT_DOUBLE_EQ(back.Timestamp, group.Timestamp);

  struct TCase {
    const char* Json;
    double Expected;  // -1: unchanged
  };
  const TCase cases[] = {
      {R"({"Timestamp": "26.10.2023 14:05:09"})", 0},
      {R"({"Timestamp": "2023-02-30 14:05:09"})", 0},
      {R"({"Timestamp": "2023-10-26 24:05:09"})", 0},
      {R"({})", 0},  // the default text is no valid date either
      {R"({"Timestamp": ""})", -1},
      {R"({"Timestamp": "2000-01-01 00:00:00"})", EncodeDate(2000, 1, 1)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Json);
    TGroupDef read(nullptr);
    read.Timestamp = 5;
    read.FromJSON(nullptr, ParseObject(c.Json).get());
    EXPECT_DOUBLE_EQ(read.Timestamp, c.Expected < 0 ? 5 : c.Expected);
  }
}


// A chain of ANodes meshes below ARoot, each the only child of the one before; the last one.
TMeshDef* MeshChain(TMeshDef& ARoot, int ANodes) {
  TMeshDef* parent = &ARoot;
  for (int i = 0; i < ANodes; ++i) {
    auto* node = new TMeshDef(parent);
    node->Id = "N" + std::to_string(i);
    parent->AddChild(node);
    parent = node;
  }
  return parent;
}

std::string WriteError(const TCustomDef& ADef) {
  try {
    ADef.ToJSON();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "no error";
}

// Node trees within the depth limit write text the JSON reader takes and read back equal, the
// deepest node carrying the most deeply nested pairs a node writes; deeper trees are refused on
// writing and on reading with one message, and no walk runs the stack out.
TEST(DefTypesTransformTest, NodeTreesWriteAndReadWithinOneDepthLimit) {
  // The refusal names the first node too deep, written or read.
  const std::string tooDeep = Format("node tree too deep: more than %d levels at ", {TTransformDef::MaxNodeDepth});
  for (const int nodes : {TTransformDef::MaxNodeDepth, 300, 2000}) {
    SCOPED_TRACE(nodes);
    TMeshDef root(nullptr);
    root.Id = "Root";
    TMeshDef* deepest = MeshChain(root, nodes);
    deepest->Properties().Add("P", TValue(TMatrix3D::Identity()));
    deepest->Instances().push_back(std::make_unique<TMeshInstanceDef>(deepest));
    deepest->CreateVertexSource(TVertexFormats{TVertexFormat::Vertex});
    deepest->VertexSource()->SetLength(1);
    deepest->AddIndices(std::vector<std::uint32_t>{0, 0, 0}, 0, 3, 0);
    deepest->VertexIndexMap()->AddIndex(0, 0);
    if (nodes > TTransformDef::MaxNodeDepth) {
      EXPECT_EQ(WriteError(root), tooDeep + "TMeshDef \"N250\"");
      continue;
    }
    const std::string text = root.ToJSON()->ToJSON();
    TMeshDef read(nullptr);
    read.FromJSON(nullptr, ParseObject(text).get());
    EXPECT_EQ(read.ToJSON()->ToJSON(), text);
  }

  // A document built in code one level beyond the limit (no text the reader takes is that deep).
  auto document = std::make_unique<TJSONObject>();
  TJSONObject* at = document.get();
  for (int i = 0; i <= TTransformDef::MaxNodeDepth; ++i) {
    auto* children = static_cast<TJSONArray*>(at->AddPair(i % 2 ? "Children" : "Meshes", std::make_unique<TJSONArray>()));
    at = static_cast<TJSONObject*>(children->Add(std::make_unique<TJSONObject>()));
    at->AddPair("Type", "Vexaris.DefTypes.TMeshDef");
    at->AddPair("Id", "D" + std::to_string(i));
  }
  TMeshDef read(nullptr);
  try {
    read.FromJSON(nullptr, document.get());
    ADD_FAILURE() << "read";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), tooDeep + "TMeshDef \"D250\"");
  }
}

// Trees built in code may be far deeper than any document: walking, finding and freeing them
// take no stack per level.
TEST(DefTypesTransformTest, DeepTreesAreWalkedAndFreedWithoutRecursion) {
  constexpr int nodes = 100000;
  auto root = std::make_unique<TTransformDef>(nullptr);
  TTransformDef* parent = root.get();
  for (int i = 0; i < nodes; ++i) parent = NewChild(*parent, "N" + std::to_string(i));
  int visited = 0;
  root->Traverse(true, [&](TTransformDef*, int, TTransformDef*) { return ++visited > 0; });
  EXPECT_EQ(visited, nodes);
  EXPECT_EQ(root->FindChildById("N99999", false), parent);
  root.reset();
}

}  // namespace
}  // namespace Vexaris
