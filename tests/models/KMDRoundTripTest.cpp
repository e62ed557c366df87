// What the KMD exporter writes loads back as written: values at their edges, keyed collections,
// random models in every variant and under random limits, and the files of the writer before.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>

#include "ModelsTestSupport.h"
#include "models/SkinnedModelFixture.h"
#include "models/Vexaris.BSON.Writer.h"
#include "models/Vexaris.KMD.Types.h"
#include "support/RandomModels.h"

using namespace Vexaris;

namespace {

using O = TVexarisKMDOption;

std::unique_ptr<TModelDef> ReadWith(const std::string& ABytes, std::int64_t ALoadLimit = 0) {
  TStringStream S(ABytes);
  TVexarisLoadOptions Options = TVexarisLoadOptions::Create("model.kmd");
  Options.LoadLimit = ALoadLimit;
  return std::unique_ptr<TModelDef>(TVexarisLoaderKMD().LoadModelDefFromStream(&S, Options));
}

using Testing::SceneOfMeshes;

}  // namespace

// Unsigned 64-bit properties over their whole range come back as themselves, value and type, from
// every variant (a 64-bit FNV-1a hash among them), and so do signed ones at their edges.
TEST(KmdValues, UnsignedAndSigned64BitPropertiesComeBackFromEveryVariant) {
  const struct {
    const char* Name;
    TValue Value;
    std::string Read;
  } Cases[] = {
      {"2^63", TValue(std::uint64_t(9223372036854775808ull)), "uint64 9223372036854775808"},
      {"FNV", TValue(std::uint64_t(14695981039346656037ull)), "uint64 14695981039346656037"},
      {"max", TValue(std::numeric_limits<std::uint64_t>::max()), "uint64 18446744073709551615"},
      {"2^63-1", TValue(std::uint64_t(9223372036854775807ull)), "int64 9223372036854775807"},
      {"2^53+1", TValue(std::uint64_t(9007199254740993ull)), "int64 9007199254740993"},
      {"min64", TValue(std::numeric_limits<std::int64_t>::min()), "int64 -9223372036854775808"},
      {"small", TValue(std::uint64_t(7)), "int32 7"},
  };
  TModelDef Def;
  Def.Id = "Hashes";
  Def.Filename = "model.kmd";
  for (const auto& C : Cases) Def.Properties().AddOrSetValue(C.Name, C.Value);
  for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
    SCOPED_TRACE(V.Name);
    std::unique_ptr<TModelDef> Back;
    ASSERT_NO_THROW(Back = Testing::ReadKmd(Testing::KmdBytes(Def, V.Format, V.Options)));
    for (const auto& C : Cases) {
      TValue Read;
      ASSERT_TRUE(Back->Properties().TryGetValue(C.Name, Read)) << C.Name;
      EXPECT_EQ(Testing::DescribeRead(Read, false), C.Read) << C.Name;
    }
  }
  // BSON keeps them as decimal128; one that is no unsigned 64-bit integer is refused.
  const auto Decimal = [](std::uint64_t ALow, std::uint64_t AHigh) {
    std::string Doc(24, '\0');
    Doc[0] = 24;
    Doc[4] = 0x13;
    Doc[5] = 'V';
    std::memcpy(Doc.data() + 7, &ALow, 8);
    std::memcpy(Doc.data() + 15, &AHigh, 8);
    return BSONToJSON(reinterpret_cast<const std::uint8_t*>(Doc.data()), Doc.size());
  };
  constexpr std::uint64_t Whole = 0x3040000000000000ull;  // exponent 0
  using TBits = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(Decimal(~0ull, Whole)->GetValue("V")->Value(), "18446744073709551615");
  for (const auto& [Low, High] : {TBits{0, Whole | 1}, TBits{15, 0x303E000000000000ull}, TBits{0, 0x7C00000000000000ull}}) {
    try {
      Decimal(Low, High);
      ADD_FAILURE() << "read";
    } catch (const Exception& E) {
      EXPECT_TRUE(E.Message().starts_with("failed to read bson data: decimal128 ")) << E.Message();
    }
  }
}

// Unsigned 32-bit properties (colours among them) over their whole domain come back as
// themselves, type and value, from every variant; narrower integers come back as 32-bit ones of
// their value, which convert back to their own type.
TEST(KmdValues, UnsignedThirtyTwoBitPropertiesComeBackAsThemselvesFromEveryVariant) {
  std::vector<std::uint32_t> Colours = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFF000000u, 0xFFFF0000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  std::mt19937 Random(87);
  for (int I = 0; I < 400; ++I) Colours.push_back(std::uint32_t(Random()));
  TModelDef Def;
  Def.Id = "Colours";
  Def.Filename = "model.kmd";
  for (std::size_t I = 0; I < Colours.size(); ++I) Def.Properties().AddOrSetValue("c" + std::to_string(I), TValue(TAlphaColor(Colours[I])));
  const struct {
    const char* Name;
    TValue Value;
    std::string Read;
    std::function<bool(const TValue&)> ConvertsBack;
  } Narrow[] = {
      {"byte", TValue(std::uint8_t(255)), "int32 255", [](const TValue& V) { return V.AsType<std::uint8_t>() == 255; }},
      {"word", TValue(std::uint16_t(65535)), "int32 65535", [](const TValue& V) { return V.AsType<std::uint16_t>() == 65535; }},
      {"shortint", TValue(std::int8_t(-128)), "int32 -128", [](const TValue& V) { return V.AsType<std::int8_t>() == -128; }},
      {"smallint", TValue(std::int16_t(-32768)), "int32 -32768", [](const TValue& V) { return V.AsType<std::int16_t>() == -32768; }},
      {"integer", TValue(std::numeric_limits<std::int32_t>::min()), "int32 -2147483648",
       [](const TValue& V) { return V.AsInteger() == std::numeric_limits<std::int32_t>::min(); }},
      {"int64 2^31", TValue(std::int64_t(2147483648)), "int64 2147483648", [](const TValue& V) { return V.AsInt64() == 2147483648; }},
      {"uint64 2^32-1", TValue(std::uint64_t(0xFFFFFFFFu)), "int64 4294967295",
       [](const TValue& V) { return V.AsUInt64() == 0xFFFFFFFFu; }},
  };
  for (const auto& C : Narrow) Def.Properties().AddOrSetValue(C.Name, C.Value);
  for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
    SCOPED_TRACE(V.Name);
    std::unique_ptr<TModelDef> Back;
    ASSERT_NO_THROW(Back = Testing::ReadKmd(Testing::KmdBytes(Def, V.Format, V.Options)));
    for (std::size_t I = 0; I < Colours.size(); ++I) {
      TValue Read;
      ASSERT_TRUE(Back->Properties().TryGetValue("c" + std::to_string(I), Read));
      ASSERT_EQ(Read.TypeName(), "Cardinal") << Colours[I];
      ASSERT_EQ(Read.AsType<TAlphaColor>(), Colours[I]);
    }
    for (const auto& C : Narrow) {
      TValue Read;
      ASSERT_TRUE(Back->Properties().TryGetValue(C.Name, Read)) << C.Name;
      EXPECT_EQ(Testing::DescribeRead(Read, false), C.Read) << C.Name;
      EXPECT_TRUE(C.ConvertsBack(Read)) << C.Name;
    }
  }
}

