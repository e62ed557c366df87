#pragma once
// Stands in for the run-time library's exception classes: every error of the framework is a
// Vexaris::Exception carrying its message text.
#include <exception>
#include <string>

namespace Vexaris {

class Exception : public std::exception {
public:
  explicit Exception(std::string AMessage) : FMessage(std::move(AMessage)) {}
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string AMessage) { FMessage = std::move(AMessage); }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
};

#define VEXARIS_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {                   \
  public:                                      \
    using Base::Base;                          \
  }

VEXARIS_DECLARE_EXCEPTION(EArgumentException, Exception);
VEXARIS_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
VEXARIS_DECLARE_EXCEPTION(EArgumentNilException, EArgumentException);
VEXARIS_DECLARE_EXCEPTION(EInvalidCast, Exception);
VEXARIS_DECLARE_EXCEPTION(EConvertError, Exception);
VEXARIS_DECLARE_EXCEPTION(EInvalidOperation, Exception);
VEXARIS_DECLARE_EXCEPTION(EInvalidOpException, Exception);
VEXARIS_DECLARE_EXCEPTION(EListError, Exception);
VEXARIS_DECLARE_EXCEPTION(ENotSupportedException, Exception);
VEXARIS_DECLARE_EXCEPTION(ENotImplemented, Exception);
VEXARIS_DECLARE_EXCEPTION(EStreamError, Exception);
VEXARIS_DECLARE_EXCEPTION(EReadError, EStreamError);
VEXARIS_DECLARE_EXCEPTION(EWriteError, EStreamError);
VEXARIS_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
VEXARIS_DECLARE_EXCEPTION(EFOpenError, EFileStreamError);
VEXARIS_DECLARE_EXCEPTION(EFCreateError, EFileStreamError);
VEXARIS_DECLARE_EXCEPTION(EInOutError, Exception);
VEXARIS_DECLARE_EXCEPTION(EOutOfMemory, Exception);
VEXARIS_DECLARE_EXCEPTION(EThread, Exception);
VEXARIS_DECLARE_EXCEPTION(EClassNotFound, Exception);
VEXARIS_DECLARE_EXCEPTION(EComponentError, Exception);
VEXARIS_DECLARE_EXCEPTION(EZeroDivide, Exception);
VEXARIS_DECLARE_EXCEPTION(ERangeError, Exception);
// Raises EListError "List index out of bounds (<i>)", the text every list of the framework uses.
[[noreturn]] inline void ListIndexError(int AIndex) {
  throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
}

// The silent exception: an application's default handler does not report it.
VEXARIS_DECLARE_EXCEPTION(EAbort, Exception);

}  // namespace Vexaris
