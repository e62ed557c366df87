#include "context/opengl/Vexaris.Context.GLES.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "context/opengl/Vexaris.Context.Buffers.OpenGL.h"
#include "context/opengl/Vexaris.Context.GLES.Internal.h"
#include "context/opengl/Vexaris.Context.Types.OpenGL.h"
#include "context/opengl/Vexaris.Context.Utils.OpenGL.h"
#include "gfx/ContextConsts.h"
#include "gfx/ShaderManager.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "rtl/TryFinally.h"
#include "rtl/WorkCount.h"

// Drawing primitive batches (client arrays, mesh buffers, instancing, layered materials) and
// setting shader variables.

namespace Vexaris {

using GLESDetail::I64;

namespace {
// The attribute locations draws use.
constexpr std::uint32_t AllAttributes = 0xFFFF;

// Pointers to the indices given them in the order they were first added: open addressing over a
// table at least twice as long as what it holds, so adding N of them allocates a few times, not N.
class TPointerIndex {
public:
  // The index of AKey, and whether it was added now (with index ANew).
  std::pair<int, bool> Add(const void* AKey, int ANew) {
    if (2 * (FCount + 1) > FSlots.size()) Grow();
    std::size_t i = Slot(AKey);
    for (; FSlots[i].Key; i = (i + 1) & (FSlots.size() - 1))
      if (FSlots[i].Key == AKey) return {FSlots[i].Index, false};
    FSlots[i] = {AKey, ANew};
    ++FCount;
    return {ANew, true};
  }

private:
  struct TSlot {
    const void* Key = nullptr;
    int Index = 0;
  };
  std::size_t Slot(const void* AKey) const {
    // Fibonacci hashing: the high bits of the product, as many as the table is long in bits.
    return std::size_t((std::uint64_t(reinterpret_cast<std::uintptr_t>(AKey)) * 0x9E3779B97F4A7C15ull) >> FShift);
  }
  void Grow() {
    std::vector<TSlot> old(FSlots.empty() ? 16 : 2 * FSlots.size());
    old.swap(FSlots);
    FShift = 64 - std::countr_zero(FSlots.size());
    for (const TSlot& slot : old)
      if (slot.Key) {
        std::size_t i = Slot(slot.Key);
        while (FSlots[i].Key) i = (i + 1) & (FSlots.size() - 1);
        FSlots[i] = slot;
      }
  }
  std::vector<TSlot> FSlots;
  std::size_t FCount = 0;
  int FShift = 0;  // set by the first Grow
};

// A layer drawn with the layered blend adds its colour s over d as s + d(1 - s), so 1 - d becomes
// (1 - s)(1 - d): what n draws of a layer leave does not depend on what draws between them, and
// every draw raises an 8-bit target (whose colours are clamped to [0, 1]) or leaves it for good.
// After 255 draws in a row a layer changes no 8-bit target any more.
constexpr int MostDrawsOfALayer = 255;

// Up to this many layer draws, a layered material draws its plain layers in the order the one
// list that spells them all out gives; beyond, each plain layer draws its count in a row.
constexpr int MostLayersInOrder = 1024;

// One plain layer of a layered material and how many times in a row it draws.
struct TLayerDraws {
  TMaterial* Material;
  int Times;
};

// The plain layers a layered material draws over its base pass, each as many times as its lists
// reach it, as the one list that spells them all out would: in that list's order while it holds
// at most MostLayersInOrder layers, otherwise each in a row (up to MostDrawsOfALayer times) in
// the order they are first reached. A layer that is itself layered stands for its own layers (its
// base pass would add nothing); a loop adds nothing: walking the lists in order from ALayers, a
// layer naming a source whose layers are still being walked is left out, wherever it is listed.
// Layers without a material are skipped. Each layered material is walked once, and the counts
// flow down its layers once, so a batch costs the layered materials and layers it reaches, not
// the paths to them; the walk keeps its own stack, nesting is as deep as a program makes it.
void CollectLayers(ILayeredMaterial* ALayers, TContext3D* AContext, std::vector<TLayerDraws>& AOut) {
  struct TOpen {
    int Node;
    int Next;
  };
  // A layer of layered material From: a layered material (To >= 0) or plain layer -To - 1.
  struct TEdge {
    int From;
    int To;
  };
  std::vector<ILayeredMaterial*> nodes{ALayers};
  std::vector<TMaterial*> plains;
  std::vector<char> walking{1};
  std::vector<int> finished;
  std::vector<TEdge> edges;
  TPointerIndex nodeIndex, plainIndex;
  nodeIndex.Add(ALayers, 0);
  std::vector<TOpen> open{{0, 0}};
  while (!open.empty()) {
    const int node = open.back().Node;
    const int index = open.back().Next++;
    if (index >= nodes[std::size_t(node)]->GetMaterialsCount()) {
      walking[std::size_t(node)] = 0;
      finished.push_back(node);
      open.pop_back();
      continue;
    }
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    TMaterial* material = TMaterialSource::ValidMaterial(nodes[std::size_t(node)]->GetMaterialItem(AContext, index));
    if (auto* inner = dynamic_cast<ILayeredMaterial*>(material)) {
      const auto [to, added] = nodeIndex.Add(inner, int(nodes.size()));
      if (added) {
        nodes.push_back(inner);
        walking.push_back(1);
        open.push_back({to, 0});
      } else if (walking[std::size_t(to)]) {
        continue;
      }
      edges.push_back({node, to});
    } else if (material) {
      const auto [plain, added] = plainIndex.Add(material, int(plains.size()));
      if (added) plains.push_back(material);
      edges.push_back({node, -plain - 1});
    }
  }
  // The layers each layered material lists, grouped by it.
  std::vector<int> first(nodes.size() + 1, 0);
  for (const TEdge& edge : edges) ++first[std::size_t(edge.From) + 1];
  for (std::size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
  std::vector<int> grouped(edges.size());
  {
    std::vector<int> next(first.begin(), first.end() - 1);
    for (const TEdge& edge : edges) grouped[std::size_t(next[std::size_t(edge.From)]++)] = edge.To;
  }
  // A layered material is finished after everything it lists (loops left out): in that order,
  // how many layers each spells out (up to MostLayersInOrder + 1), and the layers that spell out
  // any, a layered one that spells out nothing but one other standing for that other, so that
  // spelling the list out below costs what it draws.
  std::vector<int> length(nodes.size(), 0), stands(nodes.size()), keptFirst(nodes.size()), keptEnd(nodes.size());
  std::vector<int> kept;
  for (const int node : finished) {
    keptFirst[std::size_t(node)] = int(kept.size());
    int spelled = 0;
    for (int i = first[std::size_t(node)]; i < first[std::size_t(node) + 1]; ++i) {
      const int to = grouped[std::size_t(i)];
      if (to >= 0 && length[std::size_t(to)] == 0) continue;
      kept.push_back(to >= 0 ? stands[std::size_t(to)] : to);
      spelled = std::min(spelled + (to >= 0 ? length[std::size_t(to)] : 1), MostLayersInOrder + 1);
    }
    keptEnd[std::size_t(node)] = int(kept.size());
    length[std::size_t(node)] = spelled;
    const bool onlyOne = kept.size() == std::size_t(keptFirst[std::size_t(node)]) + 1 && kept.back() >= 0;
    stands[std::size_t(node)] = onlyOne ? kept.back() : node;
  }
  if (length[0] <= MostLayersInOrder) {
    // Spelled out in order; a layer repeated back to back draws in a row.
    std::vector<TOpen> spell{{stands[0], keptFirst[std::size_t(stands[0])]}};
    while (!spell.empty()) {
      const int node = spell.back().Node;
      if (spell.back().Next == keptEnd[std::size_t(node)]) {
        spell.pop_back();
        continue;
      }
      const int to = kept[std::size_t(spell.back().Next++)];
      if (to >= 0) {
        spell.push_back({to, keptFirst[std::size_t(to)]});
      } else if (TMaterial* material = plains[std::size_t(-to - 1)]; !AOut.empty() && AOut.back().Material == material) {
        ++AOut.back().Times;
      } else {
        AOut.push_back({material, 1});
      }
    }
    return;
  }
  // How many times each is reached: the last finished passes its count down first.
  const auto more = [](int ACount, int AAdded) { return std::min(ACount + AAdded, MostDrawsOfALayer); };
  for (TMaterial* material : plains) AOut.push_back({material, 0});
  std::vector<int> reached(nodes.size(), 0);
  reached[0] = 1;
  for (auto node = finished.rbegin(); node != finished.rend(); ++node) {
    const int times = reached[std::size_t(*node)];
    for (int i = first[std::size_t(*node)]; i < first[std::size_t(*node) + 1]; ++i) {
      const int to = grouped[std::size_t(i)];
      int& count = to >= 0 ? reached[std::size_t(to)] : AOut[std::size_t(-to - 1)].Times;
      count = more(count, times);
    }
  }
}
}  // namespace

// ---- drawing -----------------------------------------------------------------------------------

void TVexarisContextOpenGLES::DrawPass(std::uint32_t AMode, int AIndexSize, int ACount, const void* AIndices,
                                       int AVertexCount) {
  DrawCallCount.fetch_add(1);
  NoteGLFramebufferWrite();
  const std::int64_t instances = FInstanceCount > 0 ? FInstanceCount : 1;
  DrawVertexCount.fetch_add(static_cast<std::int64_t>(AVertexCount) * instances);
  DrawIndexCount.fetch_add(static_cast<std::int64_t>(ACount) * instances);
  DrawInstanceCount.fetch_add(instances);
  // The pass's own material draws one instance from the pass's matrices.
  if (FInstanceCount == 1 && PassReplacesMaterials()) UnsetInstances();
  if (FInstanceCount == 1) {
    // The one instance's matrix is the constant value of the per-instance attributes (their
    // arrays are off between draws): no buffer write, no instanced draw.
    static_assert(sizeof(TMatrix3D) == 16 * sizeof(float));
    const auto* columns = reinterpret_cast<const GLfloat*>(&FSingleInstance);
    for (GLuint column = 0; column < 4; ++column) gl.glVertexAttrib4fv(12 + column, columns + 4 * column);
  }
  if (FInstanceCount <= 1) {
    // The count is used up by this draw.
    FInstanceCount = 0;
    if (AIndexSize == 2) {
      if (ACount > 0) gl.glDrawElements(AMode, ACount, GL_UNSIGNED_SHORT, AIndices);
      else gl.glDrawArrays(AMode, 0, AVertexCount);
    } else if (AIndexSize == 4) {
      gl.glDrawElements(AMode, ACount, GL_UNSIGNED_INT, AIndices);
    } else {
      throw Exception("DrawElements(2): invalid index size");
    }
    return;
  }
  if (!FInstanceVAO) AllocateInstanceBuffer();
  // The instance count is used up by this draw whatever happens.
  TryFinally(
      [&] {
        FInstanceVAO->Bind();
        TryFinally(
            [&] {
              for (GLuint column = 0; column < 4; ++column) {
                const GLuint location = 12 + column;
                gl.glEnableVertexAttribArray(location);
                gl.glVertexAttribPointer(location, 4, GL_FLOAT, GL_FALSE, 64,
                                         reinterpret_cast<const void*>(std::uintptr_t(column * 16)));
                gl.glVertexAttribDivisor(location, 1);
              }
              // Indices live in client memory (or the bound element buffer), not in the instance buffer.
              gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
              if (AIndexSize == 2)
                gl.glDrawElementsInstanced(AMode, ACount, GL_UNSIGNED_SHORT, AIndices, FInstanceCount);
              else if (AIndexSize == 4)
                gl.glDrawElementsInstanced(AMode, ACount, GL_UNSIGNED_INT, AIndices, FInstanceCount);
              else
                throw Exception("DrawElements(1): invalid index size");
              gl.glBindBuffer(GL_ARRAY_BUFFER, FInstanceVAO->Handle());
            },
            [&] {
              // The per-instance arrays go off again: later draws read constants there.
              for (GLuint location = 12; location <= 15; ++location) {
                gl.glVertexAttribDivisor(location, 0);
                gl.glDisableVertexAttribArray(location);
              }
              FInstanceVAO->Unbind();
            });
      },
      [&] { UnsetInstances(); });
}

void TVexarisContextOpenGLES::DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices,
                                                    const void* AIndices, const TVertexDeclaration& AVertexDeclaration,
                                                    int AVertexSize, int AVertexCount, int AIndexSize,
                                                    int AIndexCount) {
  try {
    if (!TVexarisContext::Valid()) return;
    // The blending is read from the field: reading Blendings would establish the default blending
    // on the first draw of the process and so replace the caller's.
    const TBlendSettings savedBlendings = FBlendingBuffers;
    auto kind = static_cast<TVexarisPrimitivesKind>(AKind);
    float lineWidth = 1.0f;

    TMeshBufferObject* cache = FCurrentCache;
    std::unique_ptr<TMemoryStream> stream;
    TBufferObject* positionBuffer = nullptr;
    bool staticBound = false;
    // positionBuffer holds every attribute and stays bound until all pointers are set.
    bool wholeBuffer = false;
    bool layered = false;
    bool blendWasOn = false;
    bool depthWasOn = false;
    // The attribute arrays this draw points at. They stay on after a good draw, wanted off: the
    // next draw keeps what it uses and turns off the rest, so a run of alike draws changes no
    // vertex state, and any other draw finds them off.
    std::uint32_t wanted = 0;
    bool drawn = false;
    auto enable = [&](GLuint location) {
      wanted |= 1u << location;
      TGLBindings::SetVertexAttribArrays(1u << location, 1u << location);
    };
    // Everything this draw changes goes back on every way out, failures included; a failing
    // restore is reported, after the draw's own failure when there was one.
    auto restore = [&] {
      TryFinally(
          [&] {
            if (drawn) TGLBindings::ReleaseVertexAttribArrays(AllAttributes);
            else DisableVertexAttributes();
            gl.glLineWidth(1.0f);
            if (layered) {
              if (!blendWasOn) SetContextState(TContextState::csAlphaBlendOff);
              if (depthWasOn) SetContextState(TContextState::csZTestOn);
              SetBlendings(savedBlendings);
            }
            if (staticBound) cache->UnbindStaticVertices();
            if (positionBuffer && positionBuffer->Binded()) positionBuffer->Unbind();
          },
          [&] {
            FCurrentCache = nullptr;
            FCurrentLayeredMaterial = nullptr;
            gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
          });
    };
    TryFinally(
        [&] {
      // Client arrays and indices are read from memory only while no buffer is bound there; code
      // calling the driver through `gl` may have left its own bound.
      TGLBindings::BindBuffer(GL_ARRAY_BUFFER, 0);
      TGLBindings::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
      int positionStride = AVertexSize;
      int positionOffset = 0;
      for (const TVertexElement& element : AVertexDeclaration)
        if (element.Format == TVertexFormat::Vertex) {
          positionOffset = element.Offset;
          break;
        }
      const std::uint8_t* positionBase = static_cast<const std::uint8_t*>(AVertices);
      const std::uint8_t* attributeBase = static_cast<const std::uint8_t*>(AVertices);
      bool attributesFromStatic = false;

      if (cache) {
        kind = cache->Kind();
        lineWidth = cache->LineWidth();
        if (cache->IsCompressed(TMeshBufferComponent::Vertex)) {
          stream = cache->Decompress(TMeshBufferComponent::Vertex);
          positionBase = stream ? static_cast<const std::uint8_t*>(stream->Memory()) : nullptr;
          positionStride = 12;
          positionOffset = 0;
          attributesFromStatic = cache->IsStaticBufferAvailable();
        } else if (cache->IsCompressed(TMeshBufferComponent::All)) {
          stream = cache->Decompress(TMeshBufferComponent::All);
          positionBase = attributeBase = stream ? static_cast<const std::uint8_t*>(stream->Memory()) : nullptr;
        } else if (cache->ComponentAvailable(TMeshBufferComponent::Vertex)) {
          positionBuffer = cache->GetComponent(TMeshBufferComponent::Vertex);
          if (!positionBuffer) throw Exception("uncompressed vertex position framebuffer not available");
          positionStride = 12;
          if (positionBuffer->Bind() <= 0) throw Exception("failed to draw buffer - buffer object empty");
          positionBase = nullptr;
          attributesFromStatic = cache->IsStaticBufferAvailable();
        } else if (cache->ComponentAvailable(TMeshBufferComponent::All)) {
          // A frame of whole vertices draws everything from its own buffer; an empty one (not
          // uploaded yet) draws from the static copy or the CPU vertices as before.
          TBufferObject* whole = cache->GetComponent(TMeshBufferComponent::All);
          if (whole && whole->Bind() > 0) {
            positionBuffer = whole;
            wholeBuffer = true;
            positionBase = attributeBase = nullptr;
          } else {
            if (whole && whole->Binded()) whole->Unbind();
            attributesFromStatic = cache->IsStaticBufferAvailable();
            if (attributesFromStatic) positionBase = attributeBase = nullptr;
          }
        } else {
          throw Exception("cache used, but no meshbuffer object found ...");
        }
      } else if (!AVertices) {
        return;
      }

      // Client arrays need client memory.
      if ((positionBase == nullptr && !positionBuffer && !attributesFromStatic) ||
          (attributeBase == nullptr && !attributesFromStatic && !wholeBuffer && AVertexDeclaration.size() > 1))
        throw Exception("failed to draw buffer - no vertex data");
      // Positions are pointed at while their source is bound; the other attributes may come from
      // another buffer.
      if (attributesFromStatic && !positionBuffer && positionBase == nullptr) {
        cache->BindStaticVertices();
        staticBound = true;
      }
      gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, positionStride, positionBase + positionOffset);
      enable(0);
      if (positionBuffer && !wholeBuffer) {
        positionBuffer->Unbind();
        if (attributesFromStatic) attributeBase = nullptr;
      } else if (stream && attributesFromStatic) {
        attributeBase = nullptr;
      }
      if (attributesFromStatic && !staticBound) {
        cache->BindStaticVertices();
        staticBound = true;
      }
      for (const TVertexElement& element : AVertexDeclaration) {
        GLuint location = 0;
        GLint components = 0;
        GLenum type = GL_FLOAT;
        GLboolean normalized = GL_FALSE;
        switch (element.Format) {
          case TVertexFormat::Vertex: continue;
          case TVertexFormat::Normal: location = 1; components = 3; break;
          case TVertexFormat::Color0: case TVertexFormat::Color1: case TVertexFormat::Color2: case TVertexFormat::Color3:
            location = 2 + (static_cast<int>(element.Format) - static_cast<int>(TVertexFormat::Color0));
            components = 4;
            type = GL_UNSIGNED_BYTE;
            normalized = GL_TRUE;
            break;
          case TVertexFormat::ColorF0: case TVertexFormat::ColorF1: case TVertexFormat::ColorF2: case TVertexFormat::ColorF3:
            location = 2 + (static_cast<int>(element.Format) - static_cast<int>(TVertexFormat::ColorF0));
            components = 4;
            break;
          case TVertexFormat::TexCoord0: case TVertexFormat::TexCoord1: case TVertexFormat::TexCoord2:
          case TVertexFormat::TexCoord3:
            location = 6 + (static_cast<int>(element.Format) - static_cast<int>(TVertexFormat::TexCoord0));
            components = 2;
            break;
          case TVertexFormat::BiNormal: location = 10; components = 3; break;
          case TVertexFormat::Tangent: location = 11; components = 3; break;
          default: continue;
        }
        gl.glVertexAttribPointer(location, components, type, normalized, AVertexSize, attributeBase + element.Offset);
        enable(location);
      }
      TGLBindings::SetVertexAttribArrays(wanted, AllAttributes);
      if (wholeBuffer) positionBuffer->Unbind();

      GLenum mode = GL_TRIANGLES;
      switch (kind) {
        case TVexarisPrimitivesKind::Points: mode = GL_POINTS; break;
        case TVexarisPrimitivesKind::Lines: mode = GL_LINES; break;
        case TVexarisPrimitivesKind::LineLoop: mode = GL_LINE_LOOP; break;
        case TVexarisPrimitivesKind::LineStrip: mode = GL_LINE_STRIP; break;
        case TVexarisPrimitivesKind::TriangleStrip: mode = GL_TRIANGLE_STRIP; break;
        case TVexarisPrimitivesKind::TriangleFan: mode = GL_TRIANGLE_FAN; break;
        default: mode = GL_TRIANGLES; break;
      }
      if (mode == GL_LINES || mode == GL_LINE_LOOP || mode == GL_LINE_STRIP) gl.glLineWidth(lineWidth);

      ILayeredMaterial* layers = FCurrentLayeredMaterial;
      std::vector<TLayerDraws> layerDraws;
      if (layers) {
        CollectLayers(layers, this, layerDraws);
        layered = true;
        blendWasOn = GetCurrentState(TContextState::csAlphaBlendOn);
        depthWasOn = gl.glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
        if (!blendWasOn) SetContextState(TContextState::csAlphaBlendOff);
        TBlendSettings zero{};
        SetBlendings(zero);
      }
      const auto drawOnce = [&] {
        if (cache) {
          const std::intptr_t bytes = cache->BindStaticIndices();
          TryFinally(
              [&] {
                if (bytes > 0 && AIndexSize > 0)
                  DrawPass(mode, AIndexSize, static_cast<int>(bytes / AIndexSize), nullptr, AVertexCount);
              },
              [&] { cache->UnbindStaticIndices(); });
        } else {
          DrawPass(mode, AIndexSize, AIndexCount, AIndices, AVertexCount);
        }
      };
      drawOnce();
      for (std::size_t layer = 0; layer < layerDraws.size(); ++layer) {
        if (!blendWasOn) SetContextState(TContextState::csAlphaBlendOn);
        if (layer == 0) {
          SetContextState(TContextState::csZTestOff);
          TBlendSettings layeredBlend;
          layeredBlend.fill(TBlendSetting::Create(true, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha));
          SetBlendings(layeredBlend);
        }
        TMaterial* material = layerDraws[layer].Material;
        BindMaterial(material);
        TryFinally(
            [&] {
              for (int time = 0; time < layerDraws[layer].Times; ++time) drawOnce();
            },
            [&] { UnbindMaterial(material); });
      }
      // An error of the draw is this draw's, not the next caller's.
      if (const std::uint32_t code = PendingGLError())
        RaiseContextException(this, SErrorInContextMethod, {Vexaris::Format("DoDrawPrimitivesBatch: Error = %d", {I64(code)})});
      drawn = true;
        },
        restore);
  } catch (const std::exception& E) {
    throw Exception(std::string("Exception in TVexarisContextOpenGLES.DoDrawPrimitivesBatch(): ") + E.what());
  }
}

