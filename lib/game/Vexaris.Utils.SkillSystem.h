#pragma once
// The skill system: groups of skills, each skill with a value, a level and a levelling curve,
// and skills below skills. A level-up is a timed process that the system's levelling thread
// watches; finished ones are applied on the main thread. The whole tree, with the pending
// level-ups, is stored as one XML file.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Collections.h"
#include "rtl/Components.h"
#include "rtl/Guid.h"
#include "rtl/Locks.h"
#include "rtl/OrderedDictionary.h"
#include "rtl/Threads.h"
#include "rtl/Types.h"
#include "rtl/Value.h"
#include "game/Vexaris.Utils.Language.h"

namespace Vexaris {

class TStream;
class TVexarisXmlDocument;
class TVexarisXmlElement;
class TVexarisSkillSystem;
class TVexarisSkillGroup;
class TVexarisSkill;
class TVexarisSkillProcess;
class TVexarisSkillProcessThread;

enum class TVexarisSkillLevelInterpolation : std::uint8_t {
  LinearInterpolation,
  LogarithmicInterpolation,
  ExponentialInterpolation,
  ExponentialMinus1Interpolation
};
VEXARIS_ENUM_NAMES(TVexarisSkillLevelInterpolation, "LinearInterpolation", "LogarithmicInterpolation",
                   "ExponentialInterpolation", "ExponentialMinus1Interpolation");

std::string SkillLevelInterpolationToString(TVexarisSkillLevelInterpolation AValue);
// Any case; a name of no curve gives LinearInterpolation.
TVexarisSkillLevelInterpolation StringToSkillLevelInterpolation(const std::string& AText);

using TVexarisActivatedSkills = TOrderedDictionary<std::string, TVexarisSkill*>;

// ---------------------------------------------------------------------------------------------
// Collections

class TVexarisCustomSkillCollection : public TOwnedCollection {
public:
  TVexarisCustomSkillCollection(TPersistent* AOwner, TItemClass AItemClass)
      : TOwnedCollection(AOwner, std::move(AItemClass)) {}
  // The owning system; raises EInvalidCast for another owner.
  virtual TVexarisSkillSystem* SkillSystem() const;
  // Adds one item per child element, whatever its name.
  virtual void FromXml(const TVexarisXmlElement* ANode);
  virtual TVexarisXmlElement* ToXml(const std::string& ATagName, TVexarisXmlElement* AParent) const;
};

class TVexarisSkillGroupCollection : public TVexarisCustomSkillCollection {
public:
  explicit TVexarisSkillGroupCollection(TVexarisSkillSystem* AOwner);
  TVexarisSkillGroup* Items(int AIndex) const;
};

class TVexarisSkillCollection : public TVexarisCustomSkillCollection {
public:
  explicit TVexarisSkillCollection(TVexarisSkillGroup* AOwner);
  TVexarisSkillSystem* SkillSystem() const override;
  // The owning group or skill; raises EInvalidCast for another owner.
  virtual TVexarisSkillGroup* Group() const;
  TVexarisSkill* Items(int AIndex) const;
};

// ---------------------------------------------------------------------------------------------
// Entities

class TVexarisCustomSkillEntity : public TCollectionItem {
public:
  explicit TVexarisCustomSkillEntity(TCollection* ACollection);
  ~TVexarisCustomSkillEntity() override;

  const TGUID& GUID() const { return FGUID; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) { FEnabled = AValue; }
  const TVexarisLanguageMap& NameMap() const { return FName; }
  std::int32_t Icon() const { return FIcon; }
  void SetIcon(std::int32_t AValue) { FIcon = AValue; }
  const TPointF& Position() const { return FPosition; }
  void SetPosition(const TPointF& AValue) { FPosition = AValue; }

  // The name in the system's current language.
  virtual std::string GetName() const;
  virtual void SetName(const std::string& AValue);
  std::string Name() const { return GetName(); }
  // The name per language code; setting an empty text removes the entry.
  virtual std::string GetNames(const std::string& AIndex) const;
  virtual void SetNames(const std::string& AIndex, const std::string& AValue);
  // The system at the end of the chain of owners.
  virtual TVexarisSkillSystem* SkillSystem() const;

  virtual void ReadChildNode(const TVexarisXmlElement* ANode);
  virtual std::string GetIdentifier() const = 0;
  virtual void FromXml(const TVexarisXmlElement* ANode);
  virtual TVexarisXmlElement* ToXml(TVexarisXmlElement* AParent) const;

