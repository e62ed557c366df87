#pragma once
// Stands in for the UI framework's actions: a component whose Execute runs its OnExecute event.
#include "rtl/Components.h"

namespace Vexaris {

class TBasicAction : public TComponent {
public:
  explicit TBasicAction(TComponent* AOwner) : TComponent(AOwner) {}

  // Runs OnExecute; false when none is assigned.
  virtual bool Execute();
  const TNotifyEvent& OnExecute() const { return FOnExecute; }
  void SetOnExecute(TNotifyEvent AValue) { FOnExecute = std::move(AValue); }

private:
  TNotifyEvent FOnExecute;
};

class TAction : public TBasicAction {
public:
  using TBasicAction::TBasicAction;
};

}  // namespace Vexaris
