#pragma once
// The graphics-API extensions the driver reports, so code can ask whether one is present.
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Vexaris {

class TExtensions {
public:
  TExtensions() = default;
  virtual ~TExtensions() = default;
  TExtensions(const TExtensions&) = delete;
  TExtensions& operator=(const TExtensions&) = delete;

  // True when AName is one whole entry of the list, compared without regard to case.
  bool GetExtension(const std::string& AName) const;
  const std::vector<std::string>& Extensions() const { return FExtensions; }
  const std::string& Renderer() const { return FRenderer; }

  // Fills the list (one name per entry) and the renderer name; the platform provides it.
  virtual void ReadExtensions() = 0;

protected:
  void AddExtension(const std::string& AName);

  std::vector<std::string> FExtensions;
  std::set<std::string> FLowerNames;
  std::string FRenderer;
};

class TExtensionsClass {
public:
  virtual ~TExtensionsClass() = default;
  // A new list, already read.
  std::unique_ptr<TExtensions> Create() const;

protected:
  virtual TExtensions* NewInstance() const = 0;
};

template <class T>
class TExtensionsClassOf : public TExtensionsClass {
protected:
  TExtensions* NewInstance() const override { return new T(); }
};

extern const TExtensionsClass* ExtensionsClass;

}  // namespace Vexaris
