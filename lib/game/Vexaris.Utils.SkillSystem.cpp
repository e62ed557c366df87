/*
 * Holds a tree of groups and skills, raises the skills' levels and carries the whole to and from
 * XML. A system owns groups, a group owns skills, and a skill is itself a group, so searches and
 * walks recurse. StartLevelingUp either hands activation to a destination at once or queues a
 * process on the system's levelling thread, whose result comes back through ApplyProcess. Loading
 * fills a separate staging system and moves its contents over once reading has succeeded. Saved
 * processes refer to skills by GUID, so the groups have to be read before them.
 */
#include "game/Vexaris.Utils.SkillSystem.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "rtl/Clock.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"
#include "rtl/Text.h"
#include "game/Vexaris.Utils.GameFiles.h"
#include "game/Vexaris.Utils.Parameters.h"
#include "xml/Vexaris.Xml.Document.h"
#include "xml/Vexaris.Xml.Node.h"

namespace Vexaris {

namespace {

std::int64_t TickCount() { return std::int64_t(Clock::TickCount64()); }

// Single range, so a stored value never turns into infinity.
float ToSingle(double AValue) {
  // Tested first because std::clamp passes NaN through; an infinity or 1e300 ends at the largest
  // single instead.
  if (std::isnan(AValue)) return 0;
  constexpr double LMax = std::numeric_limits<float>::max();
  return float(std::clamp(AValue, -LMax, LMax));
}

// Element texts (which have no typed getters) through the XML library's typed conversion, of
// the kind asked for; anything else raises the invalid-cast error as the typed getters do.
double ValueAsFloat(const TValue& AValue) {
  switch (AValue.Kind()) {
    case tkInteger:
    case tkInt64:
      return double(AValue.AsInt64());
    case tkFloat:
      return AValue.AsExtended();
    default:
      RaiseInvalidCast();
  }
}

// A value or factor as NumberToXml writes it, NaN and the infinities included; any other text
// through the typed conversion, which raises the invalid-cast error for a word.
float ReadSingle(const TVexarisXmlElement* ANode) {
  float LValue = 0;
  // The direct reading comes first because the fallback ends in ToSingle, which would turn NaN
  // into 0 and an infinity into the largest single.
  if (TryTextToSingle(ANode->rawView(), LValue)) return LValue;
  return ToSingle(ValueAsFloat(ANode->value()));
}

// The shortest text of the single, NaN and the infinities included, as ReadSingle takes it back.
void NumberToXml(TVexarisXmlElement* AElement, float AValue) { AElement->setRawValue(FloatToStrExact(AValue)); }

std::int32_t ValueAsInteger(const TValue& AValue) {
  if (AValue.Kind() != tkInteger) RaiseInvalidCast();
  return AValue.AsInteger();
}

bool ValueAsBoolean(const TValue& AValue) {
  // Compares the exact type, so an integer 0 or 1 does not pass for a Boolean.
  if (AValue.TypeInfo() != TypeInfo<bool>()) RaiseInvalidCast();
  return AValue.AsBoolean();
}

// The order has to match the values of TVexarisSkillLevelInterpolation, since both conversions use
// the enumeration value as the index, and the texts are what saved files contain. Both also assume
// four entries.
const char* const InterpolationNames[] = {"LinearInterpolation", "LogarithmicInterpolation",
                                          "ExponentialInterpolation", "ExponentialMinus1Interpolation"};

}  // namespace

std::string SkillLevelInterpolationToString(TVexarisSkillLevelInterpolation AValue) {
  const auto LIndex = std::size_t(AValue);
  return LIndex < 4 ? InterpolationNames[LIndex] : InterpolationNames[0];
}

TVexarisSkillLevelInterpolation StringToSkillLevelInterpolation(const std::string& AText) {
  for (std::size_t i = 0; i < 4; ++i)
    if (SameText(InterpolationNames[i], AText)) return TVexarisSkillLevelInterpolation(i);
  // An unknown text, an empty one included, reads as linear instead of raising.
  return TVexarisSkillLevelInterpolation::LinearInterpolation;
}

// --- Collections ---------------------------------------------------------------------------

TVexarisSkillSystem* TVexarisCustomSkillCollection::SkillSystem() const {
  auto* LSystem = dynamic_cast<TVexarisSkillSystem*>(Owner());
  if (!LSystem) RaiseInvalidCast();
  return LSystem;
}

void TVexarisCustomSkillCollection::FromXml(const TVexarisXmlElement* ANode) {
  // Appends to whatever the collection holds; nothing is cleared first. The tag of a child is not
  // checked, so an element of any name becomes an item, while text and comments between the
  // elements are skipped.
  for (const TVexarisXmlElement* LChild : ANode->nodes()) {
    if (LChild->kind() != xkDefault) continue;
    static_cast<TVexarisCustomSkillEntity*>(Add())->FromXml(LChild);
  }
}

TVexarisXmlElement* TVexarisCustomSkillCollection::ToXml(const std::string& ATagName, TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = AddElement(AParent, ATagName);
  for (int i = 0; i < Count(); ++i) ItemAs<TVexarisCustomSkillEntity>(i)->ToXml(LElement);
  return LElement;
}

TVexarisSkillGroupCollection::TVexarisSkillGroupCollection(TVexarisSkillSystem* AOwner)
    : TVexarisCustomSkillCollection(AOwner, ItemClassOf<TVexarisSkillGroup>()) {}

TVexarisSkillGroup* TVexarisSkillGroupCollection::Items(int AIndex) const { return ItemAs<TVexarisSkillGroup>(AIndex); }

TVexarisSkillCollection::TVexarisSkillCollection(TVexarisSkillGroup* AOwner)
    : TVexarisCustomSkillCollection(AOwner, ItemClassOf<TVexarisSkill>()) {}

// Climbs one level: the group asks the collection it sits in, and so on, until a collection owned
// by the system itself gives the answer.
TVexarisSkillSystem* TVexarisSkillCollection::SkillSystem() const { return Group()->SkillSystem(); }

TVexarisSkillGroup* TVexarisSkillCollection::Group() const {
  auto* LGroup = dynamic_cast<TVexarisSkillGroup*>(Owner());
  if (!LGroup) RaiseInvalidCast();
  return LGroup;
}

TVexarisSkill* TVexarisSkillCollection::Items(int AIndex) const { return ItemAs<TVexarisSkill>(AIndex); }

// --- Entities ------------------------------------------------------------------------------

TVexarisCustomSkillEntity::TVexarisCustomSkillEntity(TCollection* ACollection)
    : TCollectionItem(ACollection), FGUID(TGUID::NewGuid()) {}

TVexarisCustomSkillEntity::~TVexarisCustomSkillEntity() = default;

TVexarisSkillSystem* TVexarisCustomSkillEntity::SkillSystem() const {
  auto* LCollection = dynamic_cast<TVexarisCustomSkillCollection*>(Collection());
  if (!LCollection) RaiseInvalidCast();
  return LCollection->SkillSystem();
}

std::string TVexarisCustomSkillEntity::GetName() const { return GetNames(SkillSystem()->GetCurrentLanguageId()); }

void TVexarisCustomSkillEntity::SetName(const std::string& AValue) {
  FName.AddOrSetValue(SkillSystem()->GetCurrentLanguageId(), AValue);
}

std::string TVexarisCustomSkillEntity::GetNames(const std::string& AIndex) const {
  const std::string* LName = FName.Find(AIndex);
  return LName ? *LName : std::string();
}

void TVexarisCustomSkillEntity::SetNames(const std::string& AIndex, const std::string& AValue) {
  if (AValue.empty())
    FName.Remove(AIndex);
  else
    FName.AddOrSetValue(AIndex, AValue);
}

std::string TVexarisCustomSkillEntity::GetDisplayName() const {
  return FHasDisplayName ? FDisplayName : TCollectionItem::GetDisplayName();
}

void TVexarisCustomSkillEntity::DoSetDisplayName(const std::string& AValue) {
  FDisplayName = AValue;
  FHasDisplayName = true;
}

void TVexarisCustomSkillEntity::ReadChildNode(const TVexarisXmlElement* ANode) {
  if (ANode->name() != "name") return;
  // An entity without names is written as a multilingual element without children, which the
  // map's own reading leaves as it is: here it takes away the name the entity was made with.
  if (!ANode->hasNodeList() && ANode->getAttribute("type") == "multilingual" && !ANode->findAttribute("id") &&
      !ANode->findAttribute("lang"))
    FName.Clear();
  else
    FName.FromXml(ANode);
}

void TVexarisCustomSkillEntity::FromXml(const TVexarisXmlElement* ANode) {
  // Replaces the GUID made in the constructor; saved processes find their skills by it. Attributes
  // that are missing leave their fields as they were.
  if (ANode->findAttribute("guid")) FGUID = TGUID::Create(ANode->getAttribute("guid"));
  if (ANode->findAttribute("id")) SetDisplayName(ANode->getAttribute("id"));
  if (bool LEnabled; ANode->getAttribute("enabled", LEnabled)) FEnabled = LEnabled;
  if (std::int32_t LIcon; ANode->getAttribute("icon", LIcon)) FIcon = LIcon;
  if (ANode->findAttribute("position")) FPosition = TextToPosition(ANode->getAttribute("position"));
  // Each class in the chain picks out its own elements in ReadChildNode and leaves the others to
  // its base, so this loop serves groups and skills too.
  for (const TVexarisXmlElement* LChild : ANode->nodes())
    if (LChild->kind() == xkDefault) ReadChildNode(LChild);
}

TVexarisXmlElement* TVexarisCustomSkillEntity::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = AddElement(AParent, GetIdentifier());
  LElement->addAttribute("guid", FGUID.ToString());
  LElement->addAttribute("id", DisplayName());
  LElement->addAttribute("enabled", FEnabled);
  LElement->addAttribute("icon", FIcon);
  LElement->addAttribute("position", PositionToText(FPosition));
  FName.ToXml("name", true, LElement);
  return LElement;
}

