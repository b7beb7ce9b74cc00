// The one printing rule of names and paths in every message of the host and
// the accuracy tool.
#pragma once

#include <string>

// Text from a file, a library or the command line made safe to print, the
// one rule of every message: well-formed UTF-8 is kept as it is; control
// characters (bidirectional and line separators too) and bytes that are not
// UTF-8 are written as \xNN.
std::string ZvPrintable(const std::string& text);
// A shell word that gives back exactly these bytes: in single quotes when
// the text prints as it is, else in $'...' with the same \xNN escapes, so a
// hint naming it can be pasted whatever the bytes.
std::string ZvShellQuoted(const std::string& text);
// The system's words for an error number, in lower case like the tools' own
// ("no such file or directory"), for a message's cause.
std::string ZvSystemCause(int error);
// A count and its noun, singular for one: "1 capture", "12 captures" (the
// tools' nouns take an s).
std::string ZvCounted(long long count, const std::string& noun);
