/*
 * Shows two keyboard layout choices whose look follows a shared observable, and changes that
 * observable only after an asynchronous confirmation. A click runs pick(), which awaits the choose
 * function; the observable's listener and the end of pick() both lead to refresh(), which sets
 * radios and frames from the stored type. showKBLayoutTypeChooser() supplies a choose function
 * that writes the type through the engine and reads it back. Callbacks hold a weak reference to
 * _alive, since the widget may go while a choice is pending.
 */
#include "common/widgets/kb_layout_type_chooser.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "common/common.h"
#include "common/widgets/dialog.h"
#include "generated_bridge/kelvoran_impl.h"

namespace ui {

namespace {

// Two choices of 176 and the 8-wide divider fill the chooser's fixed width of 360.
constexpr int kChoiceWidth = 176;
constexpr int kPictureInset = 36;  // the picture is this much narrower than its choice

// The two layouts' pictures: a keyboard whose Enter key is tall (ISO, with
// the short left Shift) or wide (the other layouts).
const char* pictureSvg(const QString& type) {
  if (type == kKbLayoutIso)
    return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 140 60'><rect width='140' height='60' rx='6' "
           "fill='#555'/><g fill='#ddd'><rect x='6' y='8' width='100' height='12' rx='2'/><rect x='110' y='8' "
           "width='24' height='26' rx='2'/><rect x='6' y='22' width='100' height='12' rx='2'/><rect x='6' y='36' "
           "width='14' height='12' rx='2'/><rect x='24' y='36' width='110' height='12' rx='2'/></g></svg>";
  if (type == kKbLayoutNotIso)
    return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 140 60'><rect width='140' height='60' rx='6' "
           "fill='#555'/><g fill='#ddd'><rect x='6' y='8' width='128' height='12' rx='2'/><rect x='6' y='22' "
           "width='96' height='12' rx='2'/><rect x='106' y='22' width='28' height='12' rx='2'/><rect x='6' y='36' "
           "width='30' height='12' rx='2'/><rect x='40' y='36' width='94' height='12' rx='2'/></g></svg>";
  return nullptr;
}

QPixmap picture(const QString& type, int width) {
  // Keeps the 140 x 60 proportions of the SVG view box: a width of 176 - 36 = 140 gives a height
  // of 60.
  const int height = width * 60 / 140;
  QPixmap out(width, height);
  out.fill(Qt::transparent);
  // A type without a picture leaves the pixmap transparent.
  if (const char* svg = pictureSvg(type)) {
    QSvgRenderer renderer{QByteArray(svg)};
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, width, height));
  }
  return out;
}

}  // namespace

KBLayoutTypeChooser::KBLayoutTypeChooser(std::shared_ptr<Observable<QString>> type, Choose choose, QWidget* parent)
    : QWidget(parent), _type(std::move(type)), _choose(std::move(choose)) {
  setObjectName("kb-layout-type-chooser");
  setFixedSize(360, 200);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addStretch();
  for (const char* t : {kKbLayoutIso, kKbLayoutNotIso}) {
    const QString kind = QString::fromLatin1(t);
    auto* choice = new QWidget(this);
    choice->setObjectName("kb-choice-" + kind);
    choice->setFixedWidth(kChoiceWidth);
    auto* col = new QVBoxLayout(choice);
    col->setContentsMargins(0, 0, 0, 0);
    col->setAlignment(Qt::AlignCenter);
    // The picture, inside a 4-pixel frame coloured while its type is chosen.
    auto* image = new QPushButton(choice);
    image->setObjectName("kb-image-" + kind);
    image->setFlat(true);
    const int w = kChoiceWidth - kPictureInset;
    const QPixmap pix = picture(kind, w);
    image->setIcon(pix);
    image->setIconSize(pix.size());
    // Adds 4 pixels of border on each side, so a 140 x 60 picture gets a 148 x 68 button. The
    // border is there in both states, transparent when not chosen, so the picture does not shift.
    image->setFixedSize(w + 8, pix.height() + 8);
    col->addWidget(image, 0, Qt::AlignHCenter);
    auto* radio = new QRadioButton(kind, choice);  // the type itself, not translated
    radio->setObjectName("kb-radio-" + kind);
    // Exclusion is left to refresh(), which checks or clears each radio from the stored type.
    radio->setAutoExclusive(false);
    col->addWidget(radio, 0, Qt::AlignHCenter);
    std::weak_ptr<bool> alive = _alive;
    auto select = [this, alive, kind] {
      if (!alive.expired()) pick(kind);
    };
    connect(image, &QPushButton::clicked, this, select);
    connect(radio, &QRadioButton::clicked, this, select);
    row->addWidget(choice);
    // Added after the first choice only, which puts the divider between the two.
    if (kind == kKbLayoutIso) {
      auto* divider = new QFrame(this);
      divider->setFrameShape(QFrame::VLine);
      divider->setFixedWidth(8);
      row->addWidget(divider);
    }
  }
  row->addStretch();
  std::weak_ptr<bool> alive = _alive;
  _listener = _type->listen([this, alive](const QString&) {
    if (!alive.expired()) refresh();
  });
  // Sets the first state, before any change of the type arrives.
  refresh();
}