void TVexarisCustomSkillEntity::Assign(const TPersistent* ASource) {
  const auto* LSource = dynamic_cast<const TVexarisCustomSkillEntity*>(ASource);
  if (!LSource) return TCollectionItem::Assign(ASource);
  if (LSource == this) return;
  FGUID = LSource->FGUID;
  FEnabled = LSource->FEnabled;
  FName.Assign(&LSource->FName);
  FIcon = LSource->FIcon;
  FPosition = LSource->FPosition;
  FDisplayName = LSource->FDisplayName;
  FHasDisplayName = LSource->FHasDisplayName;
}

// --- Groups --------------------------------------------------------------------------------

TVexarisSkillGroup::TVexarisSkillGroup(TCollection* ACollection)
    : TVexarisCustomSkillEntity(ACollection), FSkills(std::make_unique<TVexarisSkillCollection>(this)) {
  // SetName stores the name under the system's current language, so the collection passed in must
  // lead up to a skill system; otherwise the constructor raises the invalid-cast error.
  SetName("Group-" + std::to_string(RandomIdNumber()));
}

// The nested skills go while the group is still intact, because their destructors climb through it
// to reach the levelling thread.
TVexarisSkillGroup::~TVexarisSkillGroup() { FSkills.reset(); }

TVexarisSkill* TVexarisSkillGroup::AddSkill() { return static_cast<TVexarisSkill*>(FSkills->Add()); }

