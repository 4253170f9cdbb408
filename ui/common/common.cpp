#include "common/common.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QSvgRenderer>
#include <QWidget>

#include "base/scheduler.h"

namespace ui::common {

ListSearchAction TimeoutStringBuffer::input(const QString& key, int64_t nowMs) {
  const QString k = key.toLower();
  ListSearchAction result;
  if (nowMs - _last > 1500) {
    _buffer = k;
    result = ListSearchAction::search;
  } else if (k == _buffer) {
    result = ListSearchAction::next;
  } else {
    _buffer += k;
    result = ListSearchAction::search;
  }
  _last = nowMs;
  return result;
}

std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height,
                                            QImage::Format format) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const int depth = QImage::toPixelFormat(format).bitsPerPixel();
  const uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(depth / 8);
  if (depth % 8 != 0 || pixels.size() < need) return std::nullopt;
  QImage view(pixels.data(), width, height, width * (depth / 8), format);
  return view.copy();  // the caller owns its own copy
}

QString platformLogoName(const QString& platform) {
  if (platform.isEmpty()) return {};
  if (platform == "Mac OS") return "mac";
  if (platform == "Linux" || platform == "Android") return platform.toLower();
  return "win";
}

AvatarSource avatarSource(const QString& avatar) {
  const QString text = avatar.trimmed();
  AvatarSource out;
  if (text.startsWith("data:image/")) {
    const auto comma = text.indexOf(',');
    if (comma <= 0) return out;
    const auto decoded = QByteArray::fromBase64Encoding(text.mid(comma + 1).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return out;
    QImage img;
    if (!img.loadFromData(*decoded)) return out;
    out.kind = AvatarSource::Kind::image;
    out.image = img;
    return out;
  }
  if (text.startsWith("http://") || text.startsWith("https://")) {
    out.kind = AvatarSource::Kind::network;
    out.url = text;
  }
  return out;
}

QPixmap roundedAvatar(const QImage& image, int size, std::optional<int> borderRadius) {
  const QImage scaled = image.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage clipped(size, size, QImage::Format_ARGB32_Premultiplied);
  clipped.fill(Qt::transparent);
  {
    QPainter p(&clipped);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const double r = borderRadius ? *borderRadius : size / 2.0;
    path.addRoundedRect(QRectF(0, 0, size, size), r, r);
    p.setClipPath(path);
    p.drawImage(QPoint((size - scaled.width()) / 2, (size - scaled.height()) / 2), scaled);
  }
  return QPixmap::fromImage(clipped);
}

QWidget* buildAvatarWidget(const QString& avatar, int size, std::optional<int> borderRadius, QWidget* fallback) {
  const AvatarSource src = avatarSource(avatar);
  if (src.kind != AvatarSource::Kind::image) return fallback;
  if (fallback) fallback->deleteLater();
  auto* label = new QLabel;
  label->setObjectName("avatar");
  label->setFixedSize(size, size);
  label->setPixmap(roundedAvatar(src.image, size, borderRadius));
  return label;
}

void showToast(QWidget* window, Scheduler& scheduler, const QString& text, QPointF alignment) {
  if (window == nullptr) return;
  auto* box = new QLabel(window);
  box->setObjectName("toast");
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
  box->setAttribute(Qt::WA_TransparentForMouseEvents);
  box->setAlignment(Qt::AlignCenter);
  box->setStyleSheet(
      "QLabel#toast { background: rgba(0,0,0,153); color: white; border-radius: 20px;"
      " padding: 5px 20px; font-size: 18px; font-weight: 300; }");
  box->adjustSize();
  const QSize free = window->size() - box->size();
  box->move(static_cast<int>(free.width() * (alignment.x() + 1) / 2), static_cast<int>(free.height() * (alignment.y() + 1) / 2));
  box->show();
  box->raise();
  QPointer<QLabel> guard(box);
  scheduler.after(kToastMs, [guard] {
    if (guard) guard->deleteLater();
  });
}

// An integer as the ID formatter reads one: an optional sign, then decimal
// digits or "0x" and hexadecimal digits, within signed 64 bits.
bool isInt64Text(const QString& text) {
  QStringView digits(text);
  bool negative = false;
  if (!digits.isEmpty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits = digits.mid(1);
  }
  int base = 10;
  if (digits.size() > 2 && digits.startsWith(u"0x")) {
    base = 16;
    digits = digits.mid(2);
  }
  if (digits.isEmpty()) return false;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  for (QChar c : digits) {
    const char16_t u = c.toLower().unicode();
    int d = -1;
    if (u >= '0' && u <= '9') d = u - '0';
    if (base == 16 && u >= 'a' && u <= 'f') d = u - 'a' + 10;
    if (d < 0) return false;
    if (value > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return true;
}

namespace {

// The white space of the class "\\s": ASCII blanks and line ends, the
// Unicode space separators, the line and paragraph separators and U+FEFF.
bool isIdSpace(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) ||
         u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

}  // namespace

QString trimID(const QString& id) {
  QString text;
  text.reserve(id.size());
  for (QChar c : id)
    if (!isIdSpace(c)) text.append(c);
  return text;
}

QString formatID(const QString& id) {
  QString text = trimID(id);
  QString marker;
  if (text.size() >= 2 && (text.endsWith("\\r") || text.endsWith("/r"))) {
    marker = text.right(2);
    text.chop(2);
  }
  if (!isInt64Text(text)) return id;
  if (text.size() <= 3) return text + marker;
  QString out;
  const int head = static_cast<int>(text.size() % 3 == 0 ? 3 : text.size() % 3);
  out += text.left(head);
  for (int i = head; i < text.size(); i += 3) out += ' ' + text.mid(i, 3);
  return out + marker;
}

void IDTextEditingController::setText(const QString& text) {
  if (text == _text) return;
  _text = text;
  emit textChanged(_text);
}

TextEditingValue IDTextInputFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                        const TextEditingValue& newValue) {
  if (newValue.text.isEmpty()) {
    TextEditingValue out = newValue;
    out.text.clear();
    return out;
  }
  if (newValue.text == oldValue.text) return newValue;
  TextEditingValue out = newValue;
  out.text = formatID(newValue.text);
  // The caret stays after the same character; kept inside the new text
  // when blanks before it were dropped.
  const auto caret = newValue.selectionExtent + out.text.size() - newValue.text.size();
  out.selectionBase = out.selectionExtent = static_cast<int>(std::clamp<qsizetype>(caret, 0, out.text.size()));
  return out;
}

void IDTextInputFormatter::attach(QLineEdit* field) {
  // The text as last formatted, and a guard against our own setText.
  struct State {
    QString last;
    bool busy = false;
  };
  auto state = std::make_shared<State>();
  state->last = field->text();
  QObject::connect(field, &QLineEdit::textChanged, field, [field, state](const QString& text) {
    if (state->busy || text == state->last) return;
    const TextEditingValue next = formatEditUpdate({state->last}, {text, field->cursorPosition(), field->cursorPosition()});
    state->last = next.text;
    if (next.text == text) return;
    state->busy = true;
    field->setText(next.text);
    field->setCursorPosition(next.selectionExtent);
    state->busy = false;
  });
}

void updateTextAndPreserveSelection(QLineEdit* field, const QString& text) {
  const bool hadRange = field->hasSelectedText();
  field->setText(text);
  field->deselect();
  if (hadRange) field->setSelection(0, static_cast<int>(field->text().size()));
}

QString SupportedLocale::name() const {
  QString out = QString::fromLatin1(languageCode);
  if (*countryCode != '\0') out += '_' + QString::fromLatin1(countryCode);
  return out;
}

QImage svgColor(const QImage& picture, const std::optional<QColor>& color) {
  if (!color) return picture;
  QImage out = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter p(&out);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(out.rect(), *color);
  return out;
}

QCoro::Task<bool> callMainCheckSuperUserPermission(std::function<QCoro::Task<bool>()> check,
                                                   std::function<void()> showMainWindow) {
  const bool granted = co_await check();
  if (showMainWindow) showMainWindow();
  co_return granted;
}

std::optional<QString> resolveLogoAsset(bool dark, const std::function<bool(const QString&)>& canLoad) {
  const QString first = dark ? "assets/logo_dark.png" : "assets/logo_light.png";
  for (const QString& asset : {first, QString("assets/logo.png")})
    if (canLoad(asset)) return asset;
  return std::nullopt;
}

std::optional<QByteArray> bundledAsset(const QString& asset) {
  QFile f(":/" + asset);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return f.readAll();
}

namespace {
// A vector picture drawn into a transparent square; null when it does not parse.
QImage renderSvg(const QByteArray& bytes, int side) {
  QSvgRenderer svg(bytes);
  if (!svg.isValid() || side <= 0) return {};
  QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  svg.render(&p, QRectF(0, 0, side, side));
  return out;
}
}  // namespace

QImage loadIcon(double size, const AssetLoader& load) {
  const int side = static_cast<int>(std::lround(size));
  if (side <= 0 || !load) return {};
  if (auto png = load("assets/icon.png")) {
    QImage image;
    if (image.loadFromData(*png, "PNG"))
      return image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  if (auto svg = load("assets/icon.svg")) return renderSvg(*svg, side);
  return {};
}

QWidget* getPlatformImage(const QString& platform, int size, const AssetLoader& load, QWidget* parent) {
  auto* box = new QLabel(parent);
  box->setObjectName("platformImage");
  box->setFixedSize(size, size);
  const QString name = platformLogoName(platform);
  if (name.isEmpty() || !load) return box;
  if (auto svg = load("assets/" + name + ".svg")) {
    const QImage image = renderSvg(*svg, size);
    if (!image.isNull()) box->setPixmap(QPixmap::fromImage(image));
  }
  return box;
}

std::optional<QColor> disabledTextColor(bool darkTheme, bool enabled) {
  if (enabled) return std::nullopt;
  QColor title = darkTheme ? QColor(Qt::white) : QColor(Qt::black);
  title.setAlphaF(0.6);
  return title;
}

}  // namespace ui::common