// Every float member lights, cameras and materials write, and the durations and key times of
// tracks, keep their bits from every variant: ±0, the denormals, the smallest and the largest.
// NaN and the infinities are refused at save naming the member and its definition.
TEST(KmdValues, FloatMembersKeepTheirSignAndBitsFromEveryVariant) {
  const float Edges[] = {-0.0f, 0.0f, std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                         FLT_MIN, -FLT_MIN, FLT_MAX, -FLT_MAX, std::bit_cast<float>(0x007FFFFFu), 0.1f, -3.5f};
  const std::size_t Count = std::size(Edges);
  for (std::size_t Round = 0; Round < Count; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    TModelDef Def;
    Def.Id = "Lit";
    Def.Filename = "model.kmd";
    std::size_t At = Round;
    const auto Next = [&] { return Edges[At++ % Count]; };
    auto* Light = new TLightDef(&Def);
    Light->Id = "L";
    for (const auto& [Name, Member] : Testing::LightFloats()) (*Light).*Member = Next();
    auto* Camera = new TCameraDef(&Def);
    Camera->Id = "C";
    for (const auto& [Name, Member] : Testing::CameraFloats()) (*Camera).*Member = Next();
    auto* Material = new TMaterialDef();
    for (const auto& [Name, Member] : Testing::MaterialFloats()) (*Material).*Member = Next();
    Def.AddMaterial("M", Material);
    TAnimationDef* Animation = Def.AddEmptyAnimation("A");
    auto* Stage = new TAnimationStageDef(Animation);
    Stage->Id = "S";
    Animation->AddStage(Stage);
    auto* Track = new TPoint3DInterpolatorDef(Stage);
    Track->Id = "T";
    Track->Path = "Position.Point";
    Track->Duration = Next();
    Track->AddKey(Next(), TPoint3D::Create(1, 2, 3), TInterpolationType::Linear);
    Track->AddKey(Next(), TPoint3D::Create(1, 2, 3), TInterpolationType::Linear);
    Stage->AddInterpolator(Track);
    const std::vector<std::string> Want = Testing::FloatMemberBits(Def);
    for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
      SCOPED_TRACE(V.Name);
      std::unique_ptr<TModelDef> Back;
      ASSERT_NO_THROW(Back = Testing::ReadKmd(Testing::KmdBytes(Def, V.Format, V.Options)));
      EXPECT_EQ(Testing::FirstDifference(Want, Testing::FloatMemberBits(*Back)), "");
    }
  }
  // Non-finite members are refused naming their place.
  TModelDef Def;
  Def.Id = "Lit";
  Def.Filename = "model.kmd";
  auto* Light = new TLightDef(&Def);
  Light->Id = "L";
  Light->SpotCutOff = std::numeric_limits<float>::quiet_NaN();
  for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
    try {
      Testing::KmdBytes(Def, V.Format, V.Options);
      ADD_FAILURE() << V.Name << " saved";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), "Invalid floating point value for JSON: SpotCutOff of TLightDef \"L\" is nan") << V.Name;
    }
  }
}

// What the writer before wrote for these values (an unsigned 32-bit property as a signed number,
// negative zero in a float member as 0: this writer's file with those forms put back) reads as
// it did; so do the plain numbers both write.
TEST(KmdValues, FormsOfTheWriterBeforeReadAsTheyDid) {
  TModelDef Def;
  Def.Id = "Old";
  Def.Filename = "model.kmd";
  Def.Properties().AddOrSetValue("colour", TValue(TAlphaColor(0xFF000000u)));
  Def.Properties().AddOrSetValue("min", TValue(std::numeric_limits<std::int32_t>::min()));
  Def.Properties().AddOrSetValue("big", TValue(std::int64_t(2147483648)));
  Def.Properties().AddOrSetValue("float", TValue(-0.0));
  auto* Light = new TLightDef(&Def);
  Light->Id = "L";
  Light->Intensity = -0.0f;
  std::string File = Testing::KmdBytes(Def, TVexarisKMDFormat::JSONFormat, {});
  const auto Replace = [&File](const std::string& ANew, const std::string& AOld) {
    const std::size_t At = File.find(ANew);
    ASSERT_NE(At, std::string::npos) << ANew;
    File.replace(At, ANew.size(), AOld);
  };
  Replace(R"({"RecordType":"TAlphaColor","Value":[0,0,0,255]})", "-16777216");
  Replace(R"("Intensity":-0,)", R"("Intensity":0,)");
  std::unique_ptr<TModelDef> Back;
  ASSERT_NO_THROW(Back = Testing::ReadKmd(File));
  const std::pair<const char*, const char*> Want[] = {
      {"colour", "int32 -16777216"}, {"min", "int32 -2147483648"}, {"big", "int64 2147483648"}, {"float", "double -0x0p+0"}};
  for (const auto& [Name, Read] : Want) {
    TValue Value;
    ASSERT_TRUE(Back->Properties().TryGetValue(Name, Value)) << Name;
    EXPECT_EQ(Testing::DescribeRead(Value, false), Read) << Name;
  }
  ASSERT_EQ(Back->Lights()->size(), 1u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>((*Back->Lights())[0]->Intensity), 0u);
}

// Materials added under a key without an Id of their own (or under another Id) are written under
// their keys and come back under them from every variant.
TEST(KmdValues, KeyedMaterialsWithoutIdsComeBackUnderTheirKeys) {
  TModelDef Def;
  Def.Id = "Keys";
  Def.Filename = "model.kmd";
  const char* Keys[] = {"Mat0", "Mat1", "Mat2"};
  for (int I = 0; I < 3; ++I) {
    auto* Material = new TMaterialDef();
    if (I == 2) Material->Id = "Mat0";  // its own Id names another key
    Material->Opacity = 0.25f * float(I + 1);
    Def.AddMaterial(Keys[I], Material);
  }
  for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
    SCOPED_TRACE(V.Name);
    std::unique_ptr<TModelDef> Back;
    ASSERT_NO_THROW(Back = Testing::ReadKmd(Testing::KmdBytes(Def, V.Format, V.Options)));
    for (int I = 0; I < 3; ++I) {
      const TMaterialDef* Material = Back->GetMaterial(Keys[I]);
      ASSERT_NE(Material, nullptr) << Keys[I];
      EXPECT_EQ(Material->Opacity, 0.25f * float(I + 1)) << Keys[I];
      EXPECT_EQ(Material->Id, Keys[I]);
    }
  }
}

// A DBL_MAX sentinel (its exponent has three digits, which the fallback reader takes) in a scene of
// 16,000 small meshes: saved zipped with the defaults, it loads with the defaults (the limit on
// both sides of one charge is shown for every variant in KmdBody).
void DoubleMaxSceneLoads(TVexarisKMDOptions AOptions) {
  std::unique_ptr<TModelDef> Def = SceneOfMeshes(16000);
  Def->Properties().AddOrSetValue("Far", TValue(DBL_MAX));
  std::string File;
  ASSERT_NO_THROW(File = Testing::KmdBytes(*Def, TVexarisKMDFormat::JSONFormat, AOptions));
  std::unique_ptr<TModelDef> Back;
  ASSERT_NO_THROW(Back = ReadWith(File));
  TValue Far;
  ASSERT_TRUE(Back->Properties().TryGetValue("Far", Far));
  EXPECT_EQ(Far.AsExtended(), DBL_MAX);
  EXPECT_EQ(Back->Children()->size(), 16000u);
}

TEST(KmdDoubleMax, ASceneWithADoubleMaxPropertyLoadsWithTheDefaults) { DoubleMaxSceneLoads({O::Zipped}); }

