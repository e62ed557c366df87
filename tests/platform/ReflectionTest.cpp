/*
 * Checks access to properties and methods by name through a registry of classes. Each test first
 * calls RegisterOnce, which describes a base and a derived class, then works on objects through
 * TReflection alone and looks at the effect on the object itself. An unknown name gives false,
 * while a bad value or argument raises an exception.
 */
#include "rtl/Reflection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Vexaris {
namespace {

class TReflBase : public TObject {
public:
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& AValue) { FCaption = AValue; }
  int Level() const { return FLevel; }
  void SetLevel(int AValue) {
    // Throws before storing, so a refused value leaves the old level in place.
    if (AValue < 0) throw EArgumentOutOfRangeException("level below zero");
    FLevel = AValue;
  }
  int Add(int A, int B) { return A + B; }
  std::string Twice(const std::string& AText) const { return AText + AText; }
  // Not virtual: the derived class hides it with its own version. Both append to the same list,
  // and the prefix tells which one ran.
  void Record(const std::string& AWhat) { Calls.push_back("base:" + AWhat); }

  std::vector<std::string> Calls;

private:
  std::string FCaption;
  int FLevel = 0;
};

class TReflDerived : public TReflBase {
public:
  void Record(const std::string& AWhat) { Calls.push_back("derived:" + AWhat); }
  double Scale() const { return FScale; }
  void SetScale(double AValue) { FScale = AValue; }

private:
  double FScale = 1;
};

// Not registered: answers with its nearest registered ancestor.
class TReflUnregistered : public TReflDerived {};

// The registry outlives a single test, so the static makes the registration run once per process.
// Any test can then run alone or in any order.
void RegisterOnce() {
  static const bool Done = [] {
    TReflection::RegisterClass<TReflBase>()
        .Property("Caption", &TReflBase::SetCaption, &TReflBase::Caption)
        .Property("Level", &TReflBase::SetLevel, &TReflBase::Level)
        .Method("Add", &TReflBase::Add)
        .Method("Twice", &TReflBase::Twice)
        .Method("Record", &TReflBase::Record);
    // Naming TReflBase as the ancestor lets lookups on the derived class go on to Caption, Level,
    // Add and Twice. Record is registered on both, so the nearer one has to win.
    TReflection::RegisterClass<TReflDerived, TReflBase>()
        .Property("Scale", &TReflDerived::SetScale, &TReflDerived::Scale)
        .Method("Record", &TReflDerived::Record);
    return true;
  }();
  (void)Done;
}

TEST(ReflectionTest, PropertiesAreFoundByNameInAnyCaseOnTheClassOrItsAncestors) {
  RegisterOnce();
  TReflUnregistered obj;
  EXPECT_EQ(TReflection::ClassOf(&obj)->Name(), "TReflDerived");

  EXPECT_TRUE(TReflection::SetProperty(&obj, "cAPTION", TValue(std::string("hello"))));
  EXPECT_EQ(obj.Caption(), "hello");
  EXPECT_TRUE(TReflection::SetProperty(&obj, "Scale", TValue(2.5)));
  EXPECT_DOUBLE_EQ(obj.Scale(), 2.5);
  TValue read;
  // The return value says whether the property exists; the value itself arrives in the last
  // argument.
  ASSERT_TRUE(TReflection::GetProperty(&obj, "LEVEL", read));
  EXPECT_EQ(read.AsInteger(), 0);

  // No such property: nothing happens and nothing is raised.
  EXPECT_FALSE(TReflection::SetProperty(&obj, "Colour", TValue(1)));
  // Neither this class nor an ancestor of it is registered, so there is no class to answer with
  // and setting reports false. A null object gets the same answer.
  TObject plain;
  EXPECT_EQ(TReflection::ClassOf(&plain), nullptr);
  EXPECT_FALSE(TReflection::SetProperty(&plain, "Caption", TValue(std::string("x"))));
  EXPECT_FALSE(TReflection::SetProperty(nullptr, "Caption", TValue(std::string("x"))));
}

TEST(ReflectionTest, AssignmentErrorsPassToTheCaller) {
  RegisterOnce();
  TReflBase obj;
  // A value of another type does not convert.
  EXPECT_THROW(TReflection::SetProperty(&obj, "Level", TValue(std::string("7"))), EInvalidCast);
  // A fraction is neither rounded nor truncated to fit an int property.
  EXPECT_THROW(TReflection::SetProperty(&obj, "Level", TValue(1.5)), EInvalidCast);
  // The setter's own exception.
  EXPECT_THROW(TReflection::SetProperty(&obj, "Level", TValue(-1)), EArgumentOutOfRangeException);
  // None of the three failed assignments may have touched the initial level.
  EXPECT_EQ(obj.Level(), 0);
}

TEST(ReflectionTest, MethodsAreInvokedWithConvertedArgumentsNearestClassFirst) {
  RegisterOnce();
  TReflDerived obj;
  TValue result;
  const TValue args[] = {TValue(2), TValue(40)};
  // The name matches in any case, as for properties, and the result is 2 + 40.
  ASSERT_TRUE(TReflection::InvokeMethod(&obj, "add", args, &result));
  EXPECT_EQ(result.AsInteger(), 42);
  const TValue text[] = {TValue(std::string("ab"))};
  ASSERT_TRUE(TReflection::InvokeMethod(&obj, "TWICE", text, &result));
  EXPECT_EQ(result.AsString(), "abab");

  const TValue one[] = {TValue(std::string("x"))};
  // The result pointer may be left out, as here for a method that returns nothing.
  ASSERT_TRUE(TReflection::InvokeMethod(&obj, "Record", one));
  ASSERT_TRUE(TReflection::InvokeMethod(static_cast<TReflBase*>(&obj), "Record", one));
  // The dynamic class decides, not the static type of the pointer.
  EXPECT_EQ(obj.Calls, (std::vector<std::string>{"derived:x", "derived:x"}));

  // A missing method is reported by false, but a method that exists and gets the wrong number of
  // arguments throws.
  EXPECT_FALSE(TReflection::InvokeMethod(&obj, "Missing", one));
  const TValue three[] = {TValue(1), TValue(2), TValue(3)};
  EXPECT_THROW(TReflection::InvokeMethod(&obj, "Add", three), EInvocationError);
  const TValue wrong[] = {TValue(1), TValue(std::string("2"))};
  // One argument that fits is not enough: the text "2" is not turned into an int.
  EXPECT_THROW(TReflection::InvokeMethod(&obj, "Add", wrong), EInvalidCast);
}

}  // namespace
}  // namespace Vexaris