void TVexarisContextOpenGLES::DisableVertexAttributes() { TGLBindings::SetVertexAttribArrays(0, AllAttributes); }

// ---- one-colour lines and boxes ----------------------------------------------------------------

namespace {

const char* const ColorVertexProgram =
    "#version 430\r\n"
    "in vec3 a_Position;\r\n"
    "uniform mat4 _MVPMatrix;\r\n"
    "void main() {\r\n"
    "  gl_Position = _MVPMatrix * vec4(a_Position, 1.0);\r\n"
    "}\r\n";

// The colour goes where a surface writes its albedo, premultiplied as the translucent stage
// accumulates it; the other G-buffer targets get nothing that would add light or shade.
const char* const ColorFragmentProgram =
    "#version 430\r\n"
    "uniform vec4 _Color;\r\n"
    "layout(location = 0) out vec4 o_Albedo;\r\n"
    "layout(location = 1) out float o_Alpha;\r\n"
    "layout(location = 2) out vec4 o_Position;\r\n"
    "layout(location = 3) out vec3 o_Normals;\r\n"
    "layout(location = 4) out vec3 o_Emissive;\r\n"
    "void main() {\r\n"
    "  o_Albedo = vec4(_Color.rgb * _Color.a, _Color.a);\r\n"
    "  o_Alpha = _Color.a;\r\n"
    "  o_Position = vec4(0.0);\r\n"
    "  o_Normals = vec3(0.0);\r\n"
    "  o_Emissive = vec3(0.0);\r\n"
    "}\r\n";

class TColorMaterial : public TCustomMaterial {
public:
  ~TColorMaterial() override {
    // Unregistering frees the stages and the programs linked from them.
    TShaderManager::UnregisterShader(FVertexShader);
    TShaderManager::UnregisterShader(FPixelShader);
  }
  void SetColor(TAlphaColor AColor, float AOpacity) {
    const TAlphaColorF C = TAlphaColorF::Create(AColor);
    const float A = std::clamp(C.A * (std::isfinite(AOpacity) ? AOpacity : 1.0f), 0.0f, 1.0f);
    FColor = TVector3D::Create(C.R, C.G, C.B, A);
  }

protected:
  void DoInitialize() override {
    using K = TContextShaderVariableKind;
    const std::string Id = std::to_string(reinterpret_cast<std::uintptr_t>(this));
    FVertexShader = TShaderManager::RegisterShaderFromData(
        "Color-" + Id + ".fvs", TContextShaderKind::VertexShader, "",
        {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(ColorVertexProgram),
                              {TContextShaderVariable("MVPMatrix", K::Matrix, 0, 4)})});
    FPixelShader = TShaderManager::RegisterShaderFromData(
        "Color-" + Id + ".fps", TContextShaderKind::PixelShader, "",
        {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(ColorFragmentProgram),
                              {TContextShaderVariable("Color", K::Vector, 0, 1)})});
  }
  void DoApply(TContext3D* AContext) override {
    TCustomMaterial::DoApply(AContext);
    auto* C = dynamic_cast<TVexarisContext*>(AContext);
    if (!C) return;
    C->SetShaderVariable("MVPMatrix", C->CurrentModelViewProjectionMatrix(), true);
    C->SetShaderVariable("Color", std::vector<TVector3D>{FColor});
  }