// Random models (nodes of random vertex formats, keyed materials, lights, armatures with skins on
// the meshes, animations with tracks of every class, values and properties of every type over
// their whole domain (unsigned 32-bit colours and narrow integers, ±0 and edge values in every
// float member of lights, cameras and materials), NaN and infinities and names with blanks at their ends among them, empty,
// repeated and case-differing names and ids) saved in every variant with the defaults and under a
// random limit. What the file can hold loads back as it was: numbers bit for bit, fixed-decimal
// texts rounded to their decimals, references on their targets. What it cannot is refused at
// save, naming the member and definition; else a save is refused only for a limit or a
// reference a reader would take for another target, with the exporter's message.
TEST(KmdRoundTrip, RandomModelsComeBackFromEveryVariant) {
  int Refused = 0;
  for (std::uint64_t Seed = 1; Seed <= 40; ++Seed) {
    Testing::TSeededChoices Choices(Seed);
    std::unique_ptr<TModelDef> Def = Testing::RandomModel(Choices);
    const bool Writable = Testing::UnwritablePlaces(*Def).empty();
    Refused += !Writable;
    const std::int64_t Charge = Writable ? KMDLoadCharge(*Def->ToJSON()) : 0;
    for (int Variant = 0; Variant < 6; ++Variant) {
      SCOPED_TRACE("seed " + std::to_string(Seed) + ", variant " + std::to_string(Variant));
      EXPECT_EQ(Testing::RoundTripFault(*Def, Testing::KmdCaseOf(Variant, 0)), "");
      if (!Writable) continue;
      // Around the model's own charge, so that both sides of it are taken.
      const std::int64_t Limit = Charge / 2 + std::int64_t(Choices.Below(std::uint64_t(Charge)));
      EXPECT_EQ(Testing::RoundTripFault(*Def, Testing::KmdCaseOf(Variant, Limit)), "");
      EXPECT_EQ(Testing::RoundTripFault(*Def, Testing::KmdCaseOf(Variant, Charge)), "");
    }
  }
  // Both sides of the contract were taken.
  EXPECT_GT(Refused, 0);
  EXPECT_LT(Refused, 40);
}

// The same models loaded, then renamed as a program may (to another's Id, to empty, in another
// case, away and back): every save of the renamed model loads back equal, or is refused naming
// its place.
TEST(KmdRoundTrip, RandomModelsRenamedAfterALoadComeBackFromEveryVariant) {
  int Renamed = 0;
  for (std::uint64_t Seed = 1; Seed <= 40; ++Seed) {
    Testing::TSeededChoices Choices(Seed);
    std::unique_ptr<TModelDef> Def = Testing::RandomModel(Choices);
    if (!Testing::UnwritablePlaces(*Def).empty()) continue;
    std::unique_ptr<TModelDef> Back;
    try {
      Back = Testing::ReadKmd(Testing::KmdBytes(*Def, TVexarisKMDFormat::JSONFormat, {}));
    } catch (const Exception&) {
      continue;  // refused at save, as the test above takes
    }
    Testing::RenameSome(Choices, *Back);
    ++Renamed;
    for (int Variant = 0; Variant < 6; ++Variant) {
      SCOPED_TRACE("seed " + std::to_string(Seed) + ", variant " + std::to_string(Variant));
      EXPECT_EQ(Testing::RoundTripFault(*Back, Testing::KmdCaseOf(Variant, 0)), "");
    }
  }
  EXPECT_GT(Renamed, 10);
}

// Definitions named or renamed after others were added, or after a load, are saved under the Ids
// they have now and come back with every reference on its target; a stage renamed to an earlier
// stage's Id is refused at save, naming it, rather than written into a file no reader takes.
TEST(KmdReferences, DefinitionsRenamedAfterAddsAndLoadsComeBackOnTheirTargets) {
  TModelDef Def;
  Def.Id = "Renamed";
  Def.Filename = "model.kmd";
  auto* Body = new TMeshDef(&Def);
  Body->Id = "Body";
  Def.AddChild(Body);
  TAnimationDef* Walk = Def.AddEmptyAnimation("Walk");
  const auto AddStage = [Walk](const char* AId) {
    auto* Stage = new TAnimationStageDef(Walk);
    Stage->Id = AId;
    Walk->AddStage(Stage);
    return Stage;
  };
  TAnimationStageDef* A = AddStage("a");
  AddStage("b");
  A->Id = "c";
  EXPECT_THROW(AddStage("c"), Exception);
  TMaterialBehaviourDef* Glow = Def.AddNewMaterialBehaviour();
  TMaterialBehaviourDef* Spark = Def.AddNewMaterialBehaviour();
  Glow->Id = "Glow";
  Spark->Id = "Spark";
  auto* Wood = new TMaterialDef(&Def, "Wood");
  Wood->AddMaterialBehaviourRef("Shine", Glow);
  Body->SetMaterialReference(Wood);
  auto* Armature = new TArmatureDef(&Def);
  Def.AddArmature(Armature);
  Armature->Id = "Arm";
  auto* Root = new TJointDef(Armature);
  Root->Id = "Root";
  Armature->SetRoot(Root);
  auto* CtrlBody = new TControllerDef(Body);
  auto* Spare = new TControllerDef(Body);
  Def.AddController(CtrlBody);
  Def.AddController(Spare);
  CtrlBody->Id = "CtrlBody";
  Spare->Id = "Spare";
  Armature->AddController(CtrlBody);

  for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
    SCOPED_TRACE(V.Name);
    std::unique_ptr<TModelDef> Back;
    ASSERT_NO_THROW(Back = Testing::ReadKmd(Testing::KmdBytes(Def, V.Format, V.Options)));
    EXPECT_TRUE(Back->UnresolvedReferences().empty());
    TAnimationDef* BackWalk = Back->FindAnimationById("Walk");
    ASSERT_NE(BackWalk, nullptr);
    EXPECT_EQ(BackWalk->Stages().size(), 2u);
    EXPECT_EQ(BackWalk->FindStageById("c"), BackWalk->Stages()[0].get());
    TMaterialDef* BackWood = Back->GetMaterial("Wood");
    ASSERT_NE(BackWood, nullptr);
    ASSERT_NE(BackWood->BehaviourRefs(), nullptr);
    EXPECT_EQ((*BackWood->BehaviourRefs())[0]->Reference.Get(), Back->FindBehaviourById("Glow"));
    const TArmatureDef* BackArm = Back->FindArmatureById("Arm");
    ASSERT_NE(BackArm, nullptr);
    ASSERT_EQ(BackArm->Controllers().size(), 1u);
    EXPECT_EQ(BackArm->Controllers()[0], Back->FindControllerById("CtrlBody", false));

    // Renamed after the load: the references follow.
    TBehaviourDef* BackGlow = Back->FindBehaviourById("Glow");
    ASSERT_NE(BackGlow, nullptr);
    BackGlow->Id = "Glow2";
    Back->FindControllerById("CtrlBody", true)->Id = "CtrlBody2";
    // A material renamed after the load is found, listed and written under its new Id.
    BackWood->Id = "Oak";
    auto* BackBody = dynamic_cast<TMeshDef*>(Back->FindDefById("Body"));
    ASSERT_NE(BackBody, nullptr);
    ASSERT_NE(BackBody->Material(), nullptr);
    EXPECT_EQ(Back->GetMaterial("Oak"), BackWood);
    EXPECT_EQ(Back->GetMaterial("Wood"), nullptr);
    std::unique_ptr<TModelDef> Again;
    ASSERT_NO_THROW(Again = Testing::ReadKmd(Testing::KmdBytes(*Back, V.Format, V.Options)));
    EXPECT_TRUE(Again->UnresolvedReferences().empty());
    EXPECT_EQ(Again->GetMaterial("Wood"), nullptr);
    const TMaterialDef* AgainWood = Again->GetMaterial("Oak");
    ASSERT_NE(AgainWood, nullptr);
    auto* AgainBody = dynamic_cast<TMeshDef*>(Again->FindDefById("Body"));
    ASSERT_NE(AgainBody, nullptr);
    ASSERT_NE(AgainBody->Material(), nullptr);
    EXPECT_EQ(AgainBody->Material()->Reference.Get(), AgainWood);
    EXPECT_EQ((*AgainWood->BehaviourRefs())[0]->Reference.Get(), Again->FindBehaviourById("Glow2"));
    EXPECT_NE(Again->FindBehaviourById("Glow2"), nullptr);
    EXPECT_EQ(Again->FindArmatureById("Arm")->Controllers()[0], Again->FindControllerById("CtrlBody2", false));

    // A stage renamed to an earlier one's Id.
    BackWalk->Stages()[1]->Id = "c";
    TVexarisKMDExporter Exporter;
    Exporter.SetFormat(V.Format);
    Exporter.SetOptions(V.Options);
    TMemoryStream Stream;
    try {
      Exporter.SaveToStream(Back.get(), &Stream);
      ADD_FAILURE() << "saved";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(),
                "failed to write KMD file: stage \"c\" of animation \"Walk\" has the Id of an earlier stage, which a reader refuses");
    }
    EXPECT_EQ(Stream.Size(), 0);
  }
}