TVexarisSkill* TVexarisSkillGroup::FindSkillByName(const std::string& ASkillName) const {
  // Compares display names exactly, case included, and looks at direct skills without descending,
  // unlike FindSkillByGUID. The first match wins.
  for (int i = 0; i < FSkills->Count(); ++i)
    if (FSkills->Items(i)->DisplayName() == ASkillName) return FSkills->Items(i);
  return nullptr;
}

TVexarisSkill* TVexarisSkillGroup::FindSkillByGUID(const TGUID& AGUID) const {
  for (int i = 0; i < FSkills->Count(); ++i) {
    TVexarisSkill* LSkill = FSkills->Items(i);
    if (LSkill->GUID() == AGUID) return LSkill;
    if (TVexarisSkill* LFound = LSkill->FindSkillByGUID(AGUID)) return LFound;
  }
  return nullptr;
}

void TVexarisSkillGroup::GetActivatedSkills(std::unique_ptr<TVexarisActivatedSkills>& AMap) const {
  // A map handed in is added to, so several groups can be gathered in one. The key is the display
  // name: of two activated skills with the same one, the later stays. Nested skills are not
  // visited.
  if (!AMap) AMap = std::make_unique<TVexarisActivatedSkills>();
  for (int i = 0; i < FSkills->Count(); ++i) {
    TVexarisSkill* LSkill = FSkills->Items(i);
    if (LSkill->Activated()) AMap->AddOrSetValue(LSkill->DisplayName(), LSkill);
  }
}

