// A page pushed in front of another inside a window (a settings page's
// sub-page, with a back button of its own): it covers its host whole and
// keeps its size. What it covers is hidden while it shows, so that none of
// it takes the focus, a key or a click; it shows again as the page goes.
#pragma once

class QWidget;

namespace ui::common {

// Lays page over host, raised, the focus on its first stop; once page is
// deleted, what it covered shows again and the focus goes back to where it
// was before.
void pushPage(QWidget* host, QWidget* page);

// The first widget in w (w itself aside) that Tab stops at, or null.
QWidget* firstTabStop(QWidget* w);

}  // namespace ui::common