  void Assign(const TPersistent* ASource) override;
  // Streams "NameMap", the names per language as JSON (always).
  void DefineProperties(TFiler& AFiler) override;

protected:
  // The display name ("id" in the file) is kept per entity; unset, it is the class name.
  std::string GetDisplayName() const override;
  void DoSetDisplayName(const std::string& AValue) override;

private:
  TGUID FGUID;
  bool FEnabled = true;
  TVexarisLanguageMap FName;
  std::int32_t FIcon = -1;
  TPointF FPosition;
  std::string FDisplayName;
  bool FHasDisplayName = false;
};

class TVexarisSkillGroup : public TVexarisCustomSkillEntity {
public:
  explicit TVexarisSkillGroup(TCollection* ACollection);
  ~TVexarisSkillGroup() override;

  TVexarisSkillCollection* Skills() const { return FSkills.get(); }
  void SetSkills(const TVexarisSkillCollection* AValue) { FSkills->Assign(AValue); }

  virtual TVexarisSkill* AddSkill();
  // Own skills only, by display name.
  virtual TVexarisSkill* FindSkillByName(const std::string& ASkillName) const;
  // Searches the whole tree below the group, depth first.
  virtual TVexarisSkill* FindSkillByGUID(const TGUID& AGUID) const;
  // Adds the activated skills of Skills under their display names; creates the map when
  // AMap is empty.
  virtual void GetActivatedSkills(std::unique_ptr<TVexarisActivatedSkills>& AMap) const;

  std::string GetIdentifier() const override { return "group"; }
  void ReadChildNode(const TVexarisXmlElement* ANode) override;
  TVexarisXmlElement* ToXml(TVexarisXmlElement* AParent) const override;
  void Assign(const TPersistent* ASource) override;

  // Calls AProc for every skill below the group, depth first.
  void ForEachSkill(const std::function<void(TVexarisSkill*)>& AProc) const;

private:
  std::unique_ptr<TVexarisSkillCollection> FSkills;
};

class TVexarisSkill : public TVexarisSkillGroup {
public:
  explicit TVexarisSkill(TCollection* ACollection);
  ~TVexarisSkill() override;

  bool Activated() const { return FActivated; }
  void SetActivated(bool AValue) { FActivated = AValue; }
  float Value() const { return FValue; }
  void SetValue(float AValue) { FValue = AValue; }
  float Factor() const { return FFactor; }
  void SetFactor(float AValue) { FFactor = AValue; }
  TVexarisSkillLevelInterpolation Interpolation() const { return FInterpolation; }
  void SetInterpolation(TVexarisSkillLevelInterpolation AValue) { FInterpolation = AValue; }
  std::int32_t Level() const { return FLevel; }
  void SetLevel(std::int32_t AValue) { FLevel = AValue; }
  std::int32_t MaxLevel() const { return FMaxLevel; }
  void SetMaxLevel(std::int32_t AValue) { FMaxLevel = AValue; }
  std::int32_t LevelingTime() const { return FLevelingTime; }
  void SetLevelingTime(std::int32_t AValue) { FLevelingTime = AValue; }
  const TValue& Data() const { return FData; }
  void SetData(const TValue& AValue) { FData = AValue; }

  // The group or skill that holds this skill.
  virtual TVexarisSkillGroup* Group() const;
  virtual bool ApplyLevel(std::int32_t ALevel, float AValue, TVexarisSkill* ADest);
  // A process without a skill, or of another skill, is not applied.
  virtual bool ApplyProcess(const TVexarisSkillProcess* AProcess);
  // The value of the next level; always finite.
  virtual float InterpolateValue(std::int32_t ALevel, float AValue, float AFactor) const;
  virtual TVexarisSkillProcess* StartLevelingUp();
  virtual TVexarisSkillProcess* StartLevelingUp(TVexarisSkill* ADest);
  bool CanAdvanceTo(const TVexarisSkill* ADest) const;

  std::string GetIdentifier() const override { return "skill"; }
  void ReadChildNode(const TVexarisXmlElement* ANode) override;
  TVexarisXmlElement* ToXml(TVexarisXmlElement* AParent) const override;
  void Assign(const TPersistent* ASource) override;

private:
  bool FActivated = false;
  float FValue = 1.0f;
  float FFactor = 1.0f;
  TVexarisSkillLevelInterpolation FInterpolation = TVexarisSkillLevelInterpolation::LinearInterpolation;
  std::int32_t FLevel = 0;
  std::int32_t FMaxLevel = 0;
  std::int32_t FLevelingTime = 1000;
  TValue FData;
};

// ---------------------------------------------------------------------------------------------
// Levelling

class TVexarisSkillProcess : public TObject {
public:
  TVexarisSkillProcess(TVexarisSkill* ASkill, TVexarisSkill* ADestination, std::int32_t ATotalTime,
                       std::int32_t AToLevel, float ANewValue);

  TVexarisSkill* Skill() const { return FSkill; }
  TVexarisSkill* Destination() const { return FDestination; }
  std::int32_t ToLevel() const { return FToLevel; }
  float NewValue() const { return FNewValue; }
  // Milliseconds of the tick clock; may lie before the clock's origin for a restored process.
  std::int64_t StartTime() const { return FStartTime.load(); }
  std::int32_t TotalTime() const { return FTotalTime; }
  bool IsStarted() const { return FStarted.load(); }
  bool IsElapsed() const;

