#include "desktop/pages/port_forward_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/object_registry.h"
#include "common/common.h"
#include "common/theme.h"
#include "common/widgets/dialog.h"
#include "desktop/pages/start_params.h"
#include "generated_bridge/bridge_exception.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"

namespace ui {

namespace {

// The reason of a failed call in words: the core's own message, without
// the exception's code and details around it.
QString reasonOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const bridge::BridgeException& e) {
    if (!e.message().empty()) return QString::fromStdString(e.message());
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("The forward could not be added.");
}

constexpr int kGapWidth = 30;
constexpr int kActionWidth = 100;


QLabel* cellLabel(const QString& text, int pixelSize, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  QFont f = l->font();
  f.setPixelSize(pixelSize);
  l->setFont(f);
  return l;
}

// The closing steps of the tab: the session, its dialogs, its registration.
QCoro::Task<> endSession(Engine* engine, std::shared_ptr<FFI> ffi, QString tag) {
  co_await ffi->close();
  ffi->dialogManager().dismissAll();
  engine->registry().removeIfSame(tag, ffi);
}

}  // namespace

std::optional<std::vector<PortForwardRule>> portForwardRulesOf(const QString& recordJson) {
  const auto record = nlohmann::json::parse(recordJson.toStdString(), nullptr, false);
  if (!record.is_object()) return std::nullopt;
  const auto list = record.find("port_forwards");
  if (list == record.end() || !list->is_array()) return std::nullopt;
  std::vector<PortForwardRule> rules;
  for (const auto& r : *list) {
    if (!r.is_array() || r.size() != 3 || !r[0].is_number_integer() || !r[1].is_string() || !r[2].is_number_integer())
      return std::nullopt;
    rules.push_back({r[0].get<int>(), QString::fromStdString(r[1].get<std::string>()), r[2].get<int>()});
  }
  return rules;
}

QString filterPortText(const QString& text) {
  // 0 to 65535 in decimal, no sign, no leading zero.
  if (text.isEmpty() || text.size() > 5 || (text.size() > 1 && text.startsWith('0'))) return {};
  for (QChar c : text)
    if (c < '0' || c > '9') return {};
  return text.toInt() <= 65535 ? text : QString();
}

PortForwardPage::PortForwardPage(Engine& engine, const QVariantMap& params, QWidget* parent)
    : QWidget(parent), _engine(engine), _id(params.value("id").toString()), _isRdp(params.value("isRDP").toBool()) {
  setObjectName("portForwardPage");
  _ffi = FFI::create(engine);
  FfiStartArgs start;
  start.id = _id;
  start.forceRelay = startParamBool(params.value("forceRelay"));
  start.isSharedPassword = startParamBool(params.value("isSharedPassword"));
  start.loginMethod = params.value("loginMethod").toString();
  start.password = startParamText(params.value("password"));
  start.connToken = startParamText(params.value("connToken"));
  start.isPortForward = true;
  start.isRdp = _isRdp;
  _ffi->start(std::move(start));
  _ffi->dialogManager().setOverlay(this);
  engine.registry().put("pf_" + _id, _ffi);
  engine.log(("Port forward page init success with id " + _id).toStdString());
  build();
}

PortForwardPage::~PortForwardPage() {
  _ffi->dialogManager().setOverlay(nullptr);
  endSession(&_engine, _ffi, "pf_" + _id);
}

bool PortForwardPage::bannerShown() const { return _banner && !_banner->isHidden(); }

void PortForwardPage::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // A new theme rebuilds the page, which reads the rules again; the window
  // knows its new mode once the change has gone round.
  if (e->type() != QEvent::PaletteChange && e->type() != QEvent::StyleChange) return;
  QPointer<PortForwardPage> self = this;
  QTimer::singleShot(0, this, [self] {
    if (self && windowIsDark(self) != self->_dark) self->build();
  });
}

