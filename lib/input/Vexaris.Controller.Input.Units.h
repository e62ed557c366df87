#pragma once
// Runs the initialisation of the input units in link order, as a program start does: the
// controller registers itself and its handler-class registry, then the keyboard, mouse and
// gamepad handlers register their classes. Calling it again does nothing.
namespace Vexaris {

void InitializeInputUnits();
// Undoes InitializeInputUnits, last unit first.
void FinalizeInputUnits();

}  // namespace Vexaris
