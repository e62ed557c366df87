#pragma once
// The vocabulary of the dialogue system: item kinds, event kinds and triggers with their file
// texts, the run-time variables map, the parameters every dialogue object carries, and setting
// a property of any registered object by name.
#include <cstdint>
#include <string>

#include "rtl/Object.h"
#include "rtl/OrderedDictionary.h"
#include "rtl/Value.h"
#include "game/Vexaris.Utils.Parameters.h"

namespace Vexaris {

enum class TVexarisDialogueItemKind : std::uint8_t { None, Question, Answer, Flow, Reference };

enum class TVexarisDialogueEventKind : std::uint8_t {
  Text, Image, Audio, Video, Animation, Method, ObjProperty, Redirect, Timer, Misc
};

enum class TVexarisDialogueEventTrigger : std::uint8_t { Undefined, OnBegin, OnEnd, OnTimeout };

VEXARIS_ENUM_NAMES(TVexarisDialogueItemKind, "None", "Question", "Answer", "Flow", "Reference");
VEXARIS_ENUM_NAMES(TVexarisDialogueEventKind, "Text", "Image", "Audio", "Video", "Animation", "Method",
                   "ObjProperty", "Redirect", "Timer", "Misc");
VEXARIS_ENUM_NAMES(TVexarisDialogueEventTrigger, "Undefined", "OnBegin", "OnEnd", "OnTimeout");

// File texts. Reading lower-cases the text first; unknown text gives None, Misc or Undefined.
TVexarisDialogueItemKind StringToDialogueItemKind(const std::string& AText);
std::string DialogueItemKindToString(TVexarisDialogueItemKind AKind);
TVexarisDialogueEventKind StringToDialogueEventKind(const std::string& AText);
std::string DialogueEventKindToString(TVexarisDialogueEventKind AKind);
TVexarisDialogueEventTrigger StringToDialogueEventTrigger(const std::string& AText);
std::string DialogueEventTriggerToString(TVexarisDialogueEventTrigger ATrigger);

// Named objects the events of a dialogue system can address; the objects are not owned.
class TVexarisDialogueVariables : public TOrderedDictionary<std::string, TObject*> {
public:
  // Nothing happens without a source; otherwise the map becomes a copy of it.
  virtual void Assign(const TVexarisDialogueVariables* ASource);
};

class TVexarisDialogueParameters : public TVexarisParametersMap {};

// Assigns the property AName (any letter case) of AObject's class or its ancestors. Nothing
// happens when there is no such property; errors of the assignment pass to the caller.
void SetObjectProperty(TObject* AObject, const std::string& AName, const TValue& AValue);

}  // namespace Vexaris
