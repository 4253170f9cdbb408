// The common helpers every page uses: those that need no widget (text
// translation and formats, colours, the video refresh; base/helpers.h),
// toasts, the type-ahead buffer of lists, raw pixel decoding, avatars, the
// ID field's formatting and the declared locales.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <qcoro/qcorotask.h>

#include "base/helpers.h"

class QLineEdit;
class QWidget;

namespace ui {
class Scheduler;
}

namespace ui::common {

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
// The avatar image clipped to a rounded box (radius size / 2 without one).
QPixmap roundedAvatar(const QImage& image, int size, std::optional<int> borderRadius);
QWidget* buildAvatarWidget(const QString& avatar, int size, std::optional<int> borderRadius, QWidget* fallback);

// A toast over the window: the text in a rounded box at the given alignment
// ((0, 0) centre, (0, 1) bottom edge), gone 3 s later. Toasts stack.
void showToast(QWidget* window, Scheduler& scheduler, const QString& text, QPointF alignment = {0.0, 0.8});
inline constexpr int kToastMs = 3000;

// The display form of a peer ID: white space removed, a trailing relay
// marker (a backslash and "r", or "/r") put aside, and an integer (an
// optional sign, then digits or "0x" and hex digits, within signed 64 bits)
// of 4 or more characters split into groups of three from the right, the
// marker appended again. Anything else is returned unchanged.
QString formatID(const QString& id);
// The ID without its display spaces: every white space removed.
QString trimID(const QString& id);
// An optional sign, then decimal digits or "0x" and hex digits, within
// signed 64 bits: the integers that formatID groups.
bool isInt64Text(const QString& text);

// The text of an ID field in its display form; id() is the text without
// spaces, setId() shows an ID formatted.
class IDTextEditingController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  const QString& text() const { return _text; }
  void setText(const QString& text);
  QString id() const { return trimID(_text); }
  void setId(const QString& id) { setText(formatID(id)); }

 Q_SIGNALS:
  void textChanged(const QString& text);

 private:
  QString _text;
};

// A text field's value as the ID formatter sees it; -1 offsets mean none.
struct TextEditingValue {
  QString text;
  int selectionBase = -1;
  int selectionExtent = -1;
  int composingStart = -1;
  int composingEnd = -1;
  bool operator==(const TextEditingValue&) const = default;
};

// The remote-ID input: every edit is shown in the form of formatID with
// the caret kept after the same digit.
struct IDTextInputFormatter {
  static TextEditingValue formatEditUpdate(const TextEditingValue& oldValue, const TextEditingValue& newValue);
  // Formats the field on every change of its text.
  static void attach(QLineEdit* field);
};

// Replaces the field's text from outside: a selection that covered at
// least one character becomes a selection of the whole new text.
void updateTextAndPreserveSelection(QLineEdit* field, const QString& text);

// The locales the app declares, in order; "kz" and "vn" as written.
struct SupportedLocale {
  const char* languageCode;
  const char* countryCode;  // empty for most
  QString name() const;     // "en_US", "fr"
};
inline constexpr std::array<SupportedLocale, 43> supportedLocales{{
    {"en", "US"}, {"zh", "CN"}, {"zh", "TW"}, {"zh", "SG"}, {"fr", ""}, {"de", ""}, {"it", ""}, {"ja", ""},
    {"cs", ""},   {"pl", ""},   {"ko", ""},   {"hu", ""},   {"pt", ""}, {"ru", ""}, {"sk", ""}, {"id", ""},
    {"da", ""},   {"eo", ""},   {"tr", ""},   {"kz", ""},   {"es", ""}, {"nl", ""}, {"nb", ""}, {"et", ""},
    {"eu", ""},   {"bg", ""},   {"be", ""},   {"vn", ""},   {"uk", ""}, {"fa", ""}, {"ca", ""}, {"el", ""},
    {"sv", ""},   {"sq", ""},   {"sr", ""},   {"th", ""},   {"sl", ""}, {"ro", ""}, {"lt", ""}, {"lv", ""},
    {"ar", ""},   {"he", ""},   {"hr", ""},
}};

// The window sizes of an incoming-only build: the home page (280 x 300 plus
// the frame, 2 x 38) and the settings.
inline constexpr QSize getIncomingOnlyHomeSize() { return {280 + 2, 300 + 38}; }
inline constexpr QSize getIncomingOnlySettingsSize() { return {768, 600}; }

// A picture painted in one colour, its shape kept (source-in); unchanged
// without a colour.
QImage svgColor(const QImage& picture, const std::optional<QColor>& color);

// Asks the core for the super-user permission, then brings the main window
// back (the system prompt may have hidden it) and answers the core's reply.
QCoro::Task<bool> callMainCheckSuperUserPermission(std::function<QCoro::Task<bool>()> check,
                                                   std::function<void()> showMainWindow);

// The logo for a brightness: "assets/logo_dark.png" (dark) or
// "assets/logo_light.png" (light), then "assets/logo.png"; the first one
// the bundle loads. A missing asset (canLoad false) is skipped; any other
// failure of canLoad propagates. nullopt when none loads.
std::optional<QString> resolveLogoAsset(bool dark, const std::function<bool(const QString& asset)>& canLoad);

// Picture assets of the bundle: the bytes of "assets/..." or none. The
// default reads the application's resources (":/assets/...").
using AssetLoader = std::function<std::optional<QByteArray>(const QString& asset)>;
std::optional<QByteArray> bundledAsset(const QString& asset);

// The application icon, size x size: "assets/icon.png", else the vector
// "assets/icon.svg"; a null image when neither loads.
QImage loadIcon(double size, const AssetLoader& load = bundledAsset);
// A platform's logo ("assets/<platformLogoName>.svg") drawn size x size; an
// empty box of that size for an empty platform name or a missing asset.
QWidget* getPlatformImage(const QString& platform, int size = 50, const AssetLoader& load = bundledAsset,
                          QWidget* parent = nullptr);
// The text colour of a disabled control: none while enabled (the default
// applies), else the theme's large-title colour at 60 % opacity.
std::optional<QColor> disabledTextColor(bool darkTheme, bool enabled);

}  // namespace ui::common
