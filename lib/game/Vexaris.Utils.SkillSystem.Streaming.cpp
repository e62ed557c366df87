// The skill system in component streams: published properties and the names per language.
#include <mutex>

#include "game/Vexaris.Utils.SkillSystem.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Json.h"
#include "rtl/Reflection.h"
#include "ui/FormStreaming.h"

namespace Vexaris {

namespace {

constexpr const char* SkillSystemClassName = "Vexaris.Utils.SkillSystem.TVexarisSkillSystem";

void RegisterSkillSystemProperties() {
  static std::once_flag Once;
  // The initializer runs again whenever a system is constructed through its one-argument
  // constructor, so the registration is guarded to take place once, whichever thread comes first.
  std::call_once(Once, [] {
    using TEntity = TVexarisCustomSkillEntity;
    // Position is split into two numbers; writing one keeps the other, so X = 3 read onto (0, 7)
    // gives (3, 7), and the order in which they are read does not matter.
    TReflection::RegisterClass<TEntity>()
        .Published("Enabled", &TEntity::SetEnabled, &TEntity::Enabled)
        .Published("Icon", &TEntity::SetIcon, &TEntity::Icon)
        .PublishedBy<TEntity>(
            "Position.X", [](TEntity& E, float V) { E.SetPosition(TPointF(V, E.Position().Y)); },
            [](const TEntity& E) { return E.Position().X; })
        .PublishedBy<TEntity>(
            "Position.Y", [](TEntity& E, float V) { E.SetPosition(TPointF(E.Position().X, V)); },
            [](const TEntity& E) { return E.Position().Y; });
    TReflection::RegisterClass<TVexarisSkillGroup, TEntity>().PublishedObject<TVexarisSkillGroup>(
        "Skills", [](TVexarisSkillGroup& G) { return G.Skills(); });
    // Names the group as its parent class, which brings in Skills and the entity properties, so
    // just the skill's own are listed; its data value is not among them.
    TReflection::RegisterClass<TVexarisSkill, TVexarisSkillGroup>()
        .Published("Activated", &TVexarisSkill::SetActivated, &TVexarisSkill::Activated)
        .Published("Value", &TVexarisSkill::SetValue, &TVexarisSkill::Value)
        .Published("Factor", &TVexarisSkill::SetFactor, &TVexarisSkill::Factor)
        .Published("Interpolation", &TVexarisSkill::SetInterpolation, &TVexarisSkill::Interpolation)
        .Published("Level", &TVexarisSkill::SetLevel, &TVexarisSkill::Level)
        .Published("MaxLevel", &TVexarisSkill::SetMaxLevel, &TVexarisSkill::MaxLevel)
        .Published("LevelingTime", &TVexarisSkill::SetLevelingTime, &TVexarisSkill::LevelingTime);
    TReflection::RegisterClass<TVexarisSkillSystem>()
        .Published("Language", &TVexarisSkillSystem::SetLanguage, &TVexarisSkillSystem::Language)
        .PublishedObject<TVexarisSkillSystem>("Groups", [](TVexarisSkillSystem& S) { return S.Groups(); });
  });
}

}  // namespace

void TVexarisCustomSkillEntity::DefineProperties(TFiler& AFiler) {
  TCollectionItem::DefineProperties(AFiler);
  // The names are a map from language to text, so they go through the filer by hand rather than as
  // a typed property.
  FName.DefineMapProperty(AFiler, "NameMap");
}

void InitializeVexarisSkillSystem() {
  RegisterSkillSystemProperties();
  // Repeated on each call, unlike the properties: after FinalizeVexarisSkillSystem a further call
  // registers the class name again.
  TClassRegistry::RegisterClass<TVexarisSkillSystem>(SkillSystemClassName);
}

void FinalizeVexarisSkillSystem() { TClassRegistry::UnRegisterClass(SkillSystemClassName); }

}  // namespace Vexaris
