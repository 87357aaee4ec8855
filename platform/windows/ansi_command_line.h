// The process command line as the argument rule reads it: a byte string in
// the process's ANSI code page.
#pragma once

#include <string>

// Under the UTF-8 code page, which the programs' manifest asks for (honoured
// from Windows 10 version 1903 on), this is GetCommandLineA's own text, and
// every name arrives as the user wrote it.
//
// Under any other code page GetCommandLineA would replace a character that
// the code page lacks by a look-alike ("Ωmega" becomes "Omega"), and the
// program could open a file the user never named. The wide command line is
// converted without that mapping instead: such a character becomes '?',
// which no file name can contain, so opening the name can only fail.
//
// When the line cannot be converted the result is empty, which names no
// file: the program then shows its usage text.
std::string AnsiCommandLine();
