// How a text meets a room too narrow for it: the lines it may take and, past them, where it is
// cut. A cut text shows whole in its tooltip. QtCore only, so the rules of each screen say it.
#pragma once

#include <Qt>

namespace ambervale::common {

struct Fit {
  int lines = 0;  // 0: as many as it needs, a word too long for a line broken where it must
  Qt::TextElideMode cut = Qt::ElideRight;  // where "…" goes once the lines are used up
  // false: lines break only where words end (a space, a hyphen), and a piece longer than a line
  // (an address) is cut in its middle instead
  bool breaksWords = true;
  constexpr bool operator==(const Fit&) const = default;
};

// Whole, wrapped onto as many lines as it needs.
inline constexpr Fit kWhole{};
// One line, cut in the middle: both ends of an address or a path stay.
inline constexpr Fit kOneLineMiddle{1, Qt::ElideMiddle};
// Whole, wrapped between words only; a word longer than a line is cut in its middle.
inline constexpr Fit kWholeWords{0, Qt::ElideMiddle, false};

}  // namespace ambervale::common