void PortForwardPage::build() {
  _dark = windowIsDark(this);
  // Keep typed text across rebuilds.
  const QString local = _localPort ? _localPort->text() : QString();
  const QString host = _remoteHost ? _remoteHost->text() : QString();
  const QString remote = _remotePort ? _remotePort->text() : QString();
  if (auto* old = layout()) {
    QLayoutItem* item;
    while ((item = old->takeAt(0)) != nullptr) {
      if (item->widget()) item->widget()->deleteLater();
      delete item;
    }
    delete old;
  }
  _ruleRows.clear();
  common::CoreTranslate tr;
  if (_engine.platformFFI().isBound()) tr = common::engineTranslate(_engine);
  const QPalette look = themePalette(_dark);
  const QString pageBackground = look.color(QPalette::Window).name();
  const QString text = look.color(QPalette::WindowText).name();
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QString("QWidget#portForwardPage, QWidget#portForwardRows { background: %1; }"
                        " QLabel, QToolButton { color: %2; }"
                        " QLineEdit { border: 1px solid #CCCCCC; border-radius: 4px; padding: 4px; }")
                    .arg(pageBackground, text));

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  _banner = new QWidget(this);
  _banner->setObjectName("portForwardBanner");
  _banner->setFixedHeight(45);
  _banner->setAttribute(Qt::WA_StyledBackground);
  _banner->setStyleSheet("QWidget#portForwardBanner { background: #007F00; } QLabel { background: transparent; }");
  auto* bannerText = new QVBoxLayout(_banner);
  bannerText->setContentsMargins(10, 2, 10, 2);
  bannerText->setSpacing(0);
  auto* listening = cellLabel("Listening ...", 16, _banner);
  listening->setStyleSheet("color: white;");
  auto* tip = cellLabel(common::translate(tr, "not_close_tcp_tip"), 10, _banner);
  tip->setStyleSheet("color: #DDDDDD;");
  bannerText->addWidget(listening);
  bannerText->addWidget(tip);
  root->addWidget(_banner);
  root->addSpacing(8);

  auto* area = new QScrollArea(this);
  area->setObjectName("portForwardTable");
  area->setWidgetResizable(true);
  area->setStyleSheet("QScrollArea#portForwardTable { border: 1px solid #CCCCCC; }");
  auto* table = new QWidget;
  table->setObjectName("portForwardRows");
  table->setAttribute(Qt::WA_StyledBackground);
  _rows = new QVBoxLayout(table);
  _rows->setContentsMargins(0, 0, 0, 0);
  _rows->setSpacing(0);
  area->setWidget(table);
  root->addWidget(area, 1);
  // Why the last rule could not be added (the core's text, as plain text).
  const QString refused = _addError ? _addError->text() : QString();
  _addError = new QLabel(this);
  _addError->setObjectName("portForwardAddError");
  _addError->setTextFormat(Qt::PlainText);
  _addError->setWordWrap(true);
  _addError->setContentsMargins(10, 6, 10, 6);
  keepErrorColour(_addError, _addError, {});
  _addError->setText(refused);
  _addError->setVisible(!refused.isEmpty());
  root->addWidget(_addError);

  // Header: Local Port, the gap, Remote Host, Remote Port (and Action).
  auto row = [&](int height, const QString& background) {
    auto* w = new QWidget(table);
    w->setObjectName("portForwardRow");
    w->setFixedHeight(height);
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(QString("QWidget#portForwardRow { background: %1; }").arg(background));
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    return std::pair(w, h);
  };
  auto gap = [](QHBoxLayout* h, QWidget* content = nullptr) {
    auto* g = content ? content : new QWidget;
    g->setFixedWidth(kGapWidth);
    h->addWidget(g);
  };
  {
    auto [w, h] = row(25, pageBackground);
    h->addWidget(cellLabel(common::translate(tr, "Local Port"), 13, w), 1, Qt::AlignCenter);
    gap(h);
    h->addWidget(cellLabel(common::translate(tr, "Remote Host"), 13, w), 1, Qt::AlignCenter);
    h->addWidget(cellLabel(common::translate(tr, "Remote Port"), 13, w), 1, Qt::AlignCenter);
    if (!_isRdp) {
      auto* action = cellLabel(common::translate(tr, "Action"), 13, w);
      action->setFixedWidth(kActionWidth);
      action->setAlignment(Qt::AlignCenter);
      h->addWidget(action);
    }
    _rows->addWidget(w);
  }
  if (_isRdp) {
    _localPort = _remoteHost = _remotePort = nullptr;
    auto [w, h] = row(60, pageBackground);
    auto* button = new QPushButton(common::translate(tr, "New RDP"), w);
    button->setObjectName("newRdpButton");
    button->setFixedWidth(120);
    connect(button, &QPushButton::clicked, this, [this] { newRdp(); });
    h->addWidget(button, 1, Qt::AlignCenter);
    gap(h, cellLabel(QStringLiteral("→"), 20, w));
    h->addWidget(cellLabel("localhost", 20, w), 1, Qt::AlignCenter);
    h->addWidget(cellLabel("RDP", 20, w), 1, Qt::AlignCenter);
    _rows->addWidget(w);
    _rows->addStretch(1);
    _banner->show();  // always on the RDP variant
    return;
  }
  {
    auto [w, h] = row(60, pageBackground);
    auto field = [&](const QString& hint, const QString& text) {
      auto* e = new QLineEdit(w);
      e->setPlaceholderText(hint);
      e->setText(text);
      auto* cell = new QWidget(w);
      auto* pad = new QHBoxLayout(cell);
      pad->setContentsMargins(10, 10, 10, 10);
      pad->addWidget(e);
      h->addWidget(cell, 1);
      return e;
    };
    _localPort = field({}, local);
    gap(h, cellLabel(QStringLiteral("→"), 20, w));
    _remoteHost = field("localhost", host);
    _remotePort = field({}, remote);
    for (QLineEdit* port : {_localPort, _remotePort})
      connect(port, &QLineEdit::textEdited, port, [port](const QString& text) {
        const QString kept = filterPortText(text);
        if (kept != text) port->setText(kept);
      });
    auto* add = new QPushButton(common::translate(tr, "Add"), w);
    add->setObjectName("addPortForwardButton");
    add->setFixedWidth(kActionWidth - 20);
    connect(add, &QPushButton::clicked, this, [this] { addRule(); });
    auto* cell = new QWidget(w);
    cell->setFixedWidth(kActionWidth);
    auto* center = new QHBoxLayout(cell);
    center->setContentsMargins(0, 0, 0, 0);
    center->addWidget(add, 0, Qt::AlignCenter);
    h->addWidget(cell);
    _rows->addWidget(w);
  }
  _rows->addStretch(1);
  rebuildRows();
  refreshTunnelConfig();
}

