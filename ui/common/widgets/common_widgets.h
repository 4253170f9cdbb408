// Small widgets the pages share: the unread-count badges, the error banner
// of the address book, the account's network-error block, the "powered by"
// line, the preset-password warning and avatars loaded from the network.
// Widgets that follow an Observable stop listening when they go away; the
// observable must outlive them. Texts from a peer or a server are shown as
// plain text, tooltips escaped.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QFrame>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "base/state_model.h"
#include "common/common.h"
#include "generated_bridge/wait_gone.h"

class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QToolButton;

namespace ui::common {

// The product's web site behind "powered by" (a build setting).
QString productWebsite();

// A tooltip that shows the text as it is, markup included.
QString plainToolTip(const QString& text);

// A red round badge size x size with the count in white; hidden while the
// count is below 1 or there is no count.
class UnreadCountBadge : public QLabel {
 public:
  UnreadCountBadge(Observable<int>* count, int size, int fontSize, QWidget* parent = nullptr);
  ~UnreadCountBadge() override;

 private:
  void redraw(int count);
  Observable<int>* _count;
  size_t _listener = 0;
};
QWidget* unreadMessageCountBuilder(Observable<int>* count, int size = 16, int fontSize = 10, QWidget* parent = nullptr);
// The icon (a chat bubble by default) with a 12-pixel badge on its top-right corner.
QWidget* unreadTopRightBuilder(Observable<int>* count, QWidget* icon = nullptr, QWidget* parent = nullptr);

// A row on the banner colour: a drawn information icon, the translated
// error (selectable, also as tooltip) and a close button. Hidden while
// loading or without an error; follows both observables. The background
// is the light theme's; in the dark theme the row takes the theme's own.
class ErrorBanner : public QFrame {
 public:
  ErrorBanner(const CoreTranslate& tr, std::function<void()> onClose, Observable<QString>* error,
              Observable<bool>* loading, QColor background, QWidget* parent = nullptr);
  ~ErrorBanner() override;
  QLabel* textLabel() const { return _text; }
  QToolButton* closeButton() const { return _close; }

 protected:
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void redraw();
  void recolour();
  CoreTranslate _tr;
  Observable<QString>* _error;
  Observable<bool>* _loading;
  size_t _errorListener = 0;
  size_t _loadingListener = 0;
  QLabel* _text;
  QToolButton* _close;
  QColor _lightBackground;
  QFrame* _bar = nullptr;
};
QWidget* buildErrorBanner(const CoreTranslate& tr, std::function<void()> onClose, Observable<QString>* error,
                          Observable<bool>* loading, QColor background, QWidget* parent = nullptr);

// What the network-error block reads of the account model.
struct AccountErrorState {
  Observable<QString>* networkError = nullptr;  // empty after a good refresh
  Observable<bool>* serverError = nullptr;      // the last error came from the server's reply
  std::function<void()> refreshCurrentUser;
};

// "network_error_tip" (unless the server itself answered with an error), a
// "Retry" button that refreshes the current user, and the error text in red.
class NetworkErrorWidget : public QWidget {
 public:
  NetworkErrorWidget(const CoreTranslate& tr, AccountErrorState state, QWidget* parent = nullptr);
  ~NetworkErrorWidget() override;
  QLabel* tipLabel() const { return _tip; }
  QPushButton* retryButton() const { return _retry; }
  QLabel* errorLabel() const { return _error; }

 private:
  void redraw();
  AccountErrorState _state;
  size_t _errorListener = 0;
  size_t _serverListener = 0;
  QLabel* _tip;
  QPushButton* _retry;
  QLabel* _error;
};
QWidget* netWorkErrorWidget(const CoreTranslate& tr, AccountErrorState state, QWidget* parent = nullptr);

using BuildinOptionGetter = std::function<QString(const QString& key)>;
using UrlOpener = std::function<void(const QUrl&)>;

// Nothing when the built-in option "hide-powered-by-me" is "Y"; else the
// small underlined "powered_by_me" that opens the web site when clicked.
QWidget* loadPowered(const CoreTranslate& tr, const BuildinOptionGetter& getBuildinOption, UrlOpener openUrl = {},
                     const QString& site = productWebsite(), QWidget* parent = nullptr);

// The warning box shown while the permanent password is still the preset
// one: "Security Alert" and "preset_password_warning" in red on yellow, but
// only when "remove-preset-password-warning" is exactly "N".
QWidget* buildPresetPasswordWarningBox(const CoreTranslate& tr, const BuildinOptionGetter& getBuildinOption,
                                       QWidget* parent = nullptr);

// Follows the core's isPresetPassword: a progress indicator while it runs,
// "Error: " and the error when it fails, the warning box when true.
class PresetPasswordWarning : public QWidget {
 public:
  enum class Shown { pending, error, warning, nothing };
  PresetPasswordWarning(const CoreTranslate& tr, BuildinOptionGetter getBuildinOption,
                        std::function<QCoro::Task<bool>()> isPresetPassword, QWidget* parent = nullptr);
  Shown shown() const { return _shown; }
  QWidget* content() const { return _content; }