  // Starts the countdown once; later calls change nothing.
  virtual void Start();
  virtual void FromXml(TVexarisSkillSystem* ASkillSystem, const TVexarisXmlElement* ANode);
  virtual TVexarisXmlElement* ToXml(TVexarisXmlElement* AParent) const;

private:
  TVexarisSkill* FSkill;
  TVexarisSkill* FDestination;
  std::int32_t FToLevel;
  float FNewValue;
  std::atomic<std::int64_t> FStartTime{0};
  std::atomic<bool> FStarted{false};
  std::int32_t FTotalTime;
};

class TVexarisSkillProcessThread : public TThread {
public:
  explicit TVexarisSkillProcessThread(bool ASuspended);
  ~TVexarisSkillProcessThread() override;

  // Takes ownership.
  virtual void AddProcess(TVexarisSkillProcess* AProcess);
  virtual void ClearProcesses();
  // Frees the pending processes of which APredicate holds.
  void RemoveProcesses(const std::function<bool(const TVexarisSkillProcess*)>& APredicate);
  // A snapshot of the pending processes, in list order, taken under the list lock.
  std::vector<TVexarisSkillProcess*> Processes() const;
  // Calls AProc under the list lock.
  void LockedList(const std::function<void(const std::vector<std::unique_ptr<TVexarisSkillProcess>>&)>& AProc) const;
  // Milliseconds between two passes; 500 unless changed.
  std::uint32_t PollInterval() const { return FPollInterval.load(); }
  void SetPollInterval(std::uint32_t AValue) { FPollInterval = AValue; }
  // Moves all pending processes of AOther to the end of this list.
  void TakeProcessesOf(TVexarisSkillProcessThread* AOther);

protected:
  void Execute() override;

private:
  // Runs on the main thread: applies AProcess when it is still pending and elapsed.
  void ApplyPending(const TVexarisSkillProcess* AProcess);

  mutable TCriticalSection FLock;
  std::vector<std::unique_ptr<TVexarisSkillProcess>> FProcesses;
  std::atomic<std::uint32_t> FPollInterval{500};
};

// ---------------------------------------------------------------------------------------------
// The skill system

// The unit's start and end: registers the skill system for streaming and its published
// properties (the class registry's entry is removed at the end).
void InitializeVexarisSkillSystem();
void FinalizeVexarisSkillSystem();

class TVexarisSkillSystem : public TComponent {
public:
  explicit TVexarisSkillSystem(TComponent* AOwner);
  ~TVexarisSkillSystem() override;
  // Its leveling thread (stack pages and the system's share), charged to a form read that makes one.
  static constexpr std::uint64_t ThreadBytes = std::uint64_t(1) << 20;
  std::uint64_t FormReadCharge() const override { return ThreadBytes; }

  std::int32_t Language() const { return FLanguage; }
  void SetLanguage(std::int32_t AValue) { FLanguage = AValue; }
  TVexarisSkillGroupCollection* Groups() const { return FGroups.get(); }
  void SetGroups(const TVexarisSkillGroupCollection* AValue) { FGroups->Assign(AValue); }
  const TPointF& Position() const { return FPosition; }
  void SetPosition(const TPointF& AValue) { FPosition = AValue; }
  TVexarisSkillProcessThread* Leveling() const { return FLeveling.get(); }

  virtual void SaveToStream(TStream* AStream);
  // Writes a temporary file beside the target and renames it over the target.
  virtual void SaveToFile(const std::string& AFilename);
  // Replace the groups and pending level-ups; on any failure the system is left as it was.
  virtual void LoadFromStream(TStream* AStream);
  virtual void LoadFromFile(const std::string& AFilename);
  virtual std::string GetCurrentLanguageId() const;
  virtual TVexarisSkillGroup* AddGroup();
  // Takes the group out (the caller owns it then) and drops the level-ups of its skills.
  virtual void RemoveGroup(TVexarisSkillGroup* AGroup);
  // Searches every group's whole tree.
  virtual TVexarisSkill* FindSkillByGUID(const TGUID& AGUID) const;

private:
  // A system that only holds loaded content for a moment: its thread is never started.
  struct TStaging {};
  TVexarisSkillSystem(TComponent* AOwner, TStaging);
  void ReadDocument(TStream* AStream);
  void BuildDocument(TVexarisXmlDocument& ADocument) const;

  std::int32_t FLanguage = 0;
  std::unique_ptr<TVexarisSkillGroupCollection> FGroups;
  TPointF FPosition;
  std::unique_ptr<TVexarisSkillProcessThread> FLeveling;
};

}  // namespace Vexaris
