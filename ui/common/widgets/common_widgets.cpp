#include "common/widgets/common_widgets.h"

#include <vector>

#include <QClipboard>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/option_helpers.h"
#include "common/theme.h"
#include "common/widgets/glyphs.h"
#include "generated_bridge/option_keys.h"
#include "generated_bridge/wait_gone.h"

namespace ui::common {

namespace keys = ::ui::option_keys;

QString productWebsite() { return QStringLiteral(QEXA_PRODUCT_WEBSITE); }

QString plainToolTip(const QString& text) {
  if (text.isEmpty()) return {};
  // Rich text on purpose, so that the escaped markup shows as characters.
  return "<qt>" + text.toHtmlEscaped().replace('\n', "<br>") + "</qt>";
}

// ---- unread badges ----

UnreadCountBadge::UnreadCountBadge(Observable<int>* count, int size, int fontSize, QWidget* parent)
    : QLabel(parent), _count(count) {
  setObjectName("unreadCountBadge");
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  setWordWrap(false);
  setFixedSize(size, size);
  setStyleSheet(QString("QLabel#unreadCountBadge { background: #F44336; color: white; border-radius: %1px;"
                        " font-size: %2px; padding: 0px; }")
                    .arg(size / 2.0)
                    .arg(fontSize));
  if (_count) _listener = _count->listen([this](const int& c) { redraw(c); });
  redraw(_count ? _count->get() : 0);
}

UnreadCountBadge::~UnreadCountBadge() {
  if (_count) _count->unlisten(_listener);
}

void UnreadCountBadge::redraw(int count) {
  setText(QString::number(count));
  setVisible(count >= 1);
}

QWidget* unreadMessageCountBuilder(Observable<int>* count, int size, int fontSize, QWidget* parent) {
  return new UnreadCountBadge(count, size, fontSize, parent);
}

QWidget* unreadTopRightBuilder(Observable<int>* count, QWidget* icon, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName("unreadTopRight");
  if (!icon) {
    auto* chat = new QLabel;
    chat->setObjectName("chatIcon");
    chat->setTextFormat(Qt::PlainText);
    chat->setText(glyphOr(chat->font(), QString::fromUtf8("\U0001F4AC"), QString::fromUtf8("\u2709")));
    chat->setAlignment(Qt::AlignCenter);
    chat->setFixedSize(24, 24);
    icon = chat;
  }
  icon->setParent(box);
  // A fresh widget's size is a placeholder; its hint is what it needs.
  QSize need = icon->sizeHint();
  if (!need.isValid()) need = icon->size();
  icon->setGeometry(QRect(QPoint(0, 0), need));
  box->setFixedSize(need);
  auto* badge = new UnreadCountBadge(count, 12, 8, box);
  badge->move(box->width() - badge->width(), 0);
  badge->raise();
  return box;
}

// ---- error banner ----

namespace {

// A circled "i" in the error colour, drawn: no installed font need have
// the circled letter.
class BannerIcon : public QWidget {
 public:
  explicit BannerIcon(QWidget* parent) : QWidget(parent) {
    setObjectName("errorBannerIcon");
    setFixedSize(24, 24);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = errorColor(windowIsDark(this));
    const QRectF ring(5.5, 5.5, 13, 13);
    p.setPen(QPen(c, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(12, 8.9), 1.1, 1.1);
    p.drawRoundedRect(QRectF(11, 10.8, 2, 5.2), 0.8, 0.8);
  }
};

}  // namespace

ErrorBanner::ErrorBanner(const CoreTranslate& tr, std::function<void()> onClose, Observable<QString>* error,
                         Observable<bool>* loading, QColor background, QWidget* parent)
    : QFrame(parent), _tr(tr), _error(error), _loading(loading), _lightBackground(background) {
  setObjectName("errorBanner");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 14);
  auto* bar = new QFrame(this);
  _bar = bar;
  bar->setObjectName("errorBannerRow");
  outer->addWidget(bar);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new BannerIcon(bar));
  _text = new QLabel(bar);
  _text->setObjectName("errorBannerText");
  _text->setTextFormat(Qt::PlainText);
  _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  _text->setWordWrap(true);
  _text->setContentsMargins(0, 2, 0, 2);
  row->addWidget(_text, 1);
  _close = new QToolButton(bar);
  _close->setObjectName("errorBannerClose");
  _close->setText(QString::fromUtf8("\u2715"));
  _close->setAutoRaise(true);
  _close->setStyleSheet("QToolButton#errorBannerClose { margin: 4px; padding: 0px 5px; }");
  row->addWidget(_close);
  QObject::connect(_close, &QToolButton::clicked, this, [onClose = std::move(onClose)] {
    if (onClose) onClose();
  });
  if (_error) _errorListener = _error->listen([this](const QString&) { redraw(); });
  if (_loading) _loadingListener = _loading->listen([this](const bool&) { redraw(); });
  recolour();
  redraw();
}

