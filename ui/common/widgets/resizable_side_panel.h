// The side panel whose width the user drags (`ResizableSidePanel` inside a
// `ResizablePanelRow`) with its width rules: kept 150 to 300, no wider than
// the row allows, stored as a whole number in a local option at the end of
// a drag. Also the trackpad-speed range shared by its editor and dialog.
#pragma once

#include <functional>
#include <limits>
#include <optional>

#include <QString>
#include <QWidget>

namespace ui::common {

inline constexpr double kSidePanelMin = 150;
inline constexpr double kSidePanelMax = 300;
inline constexpr double kSidePanelHandle = 12;

// The start width: the stored number, else the default, clamped.
double sidePanelStartWidth(const QString& stored, double defaultWidth);
// The widest the panel may be in a row of available width w (infinite
// without a row).
double sidePanelMaxWidth(double rowWidth);
// The width after dragging the handle by d.
double sidePanelDrag(double width, double maxWidth, double d);
// What is stored at the end of a drag.
QString sidePanelStoredWidth(double width);

// Trackpad speed: an integer from 10 to 1000.
int clampTrackpadSpeed(double v);

// The local option store a panel reads its width from and writes it to.
struct LocalOptionCalls {
  std::function<QString(const QString& key)> mainGetLocalOption;
  std::function<void(const QString& key, const QString& value)> mainSetLocalOption;
};

// A side panel whose width the user drags with the 12 wide handle at its
// end; the width is kept 150 to 300, shown no wider than its row allows,
// and stored when a drag ends.
class ResizableSidePanel : public QWidget {
 public:
  ResizableSidePanel(QString optionKey, double defaultWidth, QWidget* child, LocalOptionCalls options,
                     QWidget* parent = nullptr);
  const QString& optionKey() const { return _optionKey; }
  // The width the user set; shown narrower when the row is tight.
  double panelWidth() const { return _width; }
  double maxWidth() const { return _maxWidth; }
  // What the child is shown at: the width, at most the maximum.
  double shownWidth() const;
  QWidget* child() const { return _child; }
  QWidget* handle() const { return _handle; }
  // Told by the row around it; infinite without a row.
  void setRowWidth(double rowWidth);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void place();
  friend class SidePanelHandle;
  void dragBy(double d);
  void dragEnded();
  void relayout();

  QString _optionKey;
  QWidget* _child;
  QWidget* _handle;
  LocalOptionCalls _options;
  double _width;
  double _maxWidth = std::numeric_limits<double>::infinity();
};

// A row of items of which some are side panels; it tells them its width.
class ResizablePanelRow : public QWidget {
 public:
  explicit ResizablePanelRow(QWidget* parent = nullptr);
  void addWidget(QWidget* w, int stretch = 0);

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void publish();
};

// Wraps child as a side panel under the option key, starting at the
// stored width or the default.
ResizableSidePanel* resizable(QWidget* child, const QString& optionKey, double defaultWidth,
                              LocalOptionCalls options);

}  // namespace ui::common
