#pragma once
// Shared by the material tests: the GL context of the process, the switch space of the default
// material's programs, and compiling generated programs with glslangValidator and on GL.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "materials/Vexaris.Material.Default.GLSL.h"

namespace VexarisTest {

// A dimension of the switch space: its values, each a set of defines ("" for none). The first
// value is the dimension's default.
struct TSwitchDimension {
  std::string Name;
  std::vector<std::vector<std::string>> Values;
};
const std::vector<TSwitchDimension>& SwitchSpace();

// One point of the space: a value index per dimension.
using TSwitchCombo = std::vector<int>;
TSwitchCombo DefaultCombo();
std::vector<std::string> ComboDefines(const TSwitchCombo& ACombo);
std::string ComboName(const TSwitchCombo& ACombo);

// Every value alone; every pair of values of two dimensions; ACount random points (fixed seed).
std::vector<TSwitchCombo> SingleCombos();
std::vector<TSwitchCombo> PairCombos();
std::vector<TSwitchCombo> RandomCombos(int ACount, std::uint32_t ASeed);

// A vertex and a fragment builder whose material defines can be switched as a whole; the sampler
// uniforms the material would declare for the defines are put into the texture sections.
class TProgramPair {
public:
  TProgramPair();
  void Apply(const std::vector<std::string>& ADefines);
  std::string VertexText() const { return Vertex.ToString(); }
  std::string FragmentText() const { return Fragment.ToString(); }

  Vexaris::TVexarisGLSLVertexShader Vertex{nullptr};
  Vexaris::TVexarisGLSLFragmentShader Fragment{nullptr};

private:
  std::vector<std::string> FApplied;
};

// Runs glslangValidator over the files (".vert"/".frag" written into a temporary folder, one
// process for the whole batch); returns the failures with their messages, empty when all pass.
struct TStageSource {
  std::string Name;  // unique per batch
  bool Fragment;
  std::string Text;
};
std::string ValidateWithGlslang(const std::vector<TStageSource>& ASources);

// Compiles and links on the process's GL context; empty when it links, else the logs.
std::string CompileAndLink(const std::string& AVertex, const std::string& AFragment, unsigned* AProgram = nullptr);
void DeleteProgram(unsigned AProgram);

// Every test runs with the context current and leaves no GL error.
class GLMaterialTest : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace VexarisTest