// The row's background and text by the window's theme: the dark theme's
// banner colour with light text there, the given one with dark text else.
void ErrorBanner::recolour() {
  const bool dark = windowIsDark(this);
  const QColor background = dark ? ColorThemeExtension::dark().errorBannerBackground : _lightBackground;
  const QColor text = themePalette(dark).color(QPalette::WindowText);
  const QString sheet = QString("QFrame#errorBannerRow { background: %1; } QFrame#errorBannerRow QLabel { color: %2; }"
                                " QFrame#errorBannerRow QToolButton { color: %2; }")
                            .arg(background.name(QColor::HexArgb), text.name(QColor::HexArgb));
  if (_bar->styleSheet() != sheet) _bar->setStyleSheet(sheet);
  _bar->update();
}

void ErrorBanner::showEvent(QShowEvent* e) {
  recolour();
  QFrame::showEvent(e);
}

void ErrorBanner::changeEvent(QEvent* e) {
  if (e->type() == QEvent::PaletteChange) recolour();
  QFrame::changeEvent(e);
}

ErrorBanner::~ErrorBanner() {
  if (_error) _error->unlisten(_errorListener);
  if (_loading) _loading->unlisten(_loadingListener);
}

void ErrorBanner::redraw() {
  const bool loading = _loading && _loading->get();
  const QString error = _error ? _error->get() : QString();
  if (loading || error.isEmpty()) {
    _text->clear();
    _text->setToolTip({});
    hide();
    return;
  }
  const QString text = translate(_tr, error);
  _text->setText(text);
  _text->setToolTip(plainToolTip(text));
  show();
}

QWidget* buildErrorBanner(const CoreTranslate& tr, std::function<void()> onClose, Observable<QString>* error,
                          Observable<bool>* loading, QColor background, QWidget* parent) {
  return new ErrorBanner(tr, std::move(onClose), error, loading, background, parent);
}

// ---- network error ----

NetworkErrorWidget::NetworkErrorWidget(const CoreTranslate& tr, AccountErrorState state, QWidget* parent)
    : QWidget(parent), _state(std::move(state)) {
  setObjectName("networkError");
  // Centred by stretches, not by the layout's alignment: that would keep
  // the column as narrow as its hint and wrap the error to its first words.
  auto* col = new QVBoxLayout(this);
  col->addStretch(1);
  _tip = new QLabel(this);
  _tip->setTextFormat(Qt::PlainText);
  _tip->setText(translate(tr, "network_error_tip"));
  _tip->setAlignment(Qt::AlignCenter);
  _tip->setWordWrap(true);
  col->addWidget(_tip);  // the whole width: a wrapped text gets its lines
  col->addSpacing(16);
  _retry = new QPushButton(this);
  // "&" is a character here, not a mnemonic.
  _retry->setText(translate(tr, "Retry").replace('&', "&&"));
  col->addWidget(_retry, 0, Qt::AlignHCenter);
  col->addSpacing(16);
  _error = new QLabel(this);
  _error->setObjectName("networkErrorText");
  _error->setTextFormat(Qt::PlainText);
  _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _error->setAlignment(Qt::AlignCenter);
  _error->setWordWrap(true);
  col->addWidget(_error);
  col->addStretch(1);
  keepErrorColour(this, _error, "font-size: 11px;");
  QObject::connect(_retry, &QPushButton::clicked, this, [this] {
    if (_state.refreshCurrentUser) _state.refreshCurrentUser();
  });
  if (_state.networkError) _errorListener = _state.networkError->listen([this](const QString&) { redraw(); });
  if (_state.serverError) _serverListener = _state.serverError->listen([this](const bool&) { redraw(); });
  redraw();
}

