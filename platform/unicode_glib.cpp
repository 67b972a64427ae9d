/*
 * Converts each code point to GLib's gunichar and back, so GLib's Unicode tables decide the
 * mapping.
 */
#include "platform/unicode.h"

#include <glib.h>

namespace orv::platform {

char32_t lowerCodePoint(char32_t cp)
{
    return static_cast<char32_t>(g_unichar_tolower(static_cast<gunichar>(cp)));
}

char32_t upperCodePoint(char32_t cp)
{
    return static_cast<char32_t>(g_unichar_toupper(static_cast<gunichar>(cp)));
}

} // namespace orv::platform
