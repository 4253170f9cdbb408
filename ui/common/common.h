// The common helpers every page uses: UI text translation (with the split
// rules for core error texts), toasts, text formats, colours derived from
// names, the type-ahead buffer of lists and raw pixel decoding.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QWidget;

namespace ui {
class Scheduler;
}

namespace ui::common {

// The core's translation of one key (the window's locale already bound).
using CoreTranslate = std::function<QString(const QString& key)>;

// A key starting with "Failed to" that holds ": " is translated segment by
// segment and joined again with ": "; any other key in one request.
QString translate(const CoreTranslate& core, const QString& key);
// The message-box body rules: "Failed..." texts segment by segment, a first
// word ending in "_tip" apart from the rest, else the whole text.
QString translateText(const CoreTranslate& core, const QString& text);

QString toCapitalized(const QString& text);
QString nonBreaking(const QString& text);
QString formatDurationToTime(int64_t seconds);
QString readableFileSize(double size);
QString getConnectionText(const CoreTranslate& core, bool secure, bool direct, const QString& streamType);
bool isPointInRect(QPointF point, QRectF rect);

// A stable colour for a name or ID (ARGB).
QRgb str2color(const QString& text, int alpha = 255);
// The tag colour of a name, avoiding the values already in use.
QRgb str2color2(const QString& name, const std::vector<QRgb>& inUse = {});

// Type-ahead buffer of lists: keys within 1500 ms build one search text.
enum class ListSearchAction { next, search };
class TimeoutStringBuffer {
 public:
  explicit TimeoutStringBuffer(int64_t nowMs) : _last(nowMs) {}
  ListSearchAction input(const QString& key, int64_t nowMs);
  const QString& buffer() const { return _buffer; }

 private:
  QString _buffer;
  int64_t _last;
};

// Raw pixels of width x height without row padding; nullopt when the bytes
// do not cover the image.
std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height,
                                            QImage::Format format);

// The logo asset of a platform name: "mac" for "Mac OS", the lower-cased
// name for "Linux" and "Android", "win" for any other; empty for none.
QString platformLogoName(const QString& platform);

// What an avatar text shows: a data URL's decoded image, a web address,
// or the fallback (empty text, no comma, undecodable data, anything else).
struct AvatarSource {
  enum class Kind { fallback, image, network } kind = Kind::fallback;
  QImage image;
  QString url;
};
AvatarSource avatarSource(const QString& avatar);
// The avatar drawn size x size, rounded (a circle without a radius); the
// fallback when there is nothing to draw, which may be nullptr. A web
// address is loaded by the caller's loader.
QWidget* buildAvatarWidget(const QString& avatar, int size, std::optional<int> borderRadius, QWidget* fallback);

// A toast over the window: the text in a rounded box at the given alignment
// ((0, 0) centre, (0, 1) bottom edge), gone 3 s later. Toasts stack.
void showToast(QWidget* window, Scheduler& scheduler, const QString& text, QPointF alignment = {0.0, 0.8});
inline constexpr int kToastMs = 3000;

}  // namespace ui::common
