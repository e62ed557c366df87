// The dialogue model in component streams: the four text properties beside the published ones,
// and the system's registration for streaming.
#include "game/Vexaris.Utils.Dialogue.System.h"
#include "rtl/ClassRegistry.h"
#include "ui/FormStreaming.h"

namespace Vexaris {

namespace {
// Registration and removal share this constant, so the name taken out is always the name put in.
constexpr const char* SystemClassName = "Vexaris.Utils.Dialogue.System.TVexarisDialogueSystem";
}

// Each of the four is always written.
void TVexarisDialogueCustomItem::DefineProperties(TFiler& AFiler) {
  TCollectionItem::DefineProperties(AFiler);
  // One call serves both directions: the filer runs the first lambda when loading and the second
  // when saving. Both capture this, so the object must outlive their use.
  AFiler.DefineProperty(
      "Position", [this](TReader& AReader) { ReadPositionProperty(AReader.ReadString()); },
      [this](TWriter& AWriter) { AWriter.WriteString(WritePositionProperty()); }, true);
}

// Dialogues and characters declare no override of their own, so they stream through this one:
// Position, then ParameterMap.
void TVexarisDialogueParameterizedItem::DefineProperties(TFiler& AFiler) {
  TVexarisDialogueCustomItem::DefineProperties(AFiler);
  AFiler.DefineProperty(
      "ParameterMap", [this](TReader& AReader) { ReadParameterMapProperty(AReader.ReadString()); },
      [this](TWriter& AWriter) { AWriter.WriteString(WriteParameterMapProperty()); }, true);
}

void TVexarisDialogueItem::DefineProperties(TFiler& AFiler) {
  // The parent item class declares no override, so this reaches the parameterized item's version;
  // an item thus defines Position, ParameterMap, TextMap, in that order.
  TVexarisDialogueParentItem::DefineProperties(AFiler);
  AFiler.DefineProperty(
      "TextMap", [this](TReader& AReader) { ReadTextMapProperty(AReader.ReadString()); },
      [this](TWriter& AWriter) { AWriter.WriteString(WriteTextMapProperty()); }, true);
}

void TVexarisDialogueItemEvent::DefineProperties(TFiler& AFiler) {
  TVexarisDialogueParameterizedItem::DefineProperties(AFiler);
  AFiler.DefineProperty(
      "DataMap", [this](TReader& AReader) { ReadDataMapProperty(AReader.ReadString()); },
      [this](TWriter& AWriter) { AWriter.WriteString(WriteDataMapProperty()); }, true);
}

void InitializeVexarisDialogueSystem() {
  // The system's constructor makes this call too; the work is done once, whichever comes first.
  RegisterDialogueReflection();
  TClassRegistry::RegisterClass<TVexarisDialogueSystem>(SystemClassName);
}

// Undoes the class registration only; the reflection set up at the start stays.
void FinalizeVexarisDialogueSystem() { TClassRegistry::UnRegisterClass(SystemClassName); }

}  // namespace Vexaris
