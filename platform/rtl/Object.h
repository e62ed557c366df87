#pragma once
// Stands in for the root class of the run-time library: every framework object that is
// handled generically (components, streams, values holding objects) derives from TObject.
#include <functional>
#include <string>
#include <typeinfo>

namespace Vexaris {

class TObject {
public:
  TObject() = default;
  virtual ~TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;

  // The name of the dynamic class without namespaces ("TComponent").
  std::string ClassName() const;
  // The unit-qualified name under which the class is registered (ClassRegistry.h), or
  // "Vexaris." followed by ClassName for an unregistered class.
  std::string QualifiedClassName() const;
  virtual std::string ToString() const { return ClassName(); }
};

// The class name of a C++ type: namespaces dropped, template arguments kept.
std::string ClassNameOf(const std::type_info& AType);

template <class T>
void FreeAndNil(T*& AObject) {
  T* LObject = AObject;
  AObject = nullptr;
  delete LObject;
}

using TNotifyEvent = std::function<void(TObject* Sender)>;

}  // namespace Vexaris
