// The host's side of tests that drive the app with real pointer and
// keyboard events from the window system: a line protocol on standard input
// and output that tells where widgets are and what the core received, so
// the test can aim its events and check their effect. One command a line,
// one answer a line:
//   where NAME     "at X Y W H": the global rectangle of the first shown
//                  widget of that object name (windows raised last first),
//                  or "none"
//   where-text T   the same for the first shown label or button reading T
//   texts NAME     "texts A | B ...": the shown labels and buttons in NAME
//   window NAME    "window ID": the native window that holds NAME
//   focus          "focus CLASS NAME": the widget with the keyboard focus
//   active NAME    "active yes" when NAME's window is the app's active one,
//                  else "active no NAME CLASS" of the active one (or none)
//   focus-text     "focus-text T": the text of the focused button, or
//                  "focus-text none"
//   stops [NAME]   "stops ID CLASS NAME | ...": the widgets of NAME (or of
//                  the dialog holding the focus) that Tab stops at, in
//                  reading order (IDs as focus-in gives them)
//   focus-id       "focus-id ID CLASS NAME": the focused widget
//   focus-before-dialog  "focus-before-dialog ID CLASS NAME": the widget
//                  that had the focus as the last dialog showed (while
//                  it shows), else "none"
//   menu-current   "menu-current ROW | CONTROL": the innermost popup
//                  menu's current entry and the control of a row the keys
//                  are on
//   focus-on-top   "focus-on-top yes" when the focused widget is what
//                  shows at its middle, else "focus-on-top no ..."
//   focus-in NAME  "focus-in yes ID" when the keyboard focus is at or in
//                  NAME (ID tells the focused widget from the others),
//                  else "focus-in no"
//   value NAME     "value V": a line edit's text (the first at or under
//                  NAME), a combo box's current index, a slider's value
//   scroll NAME    "scroll V": the vertical scroll position of the scroll
//                  area around NAME
//   journal        every core call since the last "journal", one
//                  "call NAME ARGS" line each, then "end"
//   source         "source TEXT": the input source the core reports
//   answer-held    "answered N": the core's replies held back
//                  (--verify-after-ms never) posted now, N calls' worth
//   gone-texts     "gone-texts | A | B ...": the texts the buttons read
//                  as they were hidden (their dialog closed), since the
//                  last "gone-texts"
//   opened         "opened URL URL ...": the addresses the app asked the
//                  desktop to open (no browser opens while the probe runs)
//   frames NAME    "frames SHOWN PRESENTED": the frames the image view
//                  NAME was given, and those it copied into its window's
//                  backing store itself
//   still          "still" once the auto pattern's peer holds its frames
//                  (for the rest of the run, and the text caret stops
//                  blinking), the UI took the last one and the windows
//                  painted what it asked
//   repaint        "repainted" once every window was painted again whole
//   shot FILE      "shot ok" once the whole screen as the window system
//                  shows it is written to FILE (PNG), else "shot failed"
//   quit           closes every window; the program ends
#pragma once

class QObject;

namespace stand_in {

class Host;

// Starts answering on standard input; prints "ready" first.
void startInputProbe(Host& host, QObject* parent);

}  // namespace stand_in