void TVexarisSkillGroup::ForEachSkill(const std::function<void(TVexarisSkill*)>& AProc) const {
  for (int i = 0; i < FSkills->Count(); ++i) {
    TVexarisSkill* LSkill = FSkills->Items(i);
    AProc(LSkill);
    // The skill is used again after the callback, which therefore must not delete it. A parent is
    // visited before its nested skills.
    LSkill->ForEachSkill(AProc);
  }
}

void TVexarisSkillGroup::ReadChildNode(const TVexarisXmlElement* ANode) {
  TVexarisCustomSkillEntity::ReadChildNode(ANode);
  if (ANode->name() == "skills") FSkills->FromXml(ANode);
}

TVexarisXmlElement* TVexarisSkillGroup::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = TVexarisCustomSkillEntity::ToXml(AParent);
  FSkills->ToXml("skills", LElement);
  return LElement;
}

void TVexarisSkillGroup::Assign(const TPersistent* ASource) {
  TVexarisCustomSkillEntity::Assign(ASource);
  if (const auto* LSource = dynamic_cast<const TVexarisSkillGroup*>(ASource); LSource && LSource != this)
    FSkills->Assign(LSource->FSkills.get());
}

// --- Skills --------------------------------------------------------------------------------

TVexarisSkill::TVexarisSkill(TCollection* ACollection) : TVexarisSkillGroup(ACollection) {
  SetName("Skill-" + std::to_string(RandomIdNumber()));
}

TVexarisSkill::~TVexarisSkill() {
  // A skill that goes away takes its pending level-ups with it.
  auto* LCollection = dynamic_cast<TVexarisCustomSkillCollection*>(Collection());
  if (!LCollection) return;
  TVexarisSkillSystem* LSystem = nullptr;
  // A collection that does not lead to a system raises the invalid-cast error, and an exception
  // leaving a destructor would end the program.
  try {
    LSystem = LCollection->SkillSystem();
  } catch (const EInvalidCast&) {
    return;
  }
  // Null while the system itself is being destroyed, since it releases the thread before the
  // groups.
  if (LSystem && LSystem->Leveling())
    LSystem->Leveling()->RemoveProcesses([this](const TVexarisSkillProcess* AProcess) {
      // Processes that lead to this skill go as well, because they hold a plain pointer to it.
      return AProcess->Skill() == this || AProcess->Destination() == this;
    });
}

TVexarisSkillGroup* TVexarisSkill::Group() const {
  auto* LCollection = dynamic_cast<TVexarisSkillCollection*>(Collection());
  if (!LCollection) RaiseInvalidCast();
  return LCollection->Group();
}

bool TVexarisSkill::CanAdvanceTo(const TVexarisSkill* ADest) const {
  // A maximum of 0 means the skill has no levels to climb and may pass on at once; a negative one
  // blocks passing on altogether. With a maximum of 3, level 2 is refused and level 3 accepted.
  // The destination must exist and be enabled.
  return (FMaxLevel == 0 || (FMaxLevel > 0 && FLevel >= FMaxLevel)) && ADest && ADest->Enabled();
}