// Skins and animations name the meshes, joints and controllers they bind and move by Id. A model
// whose Ids name them alone comes back from every variant with every reference on its own
// target; one with a reference a reader would take for another definition, or for none, is
// refused at save, naming it, and nothing is written.
TEST(KmdReferences, ReferencesComeBackOnTheirTargetsOrTheSaveIsRefused) {
  Testing::TSkinnedModelSpec Spec;
  Spec.SecondControllerFrom = 3;
  const std::unique_ptr<TModelDef> Puppet(Testing::BuildSkinnedModel(Spec));
  const std::vector<std::string> Want = Testing::References(*Puppet);
  for (const char* Line : {"controller 0 targets node /0", "controller 1 links joint 0/0/0", "controller 0 skeleton joint 0",
                           "armature 0 drives controller 1", "animation 0 stage 0 moves joint 0/0"})
    ASSERT_NE(std::find(Want.begin(), Want.end(), Line), Want.end()) << Line;
  for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
    SCOPED_TRACE(V.Name);
    std::unique_ptr<TModelDef> Back;
    ASSERT_NO_THROW(Back = Testing::ReadKmd(Testing::KmdBytes(*Puppet, V.Format, V.Options)));
    EXPECT_EQ(Testing::References(*Back), Want);
  }

  const auto Joint = [](TModelDef& AModel, const char* AId) { return AModel.FindJointById(AId); };
  const struct {
    const char* Name;
    std::function<void(TModelDef&)> Change;
    const char* Message;
  } Cases[] = {
      {"mesh named like an earlier one but for case",
       [](TModelDef& M) {
         auto* Twin = new TGroupDef(&M);
         Twin->Id = "BODY";
         M.AddChild(Twin);
         M.FindControllerById("Ctrl", true)->Target = Twin;
       },
       "controller \"Ctrl\" refers to its mesh as \"BODY\", which a reader takes for another or none"},
      {"mesh without an Id", [](TModelDef& M) { M.FindChildById("Body", true)->Id = ""; },
       "controller \"Ctrl\" refers to its mesh as \"\", which a reader takes for another or none"},
      {"joint named like an earlier one", [&](TModelDef& M) { Joint(M, "Hand")->Id = "Root"; },
       "controller \"Ctrl2\" refers to a joint as \"Root\", which a reader takes for another or none"},
      {"controller named like an earlier one but for case", [](TModelDef& M) { M.FindControllerById("Ctrl2", true)->Id = "ctrl"; },
       "armature \"Rig\" refers to a controller as \"ctrl\", which a reader takes for another or none"},
      {"stage moving a node named like an earlier one but for case",
       [](TModelDef& M) {
         auto* Pivot = new TGroupDef(&M);
         Pivot->Id = "body";
         M.AddChild(Pivot);
         (*M.Animations())[0]->Stages()[0]->SetReference(Pivot);
       },
       "stage \"ArmStage\" of animation \"Wave\" refers to what it moves as \"body\", which a reader takes for another or none"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::unique_ptr<TModelDef> Def(Testing::BuildSkinnedModel(Spec));
    C.Change(*Def);
    for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
      SCOPED_TRACE(V.Name);
      TVexarisKMDExporter Exporter;
      Exporter.SetFormat(V.Format);
      Exporter.SetOptions(V.Options);
      TMemoryStream Stream;
      try {
        Exporter.SaveToStream(Def.get(), &Stream);
        ADD_FAILURE() << "saved";
      } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), std::string("failed to write KMD file: ") + C.Message);
      }
      EXPECT_EQ(Stream.Size(), 0);
    }
  }
}

