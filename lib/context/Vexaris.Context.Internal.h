#pragma once
// Shared by the source files of the context unit only (not a public header).

namespace Vexaris::ContextDetail {

// Makes the platform's default program current and forgets the current program.
void ActivateDefaultProgram();

}  // namespace Vexaris::ContextDetail