NetworkErrorWidget::~NetworkErrorWidget() {
  if (_state.networkError) _state.networkError->unlisten(_errorListener);
  if (_state.serverError) _state.serverError->unlisten(_serverListener);
}

void NetworkErrorWidget::redraw() {
  _tip->setVisible(!(_state.serverError && _state.serverError->get()));
  _error->setText(_state.networkError ? _state.networkError->get() : QString());
}

QWidget* netWorkErrorWidget(const CoreTranslate& tr, AccountErrorState state, QWidget* parent) {
  return new NetworkErrorWidget(tr, std::move(state), parent);
}

// ---- powered by ----

namespace {

class ClickableLabel : public QLabel {
 public:
  ClickableLabel(std::function<void()> onClick, QWidget* parent) : QLabel(parent), _onClick(std::move(onClick)) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onClick) _onClick();
    QLabel::mouseReleaseEvent(e);
  }

 private:
  std::function<void()> _onClick;
};

QWidget* emptyBox(QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName("emptyBox");
  box->setFixedSize(0, 0);
  return box;
}

}  // namespace

QWidget* loadPowered(const CoreTranslate& tr, const BuildinOptionGetter& getBuildinOption, UrlOpener openUrl,
                     const QString& site, QWidget* parent) {
  if (getBuildinOption && getBuildinOption(common::key(keys::builtin::kHidePoweredByMe)) == "Y") return emptyBox(parent);
  auto* box = new QWidget(parent);
  box->setObjectName("poweredBy");
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 6, 0, 0);
  const QUrl url(site);
  auto* label = new ClickableLabel(
      [url, open = std::move(openUrl)] {
        if (open) {
          open(url);
        } else {
          QDesktopServices::openUrl(url);
        }
      },
      box);
  label->setObjectName("poweredByText");
  label->setTextFormat(Qt::PlainText);
  label->setText(translate(tr, "powered_by_me"));
  label->setCursor(Qt::PointingHandCursor);
  label->setStyleSheet("QLabel#poweredByText { font-size: 9px; text-decoration: underline; }");
  auto* half = new QGraphicsOpacityEffect(label);
  half->setOpacity(0.5);
  label->setGraphicsEffect(half);
  label->setWordWrap(false);
  label->setMinimumWidth(1);  // clipped rather than widening its row
  col->addWidget(label);
  return box;
}

// ---- preset password ----

QWidget* buildPresetPasswordWarningBox(const CoreTranslate& tr, const BuildinOptionGetter& getBuildinOption,
                                       QWidget* parent) {
  if (!getBuildinOption || getBuildinOption(common::key(keys::builtin::kRemovePresetPasswordWarning)) != "N") return emptyBox(parent);
  auto* box = new QFrame(parent);
  box->setObjectName("presetPasswordWarning");
  box->setStyleSheet("QFrame#presetPasswordWarning { background: #FFEB3B; }");
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(8, 8, 8, 8);
  col->setSpacing(8);
  auto* title = new QLabel(box);
  title->setObjectName("presetPasswordTitle");
  title->setTextFormat(Qt::PlainText);
  title->setText(translate(tr, "Security Alert"));
  title->setAlignment(Qt::AlignCenter);
  title->setStyleSheet("color: red; font-size: 18px; font-weight: bold;");
  col->addWidget(title);
  auto* text = new QLabel(box);
  text->setObjectName("presetPasswordText");
  text->setTextFormat(Qt::PlainText);
  text->setText(translate(tr, "preset_password_warning"));
  text->setWordWrap(true);
  text->setStyleSheet("color: red;");
  col->addWidget(text);
  return box;
}