// A mesh's material, a segment's node and a material's behaviour are written under the Id their
// definition has now, whatever Id the reference kept: they come back on their targets from every
// variant. Where a reader would take that Id for another definition (or refuses it), the save is
// refused, naming the reference, and nothing is written.
TEST(KmdReferences, MaterialSegmentAndBehaviourReferencesComeBackOrTheSaveIsRefused) {
  struct TParts {
    TModelDef* Model;
    TMeshDef* Body;
    TMeshDef* Leg;
    TMaterialDef* Wood;
    TSegmentDef* Mirror;
    TBehaviourRefDef* Spin;
  };
  const auto Make = [](TModelDef& AModel) {
    AModel.Id = "Refs";
    AModel.Filename = "model.kmd";
    auto* Body = new TMeshDef(&AModel);
    Body->Id = "Body";
    AModel.AddChild(Body);
    auto* Mirror = new TSegmentDef(&AModel);
    Mirror->Id = "Mirror";
    AModel.AddChild(Mirror);
    auto* Leg = new TMeshDef(&AModel);
    Leg->Id = "Leg";
    AModel.AddChild(Leg);
    Mirror->ReferenceId = "Leg";
    Mirror->Reference = Leg;
    auto* Wood = new TMaterialDef(&AModel, "Wood");
    Body->SetMaterialReference(Wood);
    AModel.AddNewMaterialBehaviour()->Id = "Glow";
    TMaterialBehaviourDef* Behaviour = AModel.AddNewMaterialBehaviour();
    TBehaviourRefDef* Spin = Wood->AddMaterialBehaviourRef("Spin", Behaviour);
    return TParts{&AModel, Body, Leg, Wood, Mirror, Spin};
  };
  const struct {
    const char* Name;
    std::function<void(const TParts&)> Change;
    const char* Refused;  // nil: comes back
  } Cases[] = {
      {"as made", [](const TParts&) {}, nullptr},
      {"a mesh's material whose Id is emptied after it was set", [](const TParts& P) { P.Wood->Id = ""; }, nullptr},
      {"a mesh's material reference keeping another Id", [](const TParts& P) { P.Body->Material()->Id = "Iron"; }, nullptr},
      {"a segment keeping no Id for its node", [](const TParts& P) { P.Mirror->ReferenceId = ""; }, nullptr},
      {"a segment keeping the Id of another node", [](const TParts& P) { P.Mirror->ReferenceId = "Body"; }, nullptr},
      {"a segment's node renamed", [](const TParts& P) { P.Leg->Id = "Shin"; }, nullptr},
      {"a behaviour reference keeping no Id", [](const TParts& P) { P.Spin->Id = ""; }, nullptr},
      {"a behaviour renamed", [](const TParts& P) { P.Spin->Reference->Id = "Turn"; }, nullptr},
      {"a second material given the material's Id",
       [](const TParts& P) { (new TMaterialDef(P.Model, "Iron"))->Id = "Wood"; },
       "material \"Wood\" has the Id of an earlier material, which a reader refuses"},
      {"a segment's node renamed like an earlier node but for case", [](const TParts& P) { P.Leg->Id = "BODY"; },
       "segment \"Mirror\" refers to its node as \"BODY\", which a reader takes for another or none"},
      {"a behaviour renamed to an earlier behaviour's Id", [](const TParts& P) { P.Spin->Reference->Id = "Glow"; },
       "material \"Wood\" refers to a behaviour as \"Glow\", which a reader takes for another or none"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TModelDef Def;
    const TParts Parts = Make(Def);
    C.Change(Parts);
    for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
      SCOPED_TRACE(V.Name);
      if (C.Refused) {
        TVexarisKMDExporter Exporter;
        Exporter.SetFormat(V.Format);
        Exporter.SetOptions(V.Options);
        TMemoryStream Stream;
        try {
          Exporter.SaveToStream(&Def, &Stream);
          ADD_FAILURE() << "saved";
        } catch (const Exception& E) {
          EXPECT_EQ(E.Message(), std::string("failed to write KMD file: ") + C.Refused);
        }
        EXPECT_EQ(Stream.Size(), 0);
        continue;
      }
      std::unique_ptr<TModelDef> Back;
      ASSERT_NO_THROW(Back = Testing::ReadKmd(Testing::KmdBytes(Def, V.Format, V.Options)));
      EXPECT_TRUE(Back->UnresolvedReferences().empty());
      EXPECT_EQ(Testing::References(*Back), Testing::References(Def));
      // On the same definitions, under the Ids they have now.
      const auto* Body = dynamic_cast<const TMeshDef*>(Back->FindChildById("Body", false));
      ASSERT_NE(Body, nullptr);
      ASSERT_NE(Body->Material(), nullptr);
      ASSERT_EQ(Back->Materials().size(), 1u);
      const TMaterialDef* Wood = Back->Materials()[0].get();
      EXPECT_EQ(Wood->Id, Parts.Wood->Id);
      EXPECT_EQ(Body->Material()->Reference.Get(), Wood);
      EXPECT_EQ(Back->GetMaterial(Parts.Wood->Id), Wood);
      const auto* Mirror = dynamic_cast<const TSegmentDef*>(Back->FindChildById("Mirror", false));
      ASSERT_NE(Mirror, nullptr);
      ASSERT_NE(Mirror->Reference.Get(), nullptr);
      EXPECT_EQ(Mirror->Reference->Id, Parts.Leg->Id);
      ASSERT_NE(Wood->BehaviourRefs(), nullptr);
      ASSERT_EQ(Wood->BehaviourRefs()->size(), 1u);
      ASSERT_EQ(Back->Behaviours().size(), 2u);
      EXPECT_EQ((*Wood->BehaviourRefs())[0]->Reference.Get(), Back->Behaviours()[1].get());
    }
  }
}

// Lights and cameras name their owner by Id. Owners a reader finds again by that Id bring them
// back on the same node from every variant; an owner without Id, with the Id of an earlier node
// (also but for case) or of the model, or outside the model, would bring them back on another
// owner or none: the save is refused, naming the light or camera and its owner, and the old file
// stays.
TEST(KmdReferences, LightsAndCamerasComeBackOnTheirOwnersOrTheSaveIsRefused) {
  enum class TOn { Model, Node, Away };
  struct TCase {
    const char* Name;
    const char* ModelId;
    const char* NodeId;  // of the model's second child; the first is "G"
    TOn Sun, Cam;
    const char* Refused;  // who and how, or empty when it comes back
  };
  const TCase Cases[] = {
      {"owners with Ids of their own", "M", "H", TOn::Node, TOn::Node, ""},
      {"both on the model", "M", "H", TOn::Model, TOn::Model, ""},
      {"a light on a model without Id", "", "H", TOn::Model, TOn::Node, ""},
      {"an owner without Id", "M", "", TOn::Node, TOn::Model, "light \"Sun\" refers to its owner as \"\""},
      {"a camera's owner without Id", "M", "", TOn::Model, TOn::Node, "camera \"Cam\" refers to its owner as \"\""},
      {"a camera on a model without Id", "", "H", TOn::Model, TOn::Model, "camera \"Cam\" refers to its owner as \"\""},
      {"an owner renamed onto the first node's Id", "M", "G", TOn::Node, TOn::Node, "light \"Sun\" refers to its owner as \"G\""},
      {"a camera's owner named like the first node but for case", "M", "g", TOn::Model, TOn::Node,
       "camera \"Cam\" refers to its owner as \"g\""},
      {"an owner with the model's Id", "M", "M", TOn::Node, TOn::Model, "light \"Sun\" refers to its owner as \"M\""},
      {"a camera's owner with the model's Id", "M", "M", TOn::Model, TOn::Node, "camera \"Cam\" refers to its owner as \"M\""},
      {"an owner in another model", "M", "H", TOn::Away, TOn::Node, "light \"Sun\" refers to its owner as \"Away\""},
  };
  TModelDef Other;
  auto* Away = new TGroupDef(&Other);
  Away->Id = "Away";
  Other.AddChild(Away);
  const auto Build = [&](TModelDef& AModel, const TCase& C) {
    AModel.Id = C.ModelId;
    AModel.Filename = "model.kmd";
    for (const char* Id : {"G", C.NodeId}) {
      auto* Node = new TGroupDef(&AModel);
      Node->Id = Id;
      AModel.AddChild(Node);
    }
    const auto On = [&](TOn AOn) -> TCustomDef* {
      return AOn == TOn::Model ? &AModel : AOn == TOn::Node ? (*AModel.Children())[1].get() : Away;
    };
    auto* Sun = new TLightDef(&AModel);
    Sun->Id = "Sun";
    Sun->SetOwnerRef(On(C.Sun));
    auto* Cam = new TCameraDef(&AModel);
    Cam->Id = "Cam";
    Cam->SetOwnerRef(On(C.Cam));
  };
  // Where an owner is: the model, or its child by place.
  const auto Place = [](TModelDef& AModel, const TCustomDef* AOwner) -> std::string {
    if (AOwner == &AModel) return "the model";
    for (std::size_t I = 0; AModel.Children() && I < AModel.Children()->size(); ++I)
      if ((*AModel.Children())[I].get() == AOwner) return "child " + std::to_string(I);
    return AOwner ? "elsewhere" : "none";
  };
  Testing::TTempDir Dir;
  TModelDef Plain;
  Build(Plain, Cases[0]);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TModelDef Def;
    Build(Def, C);
    for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
      SCOPED_TRACE(V.Name);
      const std::string File = Dir.File("scene.kmd");
      TVexarisKMDExporter Exporter;
      Exporter.SetFormat(V.Format);
      Exporter.SetOptions(V.Options);
      Exporter.SaveToFile(&Plain, File);
      const std::string Old = Testing::ReadFileBytes(File);
      if (*C.Refused) {
        try {
          Exporter.SaveToFile(&Def, File);
          ADD_FAILURE() << "saved";
        } catch (const Exception& E) {
          EXPECT_EQ(E.Message(), std::string("failed to write KMD file: ") + C.Refused + ", which a reader takes for another or none");
        }
        EXPECT_EQ(Testing::ReadFileBytes(File), Old);
        continue;
      }
      ASSERT_NO_THROW(Exporter.SaveToFile(&Def, File));
      std::unique_ptr<TModelDef> Back;
      ASSERT_NO_THROW(Back = Testing::ReadKmd(Testing::ReadFileBytes(File)));
      EXPECT_TRUE(Back->UnresolvedReferences().empty());
      ASSERT_TRUE(Back->Lights() && Back->Cameras());
      ASSERT_EQ(Back->Lights()->size(), 1u);
      ASSERT_EQ(Back->Cameras()->size(), 1u);
      EXPECT_EQ(Place(*Back, (*Back->Lights())[0]->GetOwnerRef()), Place(Def, (*Def.Lights())[0]->GetOwnerRef()));
      EXPECT_EQ(Place(*Back, (*Back->Cameras())[0]->GetOwnerRef()), Place(Def, (*Def.Cameras())[0]->GetOwnerRef()));
    }
  }
}