 private:
  void complete(std::optional<bool> preset, const QString& error);
  CoreTranslate _tr;
  BuildinOptionGetter _getBuildin;
  Shown _shown = Shown::pending;
  QWidget* _content = nullptr;
};
QWidget* buildPresetPasswordWarning(const CoreTranslate& tr, BuildinOptionGetter getBuildinOption,
                                    std::function<QCoro::Task<bool>()> isPresetPassword, QWidget* parent = nullptr);

// Images by URL for one engine, loaded once through Qt's network and kept
// in memory; requests for a URL already on its way wait for that one.
// Bodies over kMaxBytes, error statuses and undecodable data fail.
class NetworkImageCache {
 public:
  NetworkImageCache();
  ~NetworkImageCache();
  NetworkImageCache(const NetworkImageCache&) = delete;
  NetworkImageCache& operator=(const NetworkImageCache&) = delete;

  using Done = std::function<void(const std::optional<QImage>&)>;
  // done runs at once for a cached image, else when the load ends.
  void load(const QUrl& url, Done done);
  std::optional<QImage> cached(const QUrl& url) const;
  int requestsSent() const { return _sent; }

  static constexpr qint64 kMaxBytes = 8 * 1024 * 1024;

 private:
  void finished(QNetworkReply* reply, const QString& key);
  std::unique_ptr<QNetworkAccessManager> _nam;
  QHash<QString, QImage> _images;
  std::map<QString, std::vector<Done>> _waiting;
  int _sent = 0;
  bool _closing = false;
};

// buildAvatarWidget with web addresses: a size x size box that shows the
// fallback (or nothing) until the image arrives, and keeps it when the
// load fails.
QWidget* buildAvatarWidget(const QString& avatar, int size, std::optional<int> borderRadius, QWidget* fallback,
                           NetworkImageCache& images);

// A compact radio row: the title, then the radio at the trailing end. It is
// checked while value equals groupValue; choosing it calls onChanged with
// value, choosing it again does not uncheck it.
QWidget* getRadio(QWidget* title, const QString& value, const QString& groupValue,
                  std::function<void(const QString&)> onChanged, bool dense = false, QWidget* parent = nullptr);

// Copies a fingerprint and says so in a toast ("no fingerprints" without one).
void onCopyFingerprint(QWidget* window, Scheduler& scheduler, const CoreTranslate& tr, const QString& fingerprint);

// A box that shows nothing until its content arrives.
class FutureBox : public QWidget {
 public:
  explicit FutureBox(QWidget* parent = nullptr);
  QWidget* content() const { return _content; }
  void setContent(QWidget* content);

 private:
  QWidget* _content = nullptr;
};

namespace detail {
template <class T>
QCoro::Task<> fillFutureBox(QPointer<FutureBox> box, std::function<QCoro::Task<T>()> future,
                            std::function<QWidget*(const T&)> builder, std::function<void(const QString&)> log) {
  std::optional<T> data;
  QString error;
  try {
    data.emplace(co_await future());
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  } catch (const WaitGone&) {
    throw;  // the window went: nothing more runs
  } catch (...) {
    error = "unknown error";
  }
  if (!data) {
    if (log) log(error);
    co_return;
  }
  if (box && builder) box->setContent(builder(*data));
}
}  // namespace detail

// The builder's widget once the future has data; an empty box before that
// and on error (the error goes to the debug log).
template <class T>
QWidget* futureBuilder(std::function<QCoro::Task<T>()> future, std::function<QWidget*(const T&)> builder,
                       std::function<void(const QString&)> log = {}, QWidget* parent = nullptr) {
  auto* box = new FutureBox(parent);
  if (future) detail::fillFutureBox<T>(QPointer<FutureBox>(box), std::move(future), std::move(builder), std::move(log));
  return box;
}

}  // namespace ui::common