bool TVexarisSkill::ApplyLevel(std::int32_t ALevel, float AValue, TVexarisSkill* ADest) {
  FValue = AValue;
  FLevel = ALevel;
  // Tested after the new level is stored, so the level-up that reaches the maximum also passes on
  // activation: with a maximum of 3, going from 2 to 3 deactivates this skill and activates ADest
  // in the same step.
  const bool LAdvance = CanAdvanceTo(ADest);
  if (LAdvance) {
    FActivated = false;
    ADest->FActivated = true;
  }
  return LAdvance;
}

bool TVexarisSkill::ApplyProcess(const TVexarisSkillProcess* AProcess) {
  if (!AProcess || AProcess->Skill() != this) return false;
  return ApplyLevel(AProcess->ToLevel(), AProcess->NewValue(), AProcess->Destination());
}

float TVexarisSkill::InterpolateValue(std::int32_t ALevel, float AValue, float AFactor) const {
  // Worked out in double and narrowed by ToSingle. Only the linear case uses AValue; the other
  // curves depend on level and factor alone. Level 2 with factor 1.5 gives x = 3, so a value of 10
  // becomes 13 in the linear case.
  const double x = double(ALevel) * double(AFactor);
  switch (FInterpolation) {
    case TVexarisSkillLevelInterpolation::LogarithmicInterpolation:
      // No logarithm at or below 0: the curve starts at 0 there.
      return x > 0 ? ToSingle(std::log2(x)) : 0.0f;
    case TVexarisSkillLevelInterpolation::ExponentialInterpolation:
      return ToSingle(std::exp(x));
    case TVexarisSkillLevelInterpolation::ExponentialMinus1Interpolation:
      // Starts at 0 for level 0, where the plain exponential starts at 1; expm1 also keeps the
      // digits that exp(x) - 1 loses for small x.
      return ToSingle(std::expm1(x));
    default:
      return ToSingle(double(AValue) + x);
  }
}

TVexarisSkillProcess* TVexarisSkill::StartLevelingUp() {
  // The first nested skill is the default successor. Without one the destination is null,
  // CanAdvanceTo refuses it, and a normal process is queued.
  return StartLevelingUp(Skills()->Count() > 0 ? Skills()->Items(0) : nullptr);
}

TVexarisSkillProcess* TVexarisSkill::StartLevelingUp(TVexarisSkill* ADest) {
  if (CanAdvanceTo(ADest)) {
    // Level and value are passed unchanged, so the call just moves the activation; the null result
    // tells the caller that nothing was queued.
    ApplyLevel(FLevel, FValue, ADest);
    return nullptr;
  }
  // The level stops at the top of its range instead of wrapping.
  const std::int32_t LToLevel = FLevel < std::numeric_limits<std::int32_t>::max() ? FLevel + 1 : FLevel;
  TVexarisSkillProcessThread* LLeveling = SkillSystem()->Leveling();
  // The new value is computed from the level before the rise: at level 2 with value 10 and factor
  // 1.5 the linear case stores 13 for level 3.
  auto* LProcess = new TVexarisSkillProcess(this, ADest, FLevelingTime, LToLevel, InterpolateValue(FLevel, FValue, FFactor));
  // The list owns the process from here on and deletes it once it is applied or dropped, which
  // bounds the life of the returned pointer.
  LLeveling->AddProcess(LProcess);
  return LProcess;
}

void TVexarisSkill::ReadChildNode(const TVexarisXmlElement* ANode) {
  const std::string LName = LowerCase(ANode->name());
  if (LName == "activated") {
    FActivated = ValueAsBoolean(ANode->value());
  } else if (LName == "value") {
    FValue = ReadSingle(ANode);
  } else if (LName == "factor") {
    FFactor = ReadSingle(ANode);
  } else if (LName == "interpolation") {
    FInterpolation = StringToSkillLevelInterpolation(ANode->getRawValue());
  } else if (LName == "level") {
    FLevel = ValueAsInteger(ANode->value());
  } else if (LName == "max-level") {
    FMaxLevel = ValueAsInteger(ANode->value());
  } else if (LName == "leveling-time") {
    FLevelingTime = ValueAsInteger(ANode->value());
  } else if (LName == "data") {
    // An empty text is no data, unless a type says it is an empty string.
    FData = ANode->rawView().empty() && !ANode->findAttribute("type") ? TValue() : TypedValueFromXml(ANode);
  } else {
    TVexarisSkillGroup::ReadChildNode(ANode);
  }
}