void PortForwardPage::rebuildRows() {
  for (QWidget* w : _ruleRows) w->deleteLater();
  _ruleRows.clear();
  if (_isRdp || !_rows) return;
  const QString even = _dark ? "#202020" : "#F4F5F6";
  const QString odd = themePalette(_dark).color(QPalette::Window).name();
  for (size_t i = 0; i < _rules.size(); ++i) {
    const PortForwardRule rule = _rules[i];
    auto* w = new QWidget(_rows->parentWidget());
    w->setObjectName("portForwardRule");
    w->setFixedHeight(60);
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(QString("QWidget#portForwardRule { background: %1; }").arg(i % 2 == 0 ? even : odd));
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    h->addWidget(cellLabel(QString::number(rule.localPort), 20, w), 1, Qt::AlignCenter);
    auto* g = new QWidget(w);
    g->setFixedWidth(kGapWidth);
    h->addWidget(g);
    h->addWidget(cellLabel(rule.remoteHost, 20, w), 1, Qt::AlignCenter);
    h->addWidget(cellLabel(QString::number(rule.remotePort), 20, w), 1, Qt::AlignCenter);
    auto* close = new QToolButton(w);
    close->setObjectName("removePortForwardButton");
    close->setText(QStringLiteral("×"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this, rule] { removeRule(rule); });
    auto* cell = new QWidget(w);
    cell->setFixedWidth(kActionWidth);
    auto* center = new QHBoxLayout(cell);
    center->setContentsMargins(0, 0, 0, 0);
    center->addWidget(close, 0, Qt::AlignCenter);
    h->addWidget(cell);
    // After the entry row (index 1), before the stretch.
    _rows->insertWidget(static_cast<int>(2 + i), w);
    _ruleRows.push_back(w);
  }
  _banner->setVisible(!_rules.empty());
}

void PortForwardPage::setRules(std::vector<PortForwardRule> rules) {
  _rules = std::move(rules);
  rebuildRows();
}

void PortForwardPage::refreshTunnelConfig() {
  if (_isRdp || !_engine.platformFFI().isBound()) return;
  const QString record = QString::fromStdString(_engine.platformFFI().ffiBind().mainGetPeerSync(_id.toStdString()));
  if (auto rules = portForwardRulesOf(record)) setRules(std::move(*rules));  // an unreadable record keeps the table
}

void PortForwardPage::addRule() {
  bool localOk = false, remoteOk = false;
  const int local = _localPort->text().toInt(&localOk);
  const int remote = _remotePort->text().toInt(&remoteOk);
  if (!localOk || !remoteOk) return;
  const QString typed = _remoteHost->text();
  if (!typed.isEmpty() && typed.trimmed().isEmpty()) return;
  const QString host = typed.trimmed().isEmpty() ? QStringLiteral("localhost") : typed.trimmed();
  auto call = _engine.platformFFI().ffiBind().sessionAddPortForward(_ffi->sessionId, local, host.toStdString(), remote);
  QPointer<PortForwardPage> self = this;
  Engine* e = &_engine;
  call.then([self, e](const auto& f) {
    if (f.hasError()) {
      const std::string why = bridge::errorText(f.error());
      e->log("[PortForwardPage] Adding a forward failed: " + why);
      // The typed values stay for another try; the reason shows below the table.
      if (self) {
        self->_addError->setText(reasonOf(f.error()));
        self->_addError->show();
      }
      return;
    }
    if (!self) return;
    self->_addError->clear();
    self->_addError->hide();
    self->_localPort->clear();
    self->_remoteHost->clear();
    self->_remotePort->clear();
    self->refreshTunnelConfig();
  });
}

void PortForwardPage::removeRule(const PortForwardRule& rule) {
  auto call = _engine.platformFFI().ffiBind().sessionRemovePortForward(_ffi->sessionId, rule.localPort);
  QPointer<PortForwardPage> self = this;
  Engine* e = &_engine;
  call.then([self, e](const auto& f) {
    if (f.hasError()) {
      e->log("[PortForwardPage] Removing a forward failed: " + bridge::errorText(f.error()));
      return;
    }
    if (self) self->refreshTunnelConfig();
  });
}

void PortForwardPage::newRdp() { _engine.platformFFI().ffiBind().sessionNewRdp(_ffi->sessionId); }

}  // namespace ui