// Every reference that holds a resolved definition (a mesh's material, a material's behaviour, a
// segment's node, a controller's mesh, a skin's joints and skeleton, an armature's controllers, a
// stage's joint) is written under the Id that definition has now. Renamed after the reference
// was set, or after a load, or two definitions swapping Ids through a third, or one renamed onto
// another's Id which then moves on: every variant saves it and reads it back with each reference
// on the same definition as before.
TEST(KmdReferences, ReferencesFollowRenamesAndSwapsOfWhatTheyPointAt) {
  Testing::TSkinnedModelSpec Spec;
  Spec.SecondControllerFrom = 3;
  const auto Make = [&Spec] {
    std::unique_ptr<TModelDef> M(Testing::BuildSkinnedModel(Spec));
    M->Filename = "model.kmd";
    auto* Body = dynamic_cast<TMeshDef*>(M->FindChildById("Body", true));
    auto* Leg = new TMeshDef(M.get());
    Leg->Id = "Leg";
    M->AddChild(Leg);
    auto* Mirror = new TSegmentDef(M.get());
    Mirror->Id = "Mirror";
    M->AddChild(Mirror);
    Mirror->ReferenceId = "Leg";
    Mirror->Reference = Leg;
    auto* Wood = new TMaterialDef(M.get(), "Wood");
    auto* Iron = new TMaterialDef(M.get(), "Iron");
    Wood->Opacity = 0.25f;
    Iron->Opacity = 0.5f;
    Body->SetMaterialReference(Wood);
    Leg->SetMaterialReference(Iron);
    TMaterialBehaviourDef* Glow = M->AddNewMaterialBehaviour();
    Glow->Id = "Glow";
    TMaterialBehaviourDef* Spin = M->AddNewMaterialBehaviour();
    Spin->Id = "Spin";
    Wood->AddMaterialBehaviourRef("Shine", Glow);
    Iron->AddMaterialBehaviourRef("Turn", Spin);
    return M;
  };
  // Two definitions swap Ids through a third, with nothing looked up in between.
  const auto Swap = [](TCustomDef* A, TCustomDef* B) {
    const std::string Was = A->Id;
    A->Id = "t";
    A->Id = B->Id;
    B->Id = Was;
  };
  const struct {
    const char* Name;
    std::function<void(TModelDef&)> Change;
  } Cases[] = {
      {"a material renamed", [](TModelDef& M) { M.GetMaterial("Wood")->Id = "Oak"; }},
      {"two materials swapping Ids", [&](TModelDef& M) { Swap(M.GetMaterial("Wood"), M.GetMaterial("Iron")); }},
      {"a material renamed onto another's Id, which then moves on",
       [](TModelDef& M) {
         TMaterialDef* Iron = M.GetMaterial("Iron");
         M.GetMaterial("Wood")->Id = "Iron";
         Iron->Id = "Steel";
       }},
      {"a behaviour renamed", [](TModelDef& M) { M.FindBehaviourById("Glow")->Id = "Glow2"; }},
      {"two behaviours swapping Ids", [&](TModelDef& M) { Swap(M.FindBehaviourById("Glow"), M.FindBehaviourById("Spin")); }},
      {"a segment's node renamed", [](TModelDef& M) { M.FindChildById("Leg", true)->Id = "Shin"; }},
      {"a segment's node and the skinned mesh swapping Ids",
       [&](TModelDef& M) { Swap(M.FindChildById("Leg", true), M.FindChildById("Body", true)); }},
      {"joints renamed", [](TModelDef& M) {
         M.FindJointById("Root")->Id = "Pelvis";
         M.FindJointById("Arm")->Id = "UpperArm";
       }},
      {"two joints swapping Ids", [&](TModelDef& M) { Swap(M.FindJointById("Root"), M.FindJointById("Arm")); }},
      {"two controllers swapping Ids",
       [&](TModelDef& M) { Swap(M.FindControllerById("Ctrl", true), M.FindControllerById("Ctrl2", true)); }},
  };
  // Each case on its own, so that one failing does not hide the others.
  const auto Check = [&](const auto& C) {
    SCOPED_TRACE(C.Name);
    const std::unique_ptr<TModelDef> Built = Make();
    std::unique_ptr<TModelDef> Loaded;
    ASSERT_NO_THROW(Loaded = Testing::ReadKmd(Testing::KmdBytes(*Built, TVexarisKMDFormat::JSONFormat, {})));
    ASSERT_EQ(Testing::References(*Loaded), Testing::References(*Built));
    for (TModelDef* Def : {Built.get(), Loaded.get()}) {
      SCOPED_TRACE(Def == Built.get() ? "renamed as built" : "renamed after a load");
      const std::vector<std::string> Want = Testing::References(*Def);
      C.Change(*Def);
      ASSERT_EQ(Testing::References(*Def), Want);
      const std::string Oak = Def->Materials()[0]->Id;
      for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
        SCOPED_TRACE(V.Name);
        std::unique_ptr<TModelDef> Back;
        ASSERT_NO_THROW(Back = Testing::ReadKmd(Testing::KmdBytes(*Def, V.Format, V.Options)));
        EXPECT_TRUE(Back->UnresolvedReferences().empty());
        EXPECT_EQ(Testing::References(*Back), Want);
        // The mesh that was on Wood is on it under its Id now.
        const auto* Body = dynamic_cast<const TMeshDef*>(Back->Children()->front().get());
        ASSERT_NE(Body, nullptr);
        ASSERT_NE(Body->Material(), nullptr);
        const TMaterialDef* Wood = Body->Material()->Reference.Get();
        ASSERT_NE(Wood, nullptr);
        EXPECT_EQ(Wood->Id, Oak);
        EXPECT_EQ(Wood->Opacity, 0.25f);
        EXPECT_EQ(Back->GetMaterial(Oak), Wood);
      }
    }
  };
  for (const auto& C : Cases) Check(C);
}