TVexarisXmlElement* TVexarisSkill::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = TVexarisSkillGroup::ToXml(AParent);
  AddElement(LElement, "activated")->setValue(TValue::From(FActivated));
  NumberToXml(AddElement(LElement, "value"), FValue);
  NumberToXml(AddElement(LElement, "factor"), FFactor);
  AddElement(LElement, "interpolation")->setRawValue(SkillLevelInterpolationToString(FInterpolation));
  AddElement(LElement, "level")->setValue(TValue::From(FLevel));
  AddElement(LElement, "max-level")->setValue(TValue::From(FMaxLevel));
  AddElement(LElement, "leveling-time")->setValue(TValue::From(FLevelingTime));
  TypedValueToXml(FData, AddElement(LElement, "data"));
  return LElement;
}

void TVexarisSkill::Assign(const TPersistent* ASource) {
  TVexarisSkillGroup::Assign(ASource);
  const auto* LSource = dynamic_cast<const TVexarisSkill*>(ASource);
  if (!LSource || LSource == this) return;
  FActivated = LSource->FActivated;
  FValue = LSource->FValue;
  FFactor = LSource->FFactor;
  FInterpolation = LSource->FInterpolation;
  FLevel = LSource->FLevel;
  FMaxLevel = LSource->FMaxLevel;
  FLevelingTime = LSource->FLevelingTime;
  FData = LSource->FData;
}

// --- Processes -----------------------------------------------------------------------------

void TVexarisSkillProcess::FromXml(TVexarisSkillSystem* ASkillSystem, const TVexarisXmlElement* ANode) {
  if (ANode->findAttribute("skill")) {
    // Looked up among the groups read so far, so these must be in place. A missing attribute
    // leaves the pointer as it was, but a GUID that matches no skill fails the whole load.
    FSkill = ASkillSystem->FindSkillByGUID(TGUID::Create(ANode->getAttribute("skill")));
    if (!FSkill) throw Exception("failed to load leveling process - skill not found");
  }
  if (ANode->findAttribute("dest")) {
    FDestination = ASkillSystem->FindSkillByGUID(TGUID::Create(ANode->getAttribute("dest")));
    if (!FDestination) throw Exception("failed to load leveling process - destination not found");
  }
  if (std::int32_t LLevel; ANode->getAttribute("to-level", LLevel)) FToLevel = LLevel;
  if (double LValue; ANode->getAttribute("new-value", LValue)) FNewValue = ToSingle(LValue);
  if (std::int32_t LTime; ANode->getAttribute("total-time", LTime)) FTotalTime = LTime;
  if (std::int32_t LProgressValue; ANode->getAttribute("progress", LProgressValue)) {
    // A restored process keeps counting from where it was, also when that lies before the
    // clock's origin.
    const std::int64_t LProgress = std::max<std::int64_t>(LProgressValue, 0);
    // With the clock at 1000 and a progress of 5000 the start becomes -4000, and the elapsed time
    // is 5000 again. The start is set before the flag, as in Start.
    FStartTime = TickCount() - LProgress;
    FStarted = true;
  }
}

TVexarisXmlElement* TVexarisSkillProcess::ToXml(TVexarisXmlElement* AParent) const {
  TVexarisXmlElement* LElement = AddElement(AParent, "process");
  if (FSkill) LElement->addAttribute("skill", FSkill->GUID().ToString());
  if (FDestination) LElement->addAttribute("dest", FDestination->GUID().ToString());
  LElement->addAttribute("to-level", FToLevel);
  LElement->addAttribute("new-value", TValue::From(double(FNewValue)));
  LElement->addAttribute("total-time", FTotalTime);
  const std::int64_t LProgress = IsStarted() ? TickCount() - StartTime() : 0;
  // Limited to 32 bits because FromXml reads it as such; a process not yet started is written as
  // 0, and so counts as started when read back.
  LElement->addAttribute("progress", std::int32_t(std::clamp<std::int64_t>(LProgress, 0, std::numeric_limits<std::int32_t>::max())));
  return LElement;
}

