#include "base/helpers.h"

#include <algorithm>
#include <cmath>

namespace ui::common {

QString translate(const CoreTranslate& core, const QString& key) {
  if (key.startsWith("Failed to") && key.contains(": ")) {
    QStringList parts = key.split(": ");
    for (auto& p : parts) p = translate(core, p);
    return parts.join(": ");
  }
  return core(key);
}

QString translateText(const CoreTranslate& core, const QString& text) {
  if (text.startsWith("Failed") && text.indexOf(": ") > 0) {
    QStringList parts = text.split(": ");
    for (auto& p : parts) p = translate(core, p);
    return parts.join(": ");
  }
  const QStringList words = text.split(' ');
  if (words.size() >= 2 && words.front().endsWith("_tip")) {
    return translate(core, words.front()) + " " + translate(core, text.mid(words.front().size() + 1));
  }
  return translate(core, text);
}

QString toCapitalized(const QString& text) {
  if (text.isEmpty()) return text;
  return text.left(1).toUpper() + text.mid(1);
}

QString nonBreaking(const QString& text) {
  QString out = text;
  out.replace(QChar(' '), QChar(0x00A0));
  return out;
}

QString formatDurationToTime(int64_t s) {
  auto two = [](int64_t v) { return QString::number(v).rightJustified(2, '0'); };
  return two(s / 3600) + ":" + two((s / 60) % 60) + ":" + two(s % 60);
}

QString readableFileSize(double size) {
  constexpr double k = 1024.0;
  if (size < k) return QString::number(size, 'f', 2) + " B";
  if (size < k * k) return QString::number(size / k, 'f', 2) + " KB";
  if (size < k * k * k) return QString::number(size / (k * k), 'f', 2) + " MB";
  return QString::number(size / (k * k * k), 'f', 2) + " GB";
}

QString getConnectionText(const CoreTranslate& core, bool secure, bool direct, const QString& streamType) {
  const char* key = secure && direct ? "Direct and encrypted connection"
                    : secure         ? "Relayed and encrypted connection"
                    : direct         ? "Direct and unencrypted connection"
                                     : "Relayed and unencrypted connection";
  QString text = translate(core, key);
  if (!streamType.isEmpty()) text += " (" + (streamType == "Relay" ? QString("TCP") : streamType) + ")";
  return text;
}

bool isPointInRect(QPointF p, QRectF r) {
  return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

QRgb str2color(const QString& text, int alpha) {
  uint64_t h = 0;
  for (QChar c : text) h = 31 * h + c.unicode();
  return (static_cast<uint32_t>(alpha & 0xFF) << 24) | static_cast<uint32_t>(h & 0xFF7FFF);
}

QRgb str2color2(const QString& name, const std::vector<QRgb>& inUse) {
  // Material primaries; "pink" is its shade 200.
  static constexpr std::array<std::pair<const char*, QRgb>, 12> table{{
      {"red", 0xFFF44336}, {"green", 0xFF4CAF50}, {"blue", 0xFF2196F3}, {"orange", 0xFFFF9800},
      {"purple", 0xFF9C27B0}, {"grey", 0xFF9E9E9E}, {"cyan", 0xFF00BCD4}, {"lime", 0xFFCDDC39},
      {"teal", 0xFF009688}, {"pink", 0xFFF48FB1}, {"indigo", 0xFF3F51B5}, {"brown", 0xFF795548},
  }};
  const QString lower = name.toLower();
  for (const auto& [n, c] : table)
    if (lower == n) return c;
  if (lower == "yellow") return 0xFFFFEB3B;
  uint64_t sum = 0;
  for (QChar c : name) sum += c.unicode();
  const QRgb candidate = table[sum % table.size()].second;
  auto used = [&](QRgb c) { return std::find(inUse.begin(), inUse.end(), c) != inUse.end(); };
  if (!used(candidate)) return candidate;
  for (const auto& entry : table)
    if (!used(entry.second)) return entry.second;
  return candidate;
}

QCoro::Task<> sessionRefreshVideo(SessionRefresh refresh, QString sessionId, int currentDisplay, int displayCount) {
  if (currentDisplay == -1) {
    for (int i = 0; i < displayCount; ++i) co_await refresh(sessionId, i);
  } else {
    co_await refresh(sessionId, currentDisplay);
  }
}

int64_t versionCmp(const std::function<int64_t(const QString&)>& versionToNumber, const QString& a,
                   const QString& b) {
  return versionToNumber(a) - versionToNumber(b);
}

QString relayHintText(const CoreTranslate& tr, const QString& text) {
  QString out = translate(tr, text);
  if (!text.contains("10054") && !text.contains("104")) out += "\n\n" + translate(tr, "relay_hint_tip");
  return out;
}

QString waitingForImageTag(const QString& sessionId) { return sessionId + "-waiting-for-image"; }

}  // namespace ui::common
