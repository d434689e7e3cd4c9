#pragma once

#include "CtlOptions.h"

#include <string>

// Where the token comes from: the file given with --token-file, or else the environment variable TENDWELL_TOKEN;
// never an argument, which every user of the machine could read in ps.
namespace TokenSource
{

// Throws CtlFailure with kExitUsage when there is none, the file cannot be read, or it holds more than one
// printable word: a token goes into a header line as it is.
std::string load(const std::string& tokenFile, const CtlOptions::Environment& environment);

// The token in a file's or variable's text, around which blanks and line ends are dropped; empty if unusable.
std::string fromText(const std::string& text);

} // namespace TokenSource
