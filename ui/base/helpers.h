// The helpers of the app that need no widget: UI text translation (with
// the split rules for core error texts), text formats, colours derived
// from names, version comparison and the video refresh of a session.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <qcoro/qcorotask.h>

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

// Asks the core for fresh video: every display in turn while all are shown
// (currentDisplay -1), else the current one; each request awaited.
using SessionRefresh = std::function<QCoro::Task<>(QString sessionId, int display)>;
QCoro::Task<> sessionRefreshVideo(SessionRefresh refresh, QString sessionId, int currentDisplay, int displayCount);

// The relay hint: the payload text, then (unless it names the error codes
// "10054" or "104") a blank line and the relay tip.
QString relayHintText(const CoreTranslate& tr, const QString& text);
// The tag of a session's waiting-for-image box: session id + "-waiting-for-image".
QString waitingForImageTag(const QString& sessionId);

// a's version number minus b's (the core's versionToNumber): negative when
// a is the older version.
int64_t versionCmp(const std::function<int64_t(const QString&)>& versionToNumber, const QString& a,
                   const QString& b);

}  // namespace ui::common
