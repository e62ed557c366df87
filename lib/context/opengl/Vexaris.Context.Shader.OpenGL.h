#pragma once
// OpenGL shader programs: single stages compiled, up to five stages linked with the framework's
// fixed vertex-attribute locations, and the program's uniform table built from the shader sources.
#include <string>

#include "context/Vexaris.Context.Shader.h"

namespace Vexaris {

class TOpenGLShaderProgram : public TShaderProgram {
public:
  using TShaderProgram::TShaderProgram;
  using TShaderProgram::LinkStages;

  void LinkStages(TContextShader* AVS, TContextShader* AGS, TContextShader* ATSE, TContextShader* ATSC,
                  TContextShader* APS) override;
  void ReleaseUniformBuffer(TUniformBufferStruct& AStruct) override;
  bool Available() override;
  void Use() override;
  // Array size of the active uniform AName (compared without regard to case); 0 when none.
  int ActiveUniformSize(const std::string& AName) const;

  // The name a variable has in GLSL: "_" in front and after every "." ("Light.Color" is
  // "_Light._Color").
  static std::string GLUniformName(const std::string& AName);

protected:
  // The program is unusable while its blocks are released; the GL object goes last.
  void DoBeforeDestruction() override;

private:
  // Sets every sampler uniform to the texture unit its variable was given.
  void AssignSamplerUnits();
};

class TOpenGLShaderProgramClass : public TShaderProgramClassOf<TOpenGLShaderProgram> {
public:
  std::intptr_t BuildShader(int AType, const TContextShaderCode& ACode, bool AIsInDesignTime) const override;
  void ActivateDefault() const override;
};

// Unit initialisation and finalisation: set and reset ShaderProgramClass.
void InitializeContextShaderOpenGL();
void FinalizeContextShaderOpenGL();

}  // namespace Vexaris
