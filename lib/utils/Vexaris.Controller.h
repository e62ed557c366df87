#pragma once
// The non-visual component base of the input controller and of every render-pass controller.
#include <atomic>

#include "rtl/Components.h"

namespace Vexaris {

class TVexarisController : public TComponent {
public:
  explicit TVexarisController(TComponent* AOwner);
  ~TVexarisController() override;

  // The Enabled property: read through GetEnabled, written through SetEnabled.
  bool Enabled() const { return GetEnabled(); }
  virtual void SetEnabled(bool Value);
  virtual bool GetEnabled() const;

protected:
  // Read by worker threads of descendants, hence atomic.
  std::atomic<bool> FEnabled{true};
};

}  // namespace Vexaris