// --- The skill system ----------------------------------------------------------------------

TVexarisSkillSystem::TVexarisSkillSystem(TComponent* AOwner) : TVexarisSkillSystem(AOwner, TStaging{}) {
  // A form that holds one reads back.
  InitializeVexarisSkillSystem();
  ChargeFormRead(ThreadBytes);
  SetName("SkillSystem_" + std::to_string(RandomIdNumber()));
  FLeveling->Start();
}

// Builds empty groups and a suspended thread, without registration, name or start, so processes
// read into a staging system are held but not run.
TVexarisSkillSystem::TVexarisSkillSystem(TComponent* AOwner, TStaging)
    : TComponent(AOwner),
      FGroups(std::make_unique<TVexarisSkillGroupCollection>(this)),
      FLeveling(std::make_unique<TVexarisSkillProcessThread>(true)) {}

TVexarisSkillSystem::~TVexarisSkillSystem() {
  if (FLeveling->Started()) {
    // Comes first so that Execute, once released from its wait, finds Terminated set and does not
    // queue the next level-up.
    FLeveling->Terminate();
    // Releases a level-up that waits for the main thread; WaitFor drains the rest.
    TThread::RemoveQueuedEvents(FLeveling.get());
    FLeveling->WaitFor();
  }
  FLeveling.reset();
  FGroups.reset();
}

std::string TVexarisSkillSystem::GetCurrentLanguageId() const { return LanguageIndexToCode(FLanguage); }

TVexarisSkillGroup* TVexarisSkillSystem::AddGroup() { return static_cast<TVexarisSkillGroup*>(FGroups->Add()); }

void TVexarisSkillSystem::RemoveGroup(TVexarisSkillGroup* AGroup) {
  if (!AGroup || AGroup->Collection() != FGroups.get()) return;
  std::vector<const TVexarisSkill*> LSkills;
  AGroup->ForEachSkill([&](TVexarisSkill* ASkill) { LSkills.push_back(ASkill); });
  // Done before the group is detached: afterwards its skills no longer lead to this system, so
  // their destructors could not reach the thread. Nested skills are included, as source and as
  // destination.
  FLeveling->RemoveProcesses([&](const TVexarisSkillProcess* AProcess) {
    return std::find(LSkills.begin(), LSkills.end(), AProcess->Skill()) != LSkills.end() ||
           std::find(LSkills.begin(), LSkills.end(), AProcess->Destination()) != LSkills.end();
  });
  AGroup->SetCollection(nullptr);
}

TVexarisSkill* TVexarisSkillSystem::FindSkillByGUID(const TGUID& AGUID) const {
  for (int i = 0; i < FGroups->Count(); ++i)
    if (TVexarisSkill* LSkill = FGroups->Items(i)->FindSkillByGUID(AGUID)) return LSkill;
  return nullptr;
}

void TVexarisSkillSystem::BuildDocument(TVexarisXmlDocument& LDocument) const {
  LDocument.setFormat(TFormatSettings::Create());
  TVexarisXmlElement* LDeclaration = CreateDeclaration(LDocument, true);

  TVexarisXmlElement* LSystem = AddElement(LDeclaration, "skillsystem");
  LSystem->addAttribute("id", Name());
  LSystem->addAttribute("position", PositionToText(FPosition));
  AddElement(LSystem, "language")->setValue(TValue::From(FLanguage));
  FGroups->ToXml("groups", LSystem);
  // Written after the groups because ReadDocument resolves the GUIDs in file order. The list stays
  // locked meanwhile, so no process is taken out and deleted while it is being written.
  TVexarisXmlElement* LProcesses = AddElement(LSystem, "processes");
  FLeveling->LockedList([&](const auto& AList) {
    for (const auto& LProcess : AList) LProcess->ToXml(LProcesses);
  });
}