private:
  TVector3D FColor = TVector3D::Create(1, 1, 1, 1);
};

}  // namespace

void TVexarisContextOpenGLES::DoDrawColored(TPrimitivesKind AKind, const std::vector<TPoint3D>& APoints,
                                            const std::vector<std::uint32_t>& AIndices, TAlphaColor AColor,
                                            float AOpacity) {
  static_assert(sizeof(TPoint3D) == 3 * sizeof(float), "positions are drawn as packed float triples");
  if (APoints.empty() || AIndices.empty() || GetCurrentRenderPass() || !TVexarisContext::Valid()) return;
  for (std::uint32_t I : AIndices)
    if (I >= APoints.size()) throw Exception("DrawColored: index outside the points");
  if (!FColorMaterial) FColorMaterial = std::make_unique<TColorMaterial>();
  static_cast<TColorMaterial*>(FColorMaterial.get())->SetColor(AColor, AOpacity);
  // Boxes are seen from inside and outside alike; the caller's face setting comes back.
  TContextState Faces = TContextState::csAllFace;
  if (GetCurrentState(TContextState::csFrontFace)) Faces = TContextState::csFrontFace;
  else if (GetCurrentState(TContextState::csBackFace)) Faces = TContextState::csBackFace;
  SetContextState(TContextState::csAllFace);
  TryFinally(
      [&] {
        DrawPrimitives(AKind, APoints.data(), AIndices.data(), TVertexDeclaration{TVertexElement{}},
                       int(sizeof(TPoint3D)), int(APoints.size()), 4, int(AIndices.size()), FColorMaterial.get(),
                       AOpacity);
      },
      [&] { SetContextState(Faces); });
}

