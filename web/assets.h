#pragma once
// The resources built into the program from the files under web/ (the build's
// generator writes their definitions). Immutable for the whole run; any thread
// may read them.
#include <string_view>

namespace orv::web {

// The page, with the icon's bytes as its Base64 favicon.
std::string_view pageDocument();
std::string_view reportDocument();
// "SpaceGrotesk-VariableFont_wght.ttf"; empty in a test build made without the font.
std::string_view fontFile();
// "wrenlet.svg".
std::string_view iconFile();

} // namespace orv::web