namespace {

QCoro::Task<> awaitPreset(std::function<QCoro::Task<bool>()> call,
                          std::function<void(std::optional<bool>, QString)> done) {
  std::optional<bool> result;
  QString error;
  try {
    result = co_await call();
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  } catch (const WaitGone&) {
    throw;  // the window went: nothing more runs
  } catch (...) {
    error = "unknown error";
  }
  done(result, error);
}

}  // namespace

PresetPasswordWarning::PresetPasswordWarning(const CoreTranslate& tr, BuildinOptionGetter getBuildinOption,
                                             std::function<QCoro::Task<bool>()> isPresetPassword, QWidget* parent)
    : QWidget(parent), _tr(tr), _getBuildin(std::move(getBuildinOption)) {
  setObjectName("presetPasswordState");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  auto* progress = new QProgressBar(this);
  progress->setObjectName("presetPasswordProgress");
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setMaximumHeight(4);
  col->addWidget(progress);
  _content = progress;
  if (!isPresetPassword) {
    complete(false, {});
    return;
  }
  QPointer<PresetPasswordWarning> self(this);
  // Not awaited: the widget may go before the core answers.
  awaitPreset(std::move(isPresetPassword), [self](std::optional<bool> preset, QString error) {
    if (self) self->complete(preset, error);
  });
}

void PresetPasswordWarning::complete(std::optional<bool> preset, const QString& error) {
  QWidget* next;
  if (!preset) {
    auto* label = new QLabel(this);
    label->setObjectName("presetPasswordError");
    label->setTextFormat(Qt::PlainText);
    label->setText("Error: " + error);
    label->setWordWrap(true);
    next = label;
    _shown = Shown::error;
  } else if (*preset) {
    next = buildPresetPasswordWarningBox(_tr, _getBuildin, this);
    _shown = next->objectName() == "emptyBox" ? Shown::nothing : Shown::warning;
  } else {
    next = emptyBox(this);
    _shown = Shown::nothing;
  }
  delete layout()->replaceWidget(_content, next);  // the old item is ours
  delete _content;
  _content = next;
}

QWidget* buildPresetPasswordWarning(const CoreTranslate& tr, BuildinOptionGetter getBuildinOption,
                                    std::function<QCoro::Task<bool>()> isPresetPassword, QWidget* parent) {
  return new PresetPasswordWarning(tr, std::move(getBuildinOption), std::move(isPresetPassword), parent);
}

// ---- network images ----

NetworkImageCache::NetworkImageCache() : _nam(std::make_unique<QNetworkAccessManager>()) {}

NetworkImageCache::~NetworkImageCache() {
  // Replies still on their way end here without calling anyone back.
  _closing = true;
  _nam.reset();
}

std::optional<QImage> NetworkImageCache::cached(const QUrl& url) const {
  const auto it = _images.constFind(url.toString());
  if (it == _images.constEnd()) return std::nullopt;
  return *it;
}

void NetworkImageCache::load(const QUrl& url, Done done) {
  const QString key = url.toString();
  if (auto img = cached(url)) {
    if (done) done(img);
    return;
  }
  if (url.scheme() != "http" && url.scheme() != "https") {
    if (done) done(std::nullopt);
    return;
  }
  auto& waiting = _waiting[key];
  waiting.push_back(std::move(done));
  if (waiting.size() > 1) return;  // already on its way
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = _nam->get(request);
  ++_sent;
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
    if (received > kMaxBytes || total > kMaxBytes) reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, key] { finished(reply, key); });
}

void NetworkImageCache::finished(QNetworkReply* reply, const QString& key) {
  if (_closing) return;
  reply->deleteLater();
  std::optional<QImage> image;
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
    const QByteArray body = reply->read(kMaxBytes + 1);
    QImage img;
    if (body.size() <= kMaxBytes && img.loadFromData(body)) image = img;
  }
  // Failures are not kept: the next widget tries again.
  if (image) _images.insert(key, *image);
  auto node = _waiting.extract(key);
  if (node.empty()) return;
  for (auto& done : node.mapped())
    if (done) done(image);
}

