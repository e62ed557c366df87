/*
 * Translates between the dialogue enums and the words a dialogue file uses for them. Reading
 * compares a lower-cased copy of the text and falls back to a neutral value instead of failing;
 * writing gives a fixed spelling that the reading side accepts again. Event kinds share one table
 * for both directions, while item kinds and triggers use paired if and switch lists that must be
 * changed together.
 */
#include "game/Vexaris.Utils.Dialogue.Types.h"

#include "rtl/Reflection.h"
#include "rtl/Text.h"

namespace Vexaris {

namespace {

// The position in the table is the enum value: "text" is 0 for Text, "timer" is 8 for Timer. A
// kind added or moved in the enum needs the same change here. Misc, value 9, lies past the end and
// is covered by the fallbacks of both functions.
const char* const EventKindTexts[] = {"text",   "image",    "audio",    "video", "animation",
                                      "method", "property", "redirect", "timer"};

}  // namespace

TVexarisDialogueItemKind StringToDialogueItemKind(const std::string& AText) {
  const std::string LText = LowerCase(AText);
  if (LText == "question") return TVexarisDialogueItemKind::Question;
  if (LText == "answer") return TVexarisDialogueItemKind::Answer;
  if (LText == "flow") return TVexarisDialogueItemKind::Flow;
  if (LText == "reference") return TVexarisDialogueItemKind::Reference;
  return TVexarisDialogueItemKind::None;
}

std::string DialogueItemKindToString(TVexarisDialogueItemKind AKind) {
  switch (AKind) {
    case TVexarisDialogueItemKind::Question: return "question";
    case TVexarisDialogueItemKind::Answer: return "answer";
    case TVexarisDialogueItemKind::Flow: return "flow";
    case TVexarisDialogueItemKind::Reference: return "reference";
    default: return "none";
  }
}

TVexarisDialogueEventKind StringToDialogueEventKind(const std::string& AText) {
  const std::string LText = LowerCase(AText);
  for (std::size_t i = 0; i < std::size(EventKindTexts); ++i) {
    if (LText == EventKindTexts[i]) return static_cast<TVexarisDialogueEventKind>(i);
  }
  return TVexarisDialogueEventKind::Misc;
}

std::string DialogueEventKindToString(TVexarisDialogueEventKind AKind) {
  const auto LIndex = static_cast<std::size_t>(AKind);
  return LIndex < std::size(EventKindTexts) ? EventKindTexts[LIndex] : "misc";
}

TVexarisDialogueEventTrigger StringToDialogueEventTrigger(const std::string& AText) {
  const std::string LText = LowerCase(AText);
  // These literals are compared with lower-cased text, so they must stay lower case although the
  // writing side gives "onBegin".
  if (LText == "onbegin") return TVexarisDialogueEventTrigger::OnBegin;
  if (LText == "onend") return TVexarisDialogueEventTrigger::OnEnd;
  if (LText == "ontimeout") return TVexarisDialogueEventTrigger::OnTimeout;
  return TVexarisDialogueEventTrigger::Undefined;
}

std::string DialogueEventTriggerToString(TVexarisDialogueEventTrigger ATrigger) {
  switch (ATrigger) {
    case TVexarisDialogueEventTrigger::OnBegin: return "onBegin";
    case TVexarisDialogueEventTrigger::OnEnd: return "onEnd";
    case TVexarisDialogueEventTrigger::OnTimeout: return "onTimeout";
    default: return "undefined";
  }
}

void TVexarisDialogueVariables::Assign(const TVexarisDialogueVariables* ASource) {
  // Without the self check, Clear would empty the source before it is copied.
  if (!ASource || ASource == this) return;
  Clear();
  for (const auto& [LName, LObject] : *ASource) AddOrSetValue(LName, LObject);
}

void SetObjectProperty(TObject* AObject, const std::string& AName, const TValue& AValue) {
  TReflection::SetProperty(AObject, AName, AValue);
}

}  // namespace Vexaris