// A vertex index map whose one list holds 400,000 distinct vertices loads whole, in order; merging
// keeps the first of repeated vertices, within a list and across merges.
TEST(KmdIndexMap, OneLongListLoadsWholeAndMergesKeepFirstOccurrences) {
  TVertexIndexMap Map;
  Map.MergeIndices(1, {5, 3, 5, 9, 3});
  Map.MergeIndices(1, {9, 10, 5}, 0);
  Map.MergeIndices(2, {0, 1}, 100);
  std::vector<std::uint32_t> Long(40);
  for (std::uint32_t I = 0; I < Long.size(); ++I) Long[I] = I * 7 % 40;
  Map.MergeIndices(3, Long);
  Map.MergeIndices(3, {39, 40, 0, 41});
  const auto* One = Map.Find(1);
  const auto* Two = Map.Find(2);
  const auto* Three = Map.Find(3);
  ASSERT_TRUE(One && Two && Three);
  EXPECT_EQ(*One, (std::vector<std::uint32_t>{5, 3, 9, 10}));
  EXPECT_EQ(*Two, (std::vector<std::uint32_t>{100, 101}));
  std::vector<std::uint32_t> WantThree = Long;
  WantThree.push_back(40);
  WantThree.push_back(41);
  EXPECT_EQ(*Three, WantThree);

  // A mesh whose map holds one list of 400,000 distinct vertices, saved zipped and loaded.
  constexpr std::uint32_t Count = 400000;
  std::unique_ptr<TModelDef> Def = SceneOfMeshes(1);
  TMeshDef* Quad = Def->FindMeshById("Quad0", true);
  TVertexIndexMap Big;
  std::vector<std::uint32_t> All(Count);
  for (std::uint32_t I = 0; I < Count; ++I) All[I] = (I * 7919u) % Count;
  Big.Add(0, All);
  Quad->AddVertexIndexMap(&Big, 0);
  std::unique_ptr<TModelDef> Back;
  ASSERT_NO_THROW(Back = ReadWith(Testing::KmdBytes(*Def, TVexarisKMDFormat::JSONFormat, {O::Zipped})));
  const TMeshDef* Mesh = Back->FindMeshById("Quad0", true);
  ASSERT_NE(Mesh->VertexIndexMap(), nullptr);
  const auto* List = Mesh->VertexIndexMap()->Find(0);
  ASSERT_NE(List, nullptr);
  ASSERT_EQ(List->size(), Count);
  for (std::uint32_t I = 0; I < Count; I += 997) EXPECT_EQ((*List)[I], (I * 7919u) % Count);
}

// Every JSON reader charges a text what the tree it makes is charged: the text reader, and the
// reader it leaves numbers outside its grammar to (an integer of over 300 digits), for members,
// arrays of numbers alone (long, short and exponent texts), arrays where numbers come before or
// after other elements, and objects in arrays. Read under exactly that limit it loads, under one
// byte less it is refused.
TEST(KmdCharge, EveryReaderChargesWhatTheTreeIsCharged) {
  const std::string Huge = "1" + std::string(301, '0');  // 1e301
  const std::string Bodies[] = {
      R"({"a":[1,2.5,0.000500000023748726,1e5,-1.40129846432482E-45,123456789012345678901234567890]})",
      R"({"a":[1.79769313486232E308,0.1,{"b":null},2,"x",[3,4e-300]],"c":-0.0,"d":18446744073709551615})",
      R"({"a":[[1,2],[3],{}],"b":{"c":[true,1,1e100,"text longer than fifteen bytes"]}})",
  };
  for (const std::string& Body : Bodies) {
    for (const std::string& Text : {Body, Body.substr(0, Body.size() - 1) + ",\"huge\":" + Huge + "}"}) {
      SCOPED_TRACE(Text.substr(0, 120));
      const std::unique_ptr<TJSONValue> Tree = TJSONValue::ParseJSONValue(Text, true);
      const std::int64_t Charge = JSONCharge(*Tree);
      EXPECT_NO_THROW(TJSONValue::ParseJSONValue(Text, true, Charge));
      EXPECT_THROW(TJSONValue::ParseJSONValue(Text, true, Charge - 1), EJSONLimitExceeded);
    }
  }
}

// A point cloud of a million points on a 0.1 mm grid (100 x 100 x 100): its numbers below 0.01
// are written with more than 17 digits (0.000500000023748726) and are still kept in eight bytes,
// so it saves zipped with the defaults and loads with them, as the writer before wrote and read
// it (its file: the same body).
std::unique_ptr<TModelDef> Cloud() {
  auto Model = std::make_unique<TModelDef>();
  Model->Id = "Cloud";
  Model->Filename = "model.kmd";
  auto* Mesh = new TMeshDef(Model.get());
  Mesh->Id = "Points";
  TVertexBuffer Buffer(TVertexFormats{TVertexFormat::Vertex}, 1000000);
  for (int I = 0; I < 1000000; ++I)
    Buffer.SetVertices(I, TPoint3D::Create(float(I % 100) * 0.0001f, float(I / 100 % 100) * 0.0001f, float(I / 10000) * 0.0001f));
  Mesh->SetVertices(&Buffer);
  Model->AddMesh(Mesh);
  return Model;
}

TEST(KmdCloud, AMillionPointCloudSavesZippedAndLoadsWithTheDefaults) {
  VEXARIS_SKIP_ONE_THREAD_BULK_UNDER_TSAN();
  const std::unique_ptr<TModelDef> Def = Cloud();
  std::string File;
  ASSERT_NO_THROW(File = Testing::KmdBytes(*Def, TVexarisKMDFormat::JSONFormat, {O::Zipped}));
  std::unique_ptr<TModelDef> Back;
  ASSERT_NO_THROW(Back = ReadWith(File));
  const TVertexBuffer* Want = Def->FindMeshById("Points", true)->VertexSource();
  const TVertexBuffer* Got = Back->FindMeshById("Points", true)->VertexSource();
  ASSERT_NE(Got, nullptr);
  ASSERT_EQ(Got->Size(), Want->Size());
  EXPECT_EQ(std::memcmp(Got->Buffer(), Want->Buffer(), Want->Size()), 0);
  // Its values are charged as kept (a number in eight bytes): it loads within the 128 MiB that
  // any zipped file of under a MB was given before, as the writer before's more compressible
  // clouds were.
  ASSERT_NO_THROW(Back = ReadWith(File, std::int64_t(128) << 20));
  EXPECT_EQ(Back->FindMeshById("Points", true)->VertexSource()->Size(), Want->Size());
}

