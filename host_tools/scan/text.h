// Texts of SCAN.EXE: how names and messages become report lines.
//
// The report and the console take code page 437 text, one line per item. A
// name comes from the host file system or from inside an archive and may
// hold any byte; here it becomes a text in which no byte can end or add a
// line: control bytes, bytes that are not a code page 437 character and the
// backslash itself are written as \xNN (two upper-case hex digits), so every
// backslash in a name is the start of an escape and the form can be read
// back without doubt.
#pragma once

#include <string>
#include <string_view>

namespace scan {

// One name (a host file name, an archive member's name) in report form.
// Valid UTF-8 that code page 437 can show is converted; anything else is
// kept byte for byte with every byte from 0x80 up escaped. Then bytes
// 0x00-0x1F, 0x7F and "\" are escaped.
std::string display_name(std::string_view raw);

// A message of the engine or of the host in report form: control bytes
// escaped, trailing blanks and line ends dropped.
std::string display_message(std::string_view raw);

}  // namespace scan
