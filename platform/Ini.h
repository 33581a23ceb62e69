#pragma once
// nodewarden.ini as its readers see it: one entry per line, numbered from 1,
// each telling what kind of line it is. The readers of the file (the bridge,
// its settings form, the history) each decide what a section or a key means
// to them; this only cuts the text up, the same way for all of them.
//
// A line ends at "\n"; a "\r" before it (a file saved on Windows) is one of
// the blanks. The blanks are space, tab and the line ends; a vertical tab or
// a form feed is text, so a value holding one is seen by the checks that
// refuse control characters. A UTF-8 byte order mark at the start of the
// text (Notepad writes one) is not part of the first line's text.
//
// Comments are whole lines starting with ';' or '#' after the blanks; a ';'
// later in a line is part of its value. A section header is a line starting
// with '['; it is closed when it ends in ']'. Any other line is a pair when
// it holds a '=' with a key before it (key before the first one, value after
// it, both trimmed), else plain text: a line "=value" names no setting, so
// every reader reports it by its text, as it does any line it cannot read.
//
// The entries look into the text given: it must outlive them.
//
// Thread rules: none (a pure function and value types).

#include <string_view>
#include <vector>

namespace nw {

struct IniLine {
    enum class Kind { Blank, Comment, Section, Pair, Text };

    Kind kind = Kind::Blank;
    int number = 0;        // 1 for the first line
    std::string_view raw;  // the line's bytes as the file has them, without its "\n"
    std::string_view text; // the line without its blanks (and without a byte order mark)
    // Section: the name between the brackets, without blanks; closed: the
    // header ends in ']' (an unclosed header still ends the section before).
    std::string_view name;
    bool closed = false;
    // Pair: the key and the value, without blanks. Case is as written.
    std::string_view key;
    std::string_view value;
};

std::vector<IniLine> ReadIni(std::string_view text);

// How a header has to spell a section's name to open it. One rule for every
// section of the file: blanks inside the brackets and ASCII case do not
// matter ("[History]" opens [history], as " [ MQTT ] " opens [mqtt]).
enum class IniNames {
    Loose,
};

// Whether `line` is the header of section `name` (given in lower case).
bool OpensSection(const IniLine &line, std::string_view name, IniNames how = IniNames::Loose);

// The pairs and text lines of section `name`, in file order: every section
// of that name counts, lines before the first header belong to none, and
// blanks, comments and headers are left out.
std::vector<IniLine> SectionLines(const std::vector<IniLine> &lines, std::string_view name,
                                  IniNames how = IniNames::Loose);

// Whether a pair's key is `name` (given in lower case): keys, like section
// names, are read without regard to ASCII case.
bool KeyIs(const IniLine &line, std::string_view name);

} // namespace nw
