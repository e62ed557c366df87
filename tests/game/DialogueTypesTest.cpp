/*
 * Checks the text conversions of the dialogue enums, the assignment of dialogue variables and the
 * setting of an object's property by name. The conversions are tested from text to value first,
 * then from value to text and back, so the two directions are held to each other. The last test
 * registers a small class of its own with the reflection before it sets anything by name.
 */
#include "game/Vexaris.Utils.Dialogue.Types.h"

#include <gtest/gtest.h>

#include <string>

#include "rtl/Reflection.h"

namespace Vexaris {
namespace {

using IK = TVexarisDialogueItemKind;
using EK = TVexarisDialogueEventKind;
using TR = TVexarisDialogueEventTrigger;

// Only case is ignored. A blank before or after the word makes it unknown, so " question" gives
// None just as an empty text does.
TEST(DialogueTypesTest, TextsReadCaseInsensitivelyAndUnknownTextsFallBack) {
  const std::pair<const char*, IK> kinds[] = {
      {"question", IK::Question}, {"QuEsTiOn", IK::Question}, {" question", IK::None}, {"question ", IK::None},
      {"answer", IK::Answer},     {"flow", IK::Flow},         {"Reference", IK::Reference}, {"none", IK::None},
      {"", IK::None}};
  for (const auto& [text, kind] : kinds) EXPECT_EQ(StringToDialogueItemKind(text), kind) << text;

  // The text for ObjProperty is "property". The enumerator's own name is unknown as a text and
  // falls back to Misc.
  const std::pair<const char*, EK> events[] = {
      {"text", EK::Text},       {"IMAGE", EK::Image},   {"audio", EK::Audio},   {"video", EK::Video},
      {"animation", EK::Animation}, {"Method", EK::Method}, {"property", EK::ObjProperty},
      {"redirect", EK::Redirect}, {"timer", EK::Timer},   {"misc", EK::Misc},     {"ObjProperty", EK::Misc},
      {"", EK::Misc}};
  for (const auto& [text, kind] : events) EXPECT_EQ(StringToDialogueEventKind(text), kind) << text;

  // The "on" belongs to the text: "begin" alone gives Undefined.
  const std::pair<const char*, TR> triggers[] = {{"onbegin", TR::OnBegin}, {"ONEND", TR::OnEnd},
                                                 {"onTimeout", TR::OnTimeout}, {"undefined", TR::Undefined},
                                                 {"begin", TR::Undefined}, {"", TR::Undefined}};
  for (const auto& [text, trigger] : triggers) EXPECT_EQ(StringToDialogueEventTrigger(text), trigger) << text;
}

TEST(DialogueTypesTest, EveryWrittenTextReadsBack) {
  const std::pair<IK, const char*> kinds[] = {{IK::None, "none"}, {IK::Question, "question"}, {IK::Answer, "answer"},
                                              {IK::Flow, "flow"}, {IK::Reference, "reference"}};
  for (const auto& [kind, text] : kinds) {
    EXPECT_EQ(DialogueItemKindToString(kind), text);
    EXPECT_EQ(StringToDialogueItemKind(DialogueItemKindToString(kind)), kind);
  }
  // Counts from 0 up to Misc, so a kind added after Misc would not be reached here.
  for (int i = 0; i <= static_cast<int>(EK::Misc); ++i) {
    const auto kind = static_cast<EK>(i);
    EXPECT_EQ(StringToDialogueEventKind(DialogueEventKindToString(kind)), kind) << i;
  }
  EXPECT_EQ(DialogueEventKindToString(EK::ObjProperty), "property");
  // Unknown texts also read as Misc, so the loop would pass even with a wrong text for it. Hence
  // the direct check.
  EXPECT_EQ(DialogueEventKindToString(EK::Misc), "misc");
  const std::pair<TR, const char*> triggers[] = {{TR::Undefined, "undefined"}, {TR::OnBegin, "onBegin"},
                                                 {TR::OnEnd, "onEnd"}, {TR::OnTimeout, "onTimeout"}};
  for (const auto& [trigger, text] : triggers) {
    EXPECT_EQ(DialogueEventTriggerToString(trigger), text);
    EXPECT_EQ(StringToDialogueEventTrigger(DialogueEventTriggerToString(trigger)), trigger);
  }
}

TEST(DialogueTypesTest, VariablesAssign) {
  TObject a, b;
  TVexarisDialogueVariables vars;
  vars.AddOrSetValue("a", &a);
  // A null source leaves the present entries alone, while an empty one, further down, clears them.
  vars.Assign(nullptr);
  EXPECT_EQ(vars.Count(), 1u);

  TVexarisDialogueVariables source;
  source.AddOrSetValue("b", &b);
  source.AddOrSetValue("a", &b);
  vars.Assign(&source);
  ASSERT_EQ(vars.Count(), 2u);
  EXPECT_EQ(*vars.Find("a"), &b);
  // Merging would also give two entries, but with "a" still first. Finding "b" first shows that
  // the old entries were replaced in the source's order.
  EXPECT_EQ(vars.Items()[0].first, "b");

  TVexarisDialogueVariables empty;
  vars.Assign(&empty);
  EXPECT_TRUE(vars.IsEmpty());
}

class TTypesScope : public TObject {
public:
  int Volume() const { return FVolume; }
  void SetVolume(int AValue) { FVolume = AValue; }

private:
  int FVolume = 0;
};

TEST(DialogueTypesTest, SetObjectPropertyByNameInAnyCase) {
  TReflection::RegisterClass<TTypesScope>().Property("Volume", &TTypesScope::SetVolume, &TTypesScope::Volume);
  TTypesScope scope;
  SetObjectProperty(&scope, "vOLUME", TValue(7));
  EXPECT_EQ(scope.Volume(), 7);
  // An unknown name is skipped without an error and the volume stays 7. A known name with a value
  // of the wrong type throws instead.
  EXPECT_NO_THROW(SetObjectProperty(&scope, "Loudness", TValue(9)));
  EXPECT_EQ(scope.Volume(), 7);
  EXPECT_THROW(SetObjectProperty(&scope, "Volume", TValue(std::string("loud"))), EInvalidCast);
}

}  // namespace
}  // namespace Vexaris
