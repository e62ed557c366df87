#pragma once
// What the viewport draws a mesh with when the mesh has no material source of its own: a white
// surface lit by the context's first enabled light, written into the renderer's G-buffer like
// the default material writes it.
#include <functional>

#include "gfx/Controls3D.h"
#include "gfx/Material.h"

namespace Vexaris {

// A new material source for meshes without one, owned by AOwner.
TMaterialSource* CreateFallbackMaterialSource(TComponent* AOwner);

// Runs ADraw; while it runs, a mesh AEntry without a material source draws with AFallback.
void WithFallbackMaterial(TControl3D* AEntry, TMaterialSource* AFallback, const std::function<void()>& ADraw);

}  // namespace Vexaris
