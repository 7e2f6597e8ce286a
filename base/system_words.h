// A system error in a person's words, for the screens and the log.
#pragma once

#include <string>

#include "base/error.h"

namespace ambervale {

// What a system error in err's chain means, in a person's words ("the disk is full"); empty for
// an error without one, or with a code that has no plain words here.
std::string SystemWords(const Error& err);
// For a log line: the plain words first, then the error's own text with its paths for whoever
// looks closer ("the disk is full (writing /b/x: write: No space left on device)"); the text alone
// without plain words.
std::string Worded(const Error& err);
// For a screen: the plain words alone, or the error's text without them.
std::string PlainWords(const Error& err);
// For a reply or the status: the error's text with a database's own text in it ("database disk
// image is malformed", "unable to open database file") put in words ("the index is damaged"); the
// text as it is for every other error. Worded keeps the database's text for the log.
std::string Spoken(const Error& err);

}  // namespace ambervale