KBLayoutTypeChooser::~KBLayoutTypeChooser() {
  *_alive = false;
  // The observable is shared and can outlive this widget, so the listener must not stay behind in
  // it.
  _type->unlisten(_listener);
}

void KBLayoutTypeChooser::refresh() {
  const QString current = _type->get();
  for (const char* t : {kKbLayoutIso, kKbLayoutNotIso}) {
    const QString kind = QString::fromLatin1(t);
    const bool chosen = current == kind;
    // The widgets are found by the object names given in the constructor, so the two places must
    // agree. setChecked() does not emit clicked, so this cannot start another pick().
    if (auto* radio = findChild<QRadioButton*>("kb-radio-" + kind)) radio->setChecked(chosen);
    if (auto* image = findChild<QPushButton*>("kb-image-" + kind))
      image->setStyleSheet(QString("QPushButton { border: 4px solid %1; border-radius: 6px; padding: 0; }")
                               .arg(chosen ? "#0071ff" : "transparent"));
  }
}

QCoro::Task<> KBLayoutTypeChooser::pick(QString type) {
  // The widget may be destroyed during the await. What is needed afterwards is copied into the
  // coroutine's frame first, and members are touched again only after the alive check.
  std::weak_ptr<bool> alive = _alive;
  auto type_ = _type;
  // The copy also keeps the function object itself alive: a coroutine lambda reads its captures
  // from that object when it resumes.
  auto choose = _choose;
  // Without a choose function the pick counts as refused.
  const bool kept = choose ? co_await choose(type) : false;
  if (kept && !alive.expired()) type_->set(type);
  // Qt has already flipped the clicked radio by now, and a click on the chosen one clears it, so
  // the marks are set again from the stored type.
  if (!alive.expired()) refresh();  // a refused choice shows the stored type again
}

void showKBLayoutTypeChooser(Engine& engine, const QString& platform, common::OverlayDialogManager& dialogs) {
  // The handlers keep this plain pointer, so the engine must outlive the dialog and any store
  // still running.
  Engine* e = &engine;
  auto type = kbLayoutType(engine);
  const common::CoreTranslate tr = common::engineTranslate(engine);
  dialogs.show([e, type, tr, platform](common::DialogClose close) -> QWidget* {
    auto* title = new QLabel(tr("Select local keyboard type") + " (" + platform + ")");
    title->setTextFormat(Qt::PlainText);
    title->setObjectName("kb-layout-title");
    // The core stores the type; the choice holds only when it reads back the same.
    KBLayoutTypeChooser::Choose choose = [e, type](QString t) -> QCoro::Task<bool> {
      auto& bind = e->platformFFI().ffiBind();
      // A named local, so the text stays valid in the coroutine's frame across the await.
      const std::string text = t.toStdString();
      auto stored = bind.setLocalKbLayoutType(text);
      co_await stored;
      const QString now = QString::fromStdString(bind.getLocalKbLayoutType());
      // Set even when the store did not take. If "Not ISO" is picked and "ISO" is read back, the
      // observable holds "ISO", the answer is false and pick() marks "ISO" again.
      type->set(now);
      co_return now == t;
    };
    auto* content = new KBLayoutTypeChooser(type, std::move(choose));
    auto done = [close] { close(std::nullopt); };
    // The Close button and both dialog callbacks do the same, since a choice takes effect when
    // picked and there is nothing left to confirm.
    auto* dialog = new common::CustomAlertDialog(title, content, {common::dialogButton(tr, "Close", done)}, done, done);
    dialog->setMaximumWidth(500);
    return dialog;
  });
}

}  // namespace ui
