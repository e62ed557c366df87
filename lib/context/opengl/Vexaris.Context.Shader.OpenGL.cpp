/*
 * Compiles single GLSL stages, links them into a program and builds the table that maps the
 * framework's variables to uniform locations and texture units. BuildShader yields the stage
 * handles; LinkStages attaches them, fixes the attribute locations, links, fills FVariables from
 * the declared variables and then has AssignSamplerUnits write the texture units into the program.
 * Use makes the linked program current through TGLBindings, which lets repeated calls send
 * nothing. FProg holds the GL program and is 0 when there is none, after a failed link or once
 * destruction has begun.
 */
#include "context/opengl/Vexaris.Context.Types.OpenGL.h"
#include "context/opengl/Vexaris.Context.Shader.OpenGL.h"

#include <algorithm>
#include <vector>

#include "context/Vexaris.Context.h"
#include "context/opengl/Vexaris.Context.Utils.OpenGL.h"
#include "gfx/opengl/GLDispatch.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "rtl/Text.h"

namespace Vexaris {

namespace {

// Stateless class object that ShaderProgramClass points to between initialization and
// finalization.
const TOpenGLShaderProgramClass OpenGLShaderProgramClass;

// The vertex layout of the whole framework; drawing feeds the same locations.
const char* const AttributeNames[] = {"a_Position", "a_Normal",    "a_Color",     "a_Color1",   "a_Color2",
                                      "a_Color3",   "a_TexCoord0", "a_TexCoord1", "a_TexCoord2", "a_TexCoord3",
                                      "a_Binormal", "a_Tangent",   "a_ModelMatrix"};

// Gives an empty string when the driver has no log. The buffer is one byte longer than the
// reported length and zero-filled, so the text is terminated in any case.
std::string ProgramLog(GLuint AProgram) {
  GLint length = 0;
  gl.glGetProgramiv(AProgram, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return std::string();
  std::vector<char> log(static_cast<std::size_t>(length) + 1, '\0');
  gl.glGetProgramInfoLog(AProgram, length, nullptr, log.data());
  return std::string(log.data());
}

}  // namespace

// The mapping must match the names in the GLSL text, or the location lookups in LinkStages find
// nothing. Each part of a longer name gets its own underscore: "A.B.C" becomes "_A._B._C".
std::string TOpenGLShaderProgram::GLUniformName(const std::string& AName) {
  std::string result = "_";
  for (char c : AName) {
    result += c;
    if (c == '.') result += '_';
  }
  return result;
}

void TOpenGLShaderProgram::LinkStages(TContextShader* AVS, TContextShader* AGS, TContextShader* ATSE,
                                      TContextShader* ATSC, TContextShader* APS) {
  FProg = gl.glCreateProgram();
  const GLuint prog = static_cast<GLuint>(FProg);
  for (TContextShader* stage : {AVS, APS, AGS, ATSE, ATSC})
    if (stage) gl.glAttachShader(prog, static_cast<GLuint>(stage->Handle()));
  // The location is the index in AttributeNames: a_Position is 0, a_TexCoord0 is 6, a_ModelMatrix
  // is 12. Binding has to come before linking, as it takes effect only at the next link. The bound
  // 13 must follow the array's length.
  for (GLuint location = 0; location < 13; ++location)
    gl.glBindAttribLocation(prog, location, AttributeNames[location]);
  gl.glLinkProgram(prog);
  GLint linked = 0;
  gl.glGetProgramiv(prog, GL_LINK_STATUS, &linked);
  if (linked == 0) {
    // The log is fetched before the program is deleted, since it goes with the program.
    const std::string log = ProgramLog(prog);
    Log::d(log);
    gl.glDeleteProgram(prog);
    FProg = 0;
    RaiseContextException(this, "cannot create shader program: %s - %s", {ClassName(), log});
  }

  // Sampler units are numbered across the whole program, so no two stages share one; a
  // variable declared in several stages is one uniform and is kept once.
  int textureUnit = 1;
  const TContextShaderArch arch = TVexarisContext::GetShaderArch();
  for (TContextShader* stage : {AVS, AGS, ATSE, ATSC, APS}) {
    if (!stage) continue;
    TContextShaderSource source = stage->GetSourceByArch(arch);
    // A stage without source for the current architecture falls back to its GLSL source; with
    // neither, it adds no variables but stays linked.
    if (!source.IsDefined()) source = stage->GetSourceByArch(TContextShaderArch::GLSL);
    if (!source.IsDefined()) continue;
    for (const TContextShaderVariable& declared : source.Variables) {
      // The first stage to declare a name wins, in the order of this loop.
      if (FVariables.count(declared.Name)) continue;
      TContextShaderVariable variable = declared;
      std::string glName = GLUniformName(variable.Name);
      variable.Index = gl.glGetUniformLocation(prog, glName.c_str());
      // A uniform the linker dropped has location -1 and uses up no unit: with textures A, B and C
      // where B is unused, A gets unit 1 and C gets unit 2.
      if (variable.Index >= 0 && variable.Kind == TContextShaderVariableKind::Texture) variable.TextureUnit = textureUnit++;
      if (variable.Kind == TContextShaderVariableKind::Matrix) {
        int size = ActiveUniformSize(glName);
        // GL lists an array uniform under its first element, so "_M" may be found only as "_M[0]".
        if (size == 0) {
          glName += "[0]";
          size = ActiveUniformSize(glName);
        }
        // The size the linked program reports replaces the declared one; 0 means the uniform is
        // not active, and the declared size is kept.
        if (size > 0 && size != variable.Size) variable.Size = size;
      }
      FVariables[variable.Name] = variable;
    }
  }
  // Needs the finished table, as it reads the locations and units stored there.
  AssignSamplerUnits();
  FVS = AVS ? AVS->Handle() : 0;
  FGS = AGS ? AGS->Handle() : 0;
  FTSE = ATSE ? ATSE->Handle() : 0;
  FTSC = ATSC ? ATSC->Handle() : 0;
  FPS = APS ? APS->Handle() : 0;
  if (HasGLErrors()) RaiseContextException(this, "cannot activated created shader program", {ClassName()});
}

void TOpenGLShaderProgram::AssignSamplerUnits() {
  // Every sampler points at its own unit from the start: a sampler that no draw binds a texture
  // to would otherwise stay on unit 0 beside samplers of other kinds, which fails every draw.
  // Set on the program object itself: the program in use stays as it is.
  const GLuint prog = static_cast<GLuint>(FProg);
  // Images take image units, which binding an image texture sets itself.
  std::vector<GLint> images;
  GLint count = 0;
  gl.glGetProgramiv(prog, GL_ACTIVE_UNIFORMS, &count);
  for (GLint i = 0; i < count; ++i) {
    char name[256] = {};
    GLint size = 0;
    GLenum type = 0;
    gl.glGetActiveUniform(prog, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
    // Relies on the image type enumerants being consecutive, so one range test covers them.
    if (type >= GL_IMAGE_1D && type <= GL_UNSIGNED_INT_IMAGE_2D_MULTISAMPLE_ARRAY)
      images.push_back(gl.glGetUniformLocation(prog, name));
  }
  for (auto& [key, variable] : FVariables)
    if (variable.Kind == TContextShaderVariableKind::Texture && variable.Index >= 0 && variable.TextureUnit >= 0 &&
        std::find(images.begin(), images.end(), variable.Index) == images.end()) {
      gl.glProgramUniform1i(prog, variable.Index, variable.TextureUnit);
      // Records what the program now holds for this uniform, so the table agrees with the GL
      // state.
      variable.HeldValue = variable.TextureUnit;
    }
}

void TOpenGLShaderProgram::ReleaseUniformBuffer(TUniformBufferStruct& AStruct) {
  // The binding point is detached before the buffer is let go. With the entry points unloaded no
  // GL call is possible, and only the fields are reset.
  if (AStruct.Binding >= 0 && GLDispatchLoaded())
    gl.glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(AStruct.Binding), 0);
  AStruct.Buffer.reset();
  AStruct.Name.clear();
  AStruct.Binding = 0;
  AStruct.Data = nullptr;
  AStruct.Size = 0;
}

bool TOpenGLShaderProgram::Available() {
  // The order matters: glIsProgram can be called only once the entry points are known to be
  // loaded. A program lacking a vertex or pixel stage counts as unavailable even if it linked.
  return FProg != 0 && FVS != 0 && FPS != 0 && GLDispatchLoaded() &&
         gl.glIsProgram(static_cast<GLuint>(FProg)) == GL_TRUE;
}

void TOpenGLShaderProgram::Use() {
  // Current already (made so here, and neither replaced nor deleted since): nothing is sent, so
  // nothing can fail.
  if (FProg != 0 && TGLBindings::ProgramCurrent(static_cast<GLuint>(FProg))) return;
  // An unavailable program is skipped silently, leaving whichever program was current in place.
  if (!Available()) return;
  TGLBindings::UseProgram(static_cast<GLuint>(FProg));
  if (HasGLErrors()) {
    // Drops the remembered bindings before raising, so a later Use does not take the early return
    // for a switch the driver refused.
    TGLBindings::Forget();
    RaiseContextException(this, "cannot use shader program", {ClassName()});
  }
}

// Scans all active uniforms on each call, so it suits link time more than drawing. A plain uniform
// gives 1, an array its element count; an array has to be asked for with its "[0]" suffix.
int TOpenGLShaderProgram::ActiveUniformSize(const std::string& AName) const {
  const GLuint prog = static_cast<GLuint>(FProg);
  GLint count = 0;
  gl.glGetProgramiv(prog, GL_ACTIVE_UNIFORMS, &count);
  for (GLint i = 0; i < count; ++i) {
    char name[100] = {};
    GLint size = 0;
    GLenum type = 0;
    gl.glGetActiveUniform(prog, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
    if (SameText(name, AName)) return size;
  }
  return 0;
}

void TOpenGLShaderProgram::DoBeforeDestruction() {
  // The handle is kept locally because FProg is zeroed first, which makes Available return false
  // during the base class's cleanup.
  const std::uintptr_t prog = FProg;
  FProg = 0;
  TShaderProgram::DoBeforeDestruction();
  // Once the entry points are unloaded the call is skipped; the program's GL object went with its
  // context.
  if (prog != 0 && GLDispatchLoaded()) gl.glDeleteProgram(static_cast<GLuint>(prog));
}

std::intptr_t TOpenGLShaderProgramClass::BuildShader(int AType, const TContextShaderCode& ACode,
                                                     bool AIsInDesignTime) const {
  const std::string text(ACode.begin(), ACode.end());
  const GLuint shader = gl.glCreateShader(static_cast<GLenum>(AType));
  const GLchar* source = text.data();
  const GLint length = static_cast<GLint>(text.size());
  // The explicit length means the source needs no terminating zero.
  gl.glShaderSource(shader, 1, &source, &length);
  gl.glCompileShader(shader);
  GLint compiled = 0;
  gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled == 0) {
    GLint logLength = 0;
    gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 0) {
      std::vector<char> buffer(static_cast<std::size_t>(logLength) + 1, '\0');
      gl.glGetShaderInfoLog(shader, logLength, nullptr, buffer.data());
      const std::string log(buffer.data());
      Log::d(log);
      // The fragment wording is the default; the switch replaces it for the four other stage
      // types.
      const char* resource = "Cannot create Fragment-Shader for '%s':\r\n%s";
      switch (AType) {
        case GL_VERTEX_SHADER: resource = "Cannot create Vertex-Shader for '%s':\r\n%s"; break;
        case GL_GEOMETRY_SHADER: resource = "Cannot create Geometry-Shader for '%s':\r\n%s"; break;
        case GL_TESS_EVALUATION_SHADER: resource = "Cannot create Tessellation-Evaluation-Shader for '%s':\r\n%s"; break;
        case GL_TESS_CONTROL_SHADER: resource = "Cannot create Tessellation-Control-Shader for '%s':\r\n%s"; break;
        default: break;
      }
      RaiseShaderCompileException(nullptr, AIsInDesignTime, resource,
                                  {std::string("TOpenGLShaderProgram"), log, text});
    }
  }
  return static_cast<std::intptr_t>(shader);
}

void TOpenGLShaderProgramClass::ActivateDefault() const {
  // Sent when something needs it: a run of draws with one program then switches nothing.
  TGLBindings::ReleaseProgram();
  // The code appears as a decimal number in the message: GL_INVALID_OPERATION (0x0502) reads as
  // error #1282.
  if (const GLenum code = PendingGLError())
    throw Exception(Format("failed to switch to default shader program (%s) - not activated (error #%d)",
                           {std::string("TOpenGLShaderProgram"), static_cast<std::int64_t>(code)}));
}

void InitializeContextShaderOpenGL() { ShaderProgramClass = &OpenGLShaderProgramClass; }
void FinalizeContextShaderOpenGL() { ShaderProgramClass = nullptr; }

}  // namespace Vexaris
