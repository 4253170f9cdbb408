// AddressBookPage: the address-book tab of the peer tab page. Signed out it
// is a "Login" button; after a failed refresh of the user the network-error
// view; otherwise a progress bar while the current book loads empty, the
// pull and push error banners, and a row of the resizable side panel (book
// selector, "Tags" header with its menu, the tag chips, the access row)
// beside the book's peer list. The page owns no data: it rebuilds from
// AbModel and UserModel whenever they change. UI thread only.
#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "base/state_model.h"
#include "common/widgets/address_book.h"
#include "common/widgets/resizable_side_panel.h"

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QUrl;
class QVBoxLayout;

namespace ui {
class UserModel;
}

namespace ui::common {

class ErrorBanner;

inline constexpr double kAbTagsPanelWidth = 200;
inline constexpr char kAbTagsPanelWidthKey[] = "ab-tags-panel-width";

// What the page needs of its window beyond the address-book views.
struct AbPageCalls {
  AbViewContext view;
  UserModel* user = nullptr;
  std::function<void()> openLogin;
  std::function<void()> refreshUser;
  std::function<bool(const QString& key)> isOptionFixed;
  std::function<bool()> isCustomClient;
  std::function<void(const QString& key, const QString& value)> setLocalOption;    // not awaited
  std::function<void(const QString& key, const QString& value)> setLocalUiOption;  // not awaited
  std::function<QCoro::Task<QString>()> getApiServer;
  std::function<void(const QUrl&)> openUrl;
  LocalOptionCalls panelOptions;
  Observable<bool>* hideTagsPanel = nullptr;
};

// The order of the book selector: "My address book" first, the others by
// their lower-cased names; an empty entry stands for the divider after
// "My address book" when there are other books.
QStringList abSelectorItems(const QStringList& names);
// Whether a book's stored name matches the selector's search text.
bool abSelectorMatches(const QString& storedName, const QString& query);
// A switch's stored value: "Y" on; off "N" for a custom client, else empty.
QString abSwitchValue(bool on, bool customClient);

class AddressBookPage : public QWidget {
  Q_OBJECT
 public:
  enum class Mode { signedOut, networkError, books };
  AddressBookPage(AbPageCalls calls, QWidget* peersView, QWidget* parent = nullptr);
  ~AddressBookPage() override;

  Mode mode() const;
  // The parts, for the tests and the screenshots.
  QProgressBar* progressBar() const { return _progress; }
  ErrorBanner* pullBanner() const { return _pullBanner; }
  ErrorBanner* pushBanner() const { return _pushBanner; }
  ResizableSidePanel* sidePanel() const { return _panel; }
  QToolButton* bookSelector() const { return _selector; }
  QToolButton* tagMenuButton() const { return _tagMenuButton; }
  QWidget* accessRow() const { return _access; }
  QPushButton* loginButton() const { return _login; }
  // The tag chips shown now, in order.
  QList<AddressBookTag*> tagChips() const;

  // The book selector's list (a search field first), opened under the selector.
  QMenu* openBookList();
  // The tag menu at the anchor (the last press on its button).
  QMenu* showTagMenu(QPoint anchor);
  QRect menuAnchor() const { return _anchor; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void scheduleRebuild();
  void rebuild();
  void rebuildPanel();
  void styleBox();  // the theme's background inside a rounded border
  QWidget* buildTagHeader(QWidget* parent);
  QWidget* buildAccessRow(QWidget* parent);
  void addSwitch(QMenu* menu, const QString& text, const QString& key, std::function<void(bool)> apply);
  QCoro::Task<> openWebConsole();
  QString translated(const QString& key) const;

  AbPageCalls _c;
  QRect _anchor;
  QStackedWidget* _stack = nullptr;
  QPushButton* _login = nullptr;
  QWidget* _networkError = nullptr;
  QWidget* _books = nullptr;
  QProgressBar* _progress = nullptr;
  ErrorBanner* _pullBanner = nullptr;
  ErrorBanner* _pushBanner = nullptr;
  ResizableSidePanel* _panel = nullptr;
  QWidget* _panelBox = nullptr;
  QVBoxLayout* _panelColumn = nullptr;
  QToolButton* _selector = nullptr;
  QToolButton* _tagMenuButton = nullptr;
  QWidget* _tags = nullptr;
  QWidget* _access = nullptr;
  QPointer<QWidget> _peers;
  QString _filterKey;
  Observable<QString> _pullError, _pushError;
  Observable<bool> _loading{false};
  std::vector<std::function<void()>> _unlisten;
  bool _rebuildPending = false;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

}  // namespace ui::common