// Every finite single comes back from a fixed-decimal text (transforms, light colours) as the
// text's decimals give it, the largest included; NaN and the infinities, which such a text or a
// JSON number cannot hold, and property names a reader would change, are refused at save in every
// variant, naming the member and its definition, and nothing is written.
TEST(KmdValues, FixedDecimalTextsHoldEveryFiniteSingleAndTheRestIsRefusedNamingItsPlace) {
  constexpr float Inf = std::numeric_limits<float>::infinity();
  constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
  const float Edges[16] = {FLT_MAX, -FLT_MAX, FLT_MIN, std::numeric_limits<float>::denorm_min(), 1e-8f, 4.9e-8f, 5.1e-8f,
                           0.12345678f, -0.0f, -1e-9f, 123456.789f, 16777217.0f, 1e30f, -3.4e38f, 0.5f, 1.0f};
  const TAlphaColorF Colour = TAlphaColorF::Create(0.12345f, 0.99999f, 1e-5f, FLT_MAX);
  TModelDef Held;
  Held.Id = "Held";
  Held.Filename = "model.kmd";
  auto* Group = new TGroupDef(&Held);
  Group->Id = "G";
  Group->Transform = TMatrix3D::Create(std::span<const float, 16>(Edges, 16));
  Held.AddChild(Group);
  auto* Sun = new TLightDef(&Held);
  Sun->Id = "Sun";
  Sun->Diffuse = Colour;
  for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
    SCOPED_TRACE(V.Name);
    std::unique_ptr<TModelDef> Back;
    ASSERT_NO_THROW(Back = Testing::ReadKmd(Testing::KmdBytes(Held, V.Format, V.Options)));
    const TTransformDef* G = Back->FindChildById("G", true);
    ASSERT_NE(G, nullptr);
    for (int I = 0; I < 16; ++I)
      EXPECT_EQ(std::bit_cast<std::uint32_t>(G->Transform(I / 4, I % 4)), std::bit_cast<std::uint32_t>(Testing::FixedDecimal(Edges[I])))
          << Edges[I];
    ASSERT_EQ(Back->Lights()->size(), 1u);
    const TAlphaColorF D = (*Back->Lights())[0]->Diffuse;
    EXPECT_EQ(D.R, Testing::FixedDecimal(Colour.R, 4));
    EXPECT_EQ(D.G, 1.0f);
    EXPECT_EQ(D.B, 0.0f);
    EXPECT_EQ(D.A, FLT_MAX);
  }

  const struct {
    const char* Name;
    std::function<std::string(TModelDef&)> Change;  // returns the message
  } Cases[] = {
      {"Double inf property",
       [](TModelDef& M) {
         M.Properties().AddOrSetValue("pinf", TValue(std::numeric_limits<double>::infinity()));
         return std::string("Invalid floating point value for JSON: property \"pinf\" of TModelDef \"Puppet\" is inf");
       }},
      {"Double -inf property",
       [](TModelDef& M) {
         M.Properties().AddOrSetValue("ninf", TValue(-std::numeric_limits<double>::infinity()));
         return std::string("Invalid floating point value for JSON: property \"ninf\" of TModelDef \"Puppet\" is -inf");
       }},
      {"Double NaN property on a node",
       [](TModelDef& M) {
         M.FindChildById("Body", true)->Properties().AddOrSetValue("nan", TValue(std::numeric_limits<double>::quiet_NaN()));
         return std::string("Invalid floating point value for JSON: property \"nan\" of TMeshDef \"Body\" is nan");
       }},
      {"Single inf property on a joint",
       [&](TModelDef& M) {
         M.FindJointById("Arm")->Properties().AddOrSetValue("s", TValue(Inf));
         return std::string("Invalid floating point value for JSON: property \"s\" of TJointDef \"Arm\" is inf");
       }},
      {"Single NaN property",
       [&](TModelDef& M) {
         M.Properties().AddOrSetValue("s", TValue(NaN));
         return std::string("Invalid floating point value for JSON: property \"s\" of TModelDef \"Puppet\" is nan");
       }},
      {"name with a blank before it",
       [](TModelDef& M) {
         M.Properties().AddOrSetValue(" speed", TValue(1));
         return std::string("property \" speed\" of TModelDef \"Puppet\" has blanks or control characters at its ends, which a reader removes");
       }},
      {"two names equal once trimmed",
       [](TModelDef& M) {
         TProperties& P = M.FindChildById("Body", true)->Properties();
         P.AddOrSetValue("a", TValue(1));
         P.AddOrSetValue(" a ", TValue(2));
         return std::string("property \" a \" of TMeshDef \"Body\" has blanks or control characters at its ends, which a reader removes");
       }},
      {"name ending in a control character",
       [](TModelDef& M) {
         M.Properties().AddOrSetValue("tab\t", TValue(1));
         return std::string("property \"tab\t\" of TModelDef \"Puppet\" has blanks or control characters at its ends, which a reader removes");
       }},
      {"translation of inf",
       [&](TModelDef& M) {
         M.FindChildById("Body", true)->Transform = TMatrix3D::CreateTranslation(TPoint3D::Create(Inf, 0, 0));
         return std::string("Invalid floating point value for a fixed-decimal text: Transform of TMeshDef \"Body\" holds inf, which a reader takes for 0");
       }},
      {"light with a NaN diffuse",
       [&](TModelDef& M) {
         auto* Light = new TLightDef(&M);
         Light->Id = "Sun";
         Light->Diffuse.G = NaN;
         return std::string("Invalid floating point value for a fixed-decimal text: Diffuse of TLightDef \"Sun\" holds nan, which a reader takes for 0");
       }},
      {"light with an infinite intensity",
       [&](TModelDef& M) {
         auto* Light = new TLightDef(&M);
         Light->Id = "Sun";
         Light->Intensity = Inf;
         return std::string("Invalid floating point value for JSON: Intensity of TLightDef \"Sun\" is inf");
       }},
      {"material with a NaN opacity",
       [&](TModelDef& M) {
         auto* Material = new TMaterialDef();
         Material->Opacity = NaN;
         M.AddMaterial("Mat", Material);
         return std::string("Invalid floating point value for JSON: Opacity of TMaterialDef \"Mat\" is nan");
       }},
      {"weight of -inf",
       [&](TModelDef& M) {
         TJointRefDef& Ref = *M.FindControllerById("Ctrl", true)->Skin()->LinkedJoints()[0];
         Ref.Weights.back() = -Inf;
         return "Invalid floating point value for a fixed-decimal text: Weights of TJointRefDef \"" + Ref.Id +
                "\" holds -inf, which a reader takes for 0";
       }},
      {"key value of NaN",
       [&](TModelDef& M) {
         auto* Track = new TPoint3DInterpolatorDef((*M.Animations())[0]->Stages()[0].get());
         Track->Id = "Move";
         Track->AddKey(0, TPoint3D::Create(0, 0, 0), TInterpolationType::Linear);
         Track->AddKey(1, TPoint3D::Create(1, NaN, 0), TInterpolationType::Linear);
         (*M.Animations())[0]->Stages()[0]->AddInterpolator(Track);
         return std::string("Invalid floating point value for a fixed-decimal text: Value of a key holds nan, which a reader takes "
                            "for 0 (key 1 of TPoint3DInterpolatorDef \"Move\")");
       }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::unique_ptr<TModelDef> Def(Testing::BuildSkinnedModel());
    const std::string Message = C.Change(*Def);
    for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
      SCOPED_TRACE(V.Name);
      TVexarisKMDExporter Exporter;
      Exporter.SetFormat(V.Format);
      Exporter.SetOptions(V.Options);
      TMemoryStream Stream;
      try {
        Exporter.SaveToStream(Def.get(), &Stream);
        ADD_FAILURE() << "saved";
      } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), Message);
      }
      EXPECT_EQ(Stream.Size(), 0);
    }
  }
}

// A body beyond a load limit the program set is refused with advice that helps: under that limit
// zipping does not matter, so a save is not told to go unzipped; under the defaults it is.
TEST(KmdValues, ALimitRefusalAdvisesWhatHelps) {
  const std::unique_ptr<TModelDef> Def(Testing::BuildSkinnedModel());
  for (const Testing::TKmdVariant& V : Testing::KmdVariants()) {
    SCOPED_TRACE(V.Name);
    TVexarisKMDExporter Exporter;
    Exporter.SetFormat(V.Format);
    Exporter.SetOptions(V.Options);
    Exporter.SetLoadLimit(1000);
    TMemoryStream Stream;
    try {
      Exporter.SaveToStream(Def.get(), &Stream);
      ADD_FAILURE() << "saved";
    } catch (const Exception& E) {
      EXPECT_TRUE(E.Message().starts_with("failed to write KMD file: ")) << E.Message();
      EXPECT_TRUE(E.Message().ends_with("; raise the load limit")) << E.Message();
    }
  }
}