// ---- shader variables --------------------------------------------------------------------------

template <class F>
void TVexarisContextOpenGLES::SetVariable(const std::string& AName, F ASet) {
  try {
    TShaderProgram* program = GetCurrentProgram();
    if (IsContextAvailable() && program) {
      auto& variables = program->Variables();
      const auto it = variables.find(AName);
      if (it != variables.end()) ASet(it->second);
    }
    if (HasAnyErrors()) RaiseContextException(this, SCannotFindShaderVariable, {AName});
  } catch (...) {
    if (!IsInDesignTime) throw;
  }
}

void TVexarisContextOpenGLES::DoSetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData) {
  SetVariable(AName, [&](const TContextShaderVariable& AVar) {
    if (AData.empty()) return;
    const TVector3D& v = AData.front();
    switch (AVar.Kind) {
      case TContextShaderVariableKind::Float: gl.glUniform1f(AVar.Index, v.X); break;
      case TContextShaderVariableKind::Float2: gl.glUniform2f(AVar.Index, v.X, v.Y); break;
      case TContextShaderVariableKind::Float3: gl.glUniform3f(AVar.Index, v.X, v.Y, v.Z); break;
      default: {
        const auto count = static_cast<GLsizei>(std::min<std::size_t>(AData.size(), std::max(AVar.Size, 0)));
        static_assert(sizeof(TVector3D) == 4 * sizeof(float));
        if (count > 0) gl.glUniform4fv(AVar.Index, count, &AData.front().X);
        break;
      }
    }
  });
}