void TVexarisSkillSystem::SaveToStream(TStream* AStream) {
  TVexarisXmlDocument LDocument;
  BuildDocument(LDocument);
  LDocument.saveToStream(AStream, true);
}

void TVexarisSkillSystem::SaveToFile(const std::string& AFilename) {
  TVexarisXmlDocument LDocument;
  // The document is complete before the file is touched, so an error while building it leaves an
  // existing file as it was.
  BuildDocument(LDocument);
  LDocument.saveToFile(AFilename, true);
}

void TVexarisSkillSystem::LoadFromFile(const std::string& AFilename) {
  TFileStream LFile(AFilename, fmOpenRead | fmShareDenyNone);
  LoadFromStream(&LFile);
}

void TVexarisSkillSystem::LoadFromStream(TStream* AStream) {
  // Everything is read into a staging system first, so a bad file leaves this one as it was.
  TVexarisSkillSystem LStaged(nullptr, TStaging{});
  LStaged.ReadDocument(AStream);
  // Comes before the first replacement, so an error in the rename leaves groups and processes as
  // they were.
  if (LStaged.Name() != Name()) SetName(LStaged.Name());
  // The old processes point at skills that Clear is about to delete.
  FLeveling->ClearProcesses();
  FGroups->Clear();
  // The processes taken over next hold plain pointers to these skills, so the items are moved
  // rather than copied, and are in place before the running thread sees the processes.
  MoveCollectionItems(*LStaged.FGroups, *FGroups);
  FLeveling->TakeProcessesOf(LStaged.FLeveling.get());
  FLanguage = LStaged.FLanguage;
  FPosition = LStaged.FPosition;
}

void TVexarisSkillSystem::ReadDocument(TStream* AStream) {
  TVexarisXmlDocument LDocument;
  LDocument.setFormat(TFormatSettings::Create());
  // A text without a declaration has no root in this file format.
  const TVexarisXmlElement* LSystem = nullptr;
  if (LoadDeclaredDocument(LDocument, AStream))
    for (const TVexarisXmlElement* LChild : LDocument.root()->nodes())
      if (LChild->kind() == xkDefault && LChild->name() == "skillsystem") {
        LSystem = LChild;
        break;
      }
  if (!LSystem) throw Exception("root node \"skillsystem\" not found!");
  SetName(LSystem->getAttribute("id"));
  if (LSystem->findAttribute("position")) FPosition = TextToPosition(LSystem->getAttribute("position"));
  // Text and comments do not count, so a system element holding nothing else is refused; any one
  // element is enough to pass.
  bool LHasElements = false;
  for (const TVexarisXmlElement* LChild : LSystem->nodes()) LHasElements |= LChild->kind() == xkDefault;
  if (!LHasElements) throw Exception("skill groups not found!");
  for (const TVexarisXmlElement* LChild : LSystem->nodes()) {
    if (LChild->kind() != xkDefault) continue;
    if (LChild->name() == "language") {
      // Saved files have this ahead of the groups, which matters because a new entity stores its
      // first name under the language set at that moment.
      FLanguage = ValueAsInteger(LChild->value());
    } else if (LChild->name() == "groups") {
      FGroups->FromXml(LChild);
    } else if (LChild->name() == "processes") {
      for (const TVexarisXmlElement* LNode : LChild->nodes()) {
        if (LNode->kind() != xkDefault || LNode->name() != "process") continue;
        // Owned here until AddProcess takes it, so an error from FromXml frees it.
        auto LProcess = std::make_unique<TVexarisSkillProcess>(nullptr, nullptr, 0, 0, 0.0f);
        LProcess->FromXml(this, LNode);
        // A level-up without a skill could never be applied.
        if (LProcess->Skill()) FLeveling->AddProcess(LProcess.release());
      }
    }
  }
}

}  // namespace Vexaris
