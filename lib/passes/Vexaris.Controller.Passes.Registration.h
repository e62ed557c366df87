#pragma once
// Streaming of the side passes: their classes in the class registry and their published
// properties, so that a form text can hold them. A pass names its viewport in the text
// ("Viewport = VexarisViewport1"); linking it adds it to the viewport's passes.
namespace Vexaris {

void RegisterRenderPassClasses();
void UnregisterRenderPassClasses();

}  // namespace Vexaris