void TVexarisContextOpenGLES::DoSetShaderVariable(const std::string& AName, TTexture* ATexture) {
  SetVariable(AName, [&](TContextShaderVariable& AVar) {
    if (!ATexture) return;
    // The program's uniforms keep their values: a sampler is sent a unit only when it holds another.
    const auto SetUnit = [&](int AUnit) {
      if (AVar.HeldValue == AUnit) return;
      gl.glUniform1i(AVar.Index, AUnit);
      AVar.HeldValue = AUnit;
    };
    try {
      // A texture filled from a bitmap is made and brought up to date before it is sampled.
      ATexture->Refresh();
      const int unit = AVar.TextureUnit;
      auto* vexaris = dynamic_cast<TVexarisTexture*>(ATexture);
      // A 3D texture written through image stores is bound to image unit 0, which its uniform
      // names; it takes no texture unit.
      if (vexaris && vexaris->Kind() == TVexarisTextureKind::ImageTexture3D && !vexaris->ImageAccessable() &&
          AVar.Kind != TContextShaderVariableKind::Texture) {
        gl.glBindImageTexture(0, static_cast<GLuint>(ATexture->Handle()), vexaris->CurrentMipMapLevel(), GL_TRUE, 0,
                              GL_WRITE_ONLY, GL_RGBA8);
        SetUnit(0);
        return;
      }
      if (vexaris) vexaris->SetTextureUnit(unit);
      GLenum target = GL_TEXTURE_2D;
      if (vexaris) {
        switch (vexaris->Kind()) {
          case TVexarisTextureKind::Texture3D:
          case TVexarisTextureKind::ImageTexture3D: target = GL_TEXTURE_3D; break;
          case TVexarisTextureKind::Array2D: target = GL_TEXTURE_2D_ARRAY; break;
          case TVexarisTextureKind::CubeMap: target = GL_TEXTURE_CUBE_MAP; break;
          default: break;
        }
      }
      TGLBindings::BindTexture(static_cast<GLuint>(GetTextureByTextureIndex(unit) - GL_TEXTURE0), target,
                               static_cast<GLuint>(ATexture->Handle()));
      SetUnit(unit);
      if (vexaris && vexaris->Kind() == TVexarisTextureKind::ImageTexture3D && !vexaris->ImageAccessable())
        gl.glBindImageTexture(0, static_cast<GLuint>(ATexture->Handle()), vexaris->CurrentMipMapLevel(), GL_TRUE, 0,
                              GL_WRITE_ONLY, GL_RGBA8);
    } catch (const std::exception& E) {
      RaiseContextException(this, "Failed to initialize texture: %s", {std::string(E.what())});
    }
  });
}

void TVexarisContextOpenGLES::DoSetShaderVariableMatrix4(const std::string& AName, const TMatrix3D& AMatrix) {
  SetVariable(AName, [&](const TContextShaderVariable& AVar) {
    // One matrix is given: never read past it, whatever size the uniform has.
    static_assert(sizeof(TMatrix3D) == 16 * sizeof(float));
    gl.glUniformMatrix4fv(AVar.Index, 1, GL_FALSE, reinterpret_cast<const GLfloat*>(&AMatrix));
  });
}

void TVexarisContextOpenGLES::DoSetShaderVariableInt(const std::string& AName, const std::vector<std::int32_t>& AValue) {
  SetVariable(AName, [&](TContextShaderVariable& AVar) {
    const int kind = static_cast<int>(AVar.Kind);
    if (kind == 6 && !AValue.empty()) {
      gl.glUniform1i(AVar.Index, AValue.front());
      AVar.HeldValue = AValue.front();
    } else if (kind == 7 && !AValue.empty()) {
      gl.glUniform1iv(AVar.Index, static_cast<GLsizei>(AValue.size()), AValue.data());
      AVar.HeldValue = -1;
    }
  });
}

}  // namespace Vexaris
