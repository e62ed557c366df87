/*
 * Holds message templates as narrow string constants, where the %s marks the one text a caller
 * must supply before the message is shown.
 */
#pragma once
// The platform's resource texts of the 3D context, as stored with the program (German build).

namespace Vexaris {

inline constexpr const char* SErrorInContextMethod = "Fehler im Kontext: Methode='%s'.";
// The umlaut is not ASCII, so its bytes follow the compiler's character set; in UTF-8 it takes
// two, making the byte length exceed the character count.
inline constexpr const char* SCannotCreateTexture = "Textur für '%s' kann nicht erstellt werden.";
inline constexpr const char* SCannotUploadTexture = "Pixel-Daten können nicht für '%s' zu Textur hochgeladen werden.";
inline constexpr const char* SCannotCreateShader = "Schattierer für '%s' kann nicht erstellt werden.";
inline constexpr const char* SCannotCreateVertexShader = "Vertex-Schattierer für '%s' kann nicht erstellt werden.";
inline constexpr const char* SCannotCreatePixelShader = "Pixel-Schattierer für '%s' kann nicht erstellt werden.";
// The escaped quotes belong to the text: the name Foo gives Schattierervariable "Foo" nicht
// gefunden.
inline constexpr const char* SCannotFindShaderVariable = "Schattierervariable \"%s\" nicht gefunden.";
inline constexpr const char* SCannotActivateShaderProgram = "Schattiererprogramm für '%s' kann nicht aktiviert werden.";
// Has no placeholder, so it needs no argument.
inline constexpr const char* SNoContextClassRegistered = "Keine 3D-Kontextklasse registriert.";

}  // namespace Vexaris