QWidget* buildAvatarWidget(const QString& avatar, int size, std::optional<int> borderRadius, QWidget* fallback,
                           NetworkImageCache& images) {
  const AvatarSource src = avatarSource(avatar);
  if (src.kind != AvatarSource::Kind::network) return buildAvatarWidget(avatar, size, borderRadius, fallback);
  auto* box = new QWidget;
  box->setObjectName("networkAvatar");
  box->setFixedSize(size, size);
  auto* stack = new QStackedLayout(box);
  stack->setContentsMargins(0, 0, 0, 0);
  if (fallback) stack->addWidget(fallback);
  auto* picture = new QLabel(box);
  picture->setObjectName("avatar");
  stack->addWidget(picture);
  if (fallback) stack->setCurrentWidget(fallback);
  else picture->hide();
  QPointer<QLabel> guard(picture);
  QPointer<QWidget> fb(fallback);
  images.load(QUrl(src.url), [guard, fb, size, borderRadius](const std::optional<QImage>& image) {
    if (!guard || !image) return;  // the fallback (or the empty box) stays
    guard->setPixmap(roundedAvatar(*image, size, borderRadius));
    guard->show();
    if (auto* stack = qobject_cast<QStackedLayout*>(guard->parentWidget()->layout())) stack->setCurrentWidget(guard);
  });
  return box;
}

QWidget* getRadio(QWidget* title, const QString& value, const QString& groupValue,
                  std::function<void(const QString&)> onChanged, bool dense, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName("radioRow");
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(dense ? 4 : 8, 0, dense ? 4 : 8, 0);
  line->setSpacing(dense ? 4 : 8);
  if (title) line->addWidget(title, 1);
  auto* radio = new QRadioButton(row);
  radio->setAutoExclusive(false);
  radio->setChecked(value == groupValue);
  line->addWidget(radio);
  QObject::connect(radio, &QRadioButton::clicked, row, [radio, value, onChanged = std::move(onChanged)] {
    radio->setChecked(true);  // not toggleable
    if (onChanged) onChanged(value);
  });
  return row;
}

void onCopyFingerprint(QWidget* window, Scheduler& scheduler, const CoreTranslate& tr, const QString& fingerprint) {
  if (fingerprint.isEmpty()) {
    showToast(window, scheduler, translate(tr, "no fingerprints"));
    return;
  }
  QGuiApplication::clipboard()->setText(fingerprint);
  showToast(window, scheduler, fingerprint + "\n" + translate(tr, "Copied"));
}

FutureBox::FutureBox(QWidget* parent) : QWidget(parent) {
  setObjectName("futureBox");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
}

void FutureBox::setContent(QWidget* content) {
  if (_content) {
    layout()->removeWidget(_content);
    delete _content;
  }
  _content = content;
  if (!_content) return;
  layout()->addWidget(_content);
  // Built once the core answered, its controls joined the window's Tab
  // order at the end: they go after the last stop before the box instead
  // (the reading order).
  QWidget* anchor = nullptr;
  for (QWidget* w = previousInFocusChain(); w && w != this && !anchor; w = w->previousInFocusChain())
    if (!isAncestorOf(w) && !w->isWindow() && (w->focusPolicy() & Qt::TabFocus)) anchor = w;
  if (!anchor) return;
  std::vector<QWidget*> stops;
  for (QWidget* w = anchor->nextInFocusChain(); w && w != anchor; w = w->nextInFocusChain())
    if ((w == _content || _content->isAncestorOf(w)) && (w->focusPolicy() & Qt::TabFocus)) stops.push_back(w);
  for (QWidget* w : stops) {
    QWidget::setTabOrder(anchor, w);
    anchor = w;
  }
}

}  // namespace ui::common
