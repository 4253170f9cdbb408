// PortForwardPage: one tab of the port-forward window. It owns the tab's
// session and shows either the peer's forwarding rules (a local port to a
// host and port the peer reaches) with an entry row to add one, or, in the
// RDP variant, one row whose "New RDP" asks the core for an RDP
// connection. The rules shown are always those of the peer's stored
// record, re-read after every change and every rebuild.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include "common/widgets/session_dialogs.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace ui {

class Engine;
class FFI;

struct PortForwardRule {
  int localPort = 0;
  QString remoteHost;
  int remotePort = 0;
  bool operator==(const PortForwardRule&) const = default;
};

// The rules of a stored peer record ("port_forwards", each [int, string,
// int]); nothing when the record does not hold such a list.
std::optional<std::vector<PortForwardRule>> portForwardRulesOf(const QString& recordJson);
// A port field's text after an edit: kept when it is a number from 0 to
// 65535 without a leading zero, else emptied.
QString filterPortText(const QString& text);

class PortForwardPage : public QWidget, public common::SessionPage {
  Q_OBJECT
 public:
  PortForwardPage(Engine& engine, const QVariantMap& params, QWidget* parent);
  ~PortForwardPage() override;

  // The tab's session (the end-of-connection note asks through it).
  std::shared_ptr<FFI> ffi() const override { return _ffi; }
  bool isRdp() const { return _isRdp; }
  const std::vector<PortForwardRule>& rules() const { return _rules; }
  QLineEdit* localPortField() const { return _localPort; }
  QLineEdit* remoteHostField() const { return _remoteHost; }
  QLineEdit* remotePortField() const { return _remotePort; }
  bool bannerShown() const;
  // Why the core refused the last rule (hidden when it took it).
  QLabel* addErrorLabel() const { return _addError; }

  // Reads the stored rules and shows them.
  void refreshTunnelConfig();
  // The "Add" button: checks the fields, adds the rule through the core,
  // clears the fields and re-reads.
  void addRule();
  void removeRule(const PortForwardRule& rule);
  void newRdp();

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void build();
  void rebuildRows();
  void setRules(std::vector<PortForwardRule> rules);

  Engine& _engine;
  QString _id;
  bool _isRdp;
  std::shared_ptr<FFI> _ffi;
  std::vector<PortForwardRule> _rules;
  QWidget* _banner = nullptr;
  QVBoxLayout* _rows = nullptr;
  QLineEdit* _localPort = nullptr;
  QLineEdit* _remoteHost = nullptr;
  QLineEdit* _remotePort = nullptr;
  QLabel* _addError = nullptr;
  std::vector<QWidget*> _ruleRows;
  bool _dark = false;
};

}  // namespace ui
