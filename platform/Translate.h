#pragma once
// The operator's language without Qt in core. Core keeps its Chinese texts;
// the tables an operator sees mark them with NW_TRANSLATE_NOOP so that
// lupdate collects them (scripts/translations passes the alias), and the Qt
// side translates them where they are shown. Texts that core formats with
// values (a port name, a count, received data) are looked up as a template
// before the values go in, through a lookup the GUI installs at start-up;
// without one a text stays as it is.
//
// Every core text belongs to one translation context, kTextContext.
//
// Thread rules: SetTextLookup once at start-up, before any other thread
// runs; Text and FormatText from any thread.

#include <initializer_list>
#include <string>
#include <string_view>

// Marks a source text for lupdate; expands to the text itself.
#define NW_TRANSLATE_NOOP(context, text) text

namespace nw {

inline constexpr const char *kTextContext = "Nodewarden";

using TextLookup = std::string (*)(const char *source);
// nullptr restores the identity.
void SetTextLookup(TextLookup lookup);

// The operator's form of `source` (a marked text).
std::string Text(const char *source);
// The same for a text that may hold anything (a log line with received
// bytes, zero bytes included): returned whole when nothing matches.
std::string LookupText(std::string_view text);
// The operator's form of `templ` with %1..%9 replaced by `args` in order.
// The values go in after the lookup, so received data and names stay as
// they are, and a value that holds "%2" is never expanded again.
std::string FormatText(const char *templ, std::initializer_list<std::string_view> args);

} // namespace nw
