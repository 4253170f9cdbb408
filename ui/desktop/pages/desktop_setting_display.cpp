// The Display tab: the user defaults every new remote session starts with
// (view and scroll style, image quality, codec, trackpad speed, keyboard
// mode, privacy mode and the other on/off defaults).
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "base/engine.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/edge_thickness_control.h"
#include "common/widgets/image_quality_controls.h"
#include "common/widgets/shared_widgets.h"
#include "desktop/pages/desktop_setting_page.h"
#include "generated_bridge/kelvoran_impl.h"

namespace ui {

using common::SettingCard;
using common::SettingsContextPtr;

namespace {

using common::fromCore;
using common::plainLabel;
using common::toCore;


struct Choice {
  const char* value;
  const char* label;
};

struct OtherDefault {
  const char* label;
  const char* key;
};
constexpr OtherDefault kOtherDefaultSettings[] = {
    {"View Mode", "view_only"},
    {"show_monitors_tip", "show_monitors_toolbar"},
    {"Collapse toolbar", "collapse_toolbar"},
    {"Show remote cursor", "show_remote_cursor"},
    {"Follow remote cursor", "follow_remote_cursor"},
    {"Follow remote window focus", "follow_remote_window"},
    {"Zoom cursor", "zoom-cursor"},
    {"Show quality monitor", "show_quality_monitor"},
    {"Mute", "disable_audio"},
    {"Enable file copy and paste", "enable-file-copy-paste"},
    {"Disable clipboard", "disable_clipboard"},
    {"Lock after session end", "lock_after_session_end"},
    {"Privacy mode", "privacy_mode"},
    {"True color (4:4:4)", "i444"},
    {"Reverse mouse wheel", "reverse_mouse_wheel"},
    {"swap-left-right-mouse", "swap-left-right-mouse"},
    {"Show displays as individual windows", "displays_as_individual_windows"},
    {"Use all my displays for the remote session", "use_all_my_displays_for_the_remote_session"},
    {"Keep terminal sessions on disconnect", "terminal-persistent"},
    {"Allow terminal apps to copy to clipboard", "allow-terminal-clipboard-write"},
};

constexpr const char* kTerminalClipboard = "allow-terminal-clipboard-write";

int numberOr(const QString& text, int fallback) {
  bool ok = false;
  const double v = text.toDouble(&ok);
  return ok ? static_cast<int>(std::lround(v)) : fallback;
}

class DisplayTab : public SettingsTab {
 public:
  explicit DisplayTab(SettingsContextPtr ctx) : SettingsTab(ctx) {
    setObjectName("settings-display");
    rebuild();
  }

 protected:
  void build(QVBoxLayout* column) override {
    auto& c = *_ctx;
    QPointer<DisplayTab> self = this;
    auto again = [self] {
      if (self) self->rebuild();
    };
    column->addWidget(radios("Default View Style", "view_style",
                             {{"original", "Scale original"}, {"adaptive", "Scale adaptive"}}, again));
    auto* scroll = radios("Default Scroll Style", "scroll_style",
                          {{"scrollauto", "ScrollAuto"}, {"scrollbar", "Scrollbar"}, {"scrolledge", "ScrollEdge"}}, again);
    if (userDefault("scroll_style") == "scrolledge") scroll->add(edgeThickness(again));
    column->addWidget(scroll);
    auto* quality = radios("Default Image Quality", "image_quality",
                           {{"best", "Good image quality"}, {"balanced", "Balanced"}, {"low", "Optimize reaction time"},
                            {"custom", "Custom"}},
                           again);
    if (userDefault("image_quality") == "custom") quality->add(customImageQuality());
    column->addWidget(quality);
    std::vector<Choice> codecs{{"auto", "Auto"}, {"vp8", "VP8"}, {"vp9", "VP9"}, {"av1", "AV1"}};
    const auto hw = nlohmann::json::parse(c.core().mainSupportedHwdecodings(), nullptr, false);
    if (!hw.is_object()) {
      c.log("failed to parse supported hwdecodings, err=not a JSON object");
    } else {
      if (hw.value("h264", false) == true) codecs.push_back({"h264", "H264"});
      if (hw.value("h265", false) == true) codecs.push_back({"h265", "H265"});
    }
    column->addWidget(radios("Default Codec", "codec-preference", codecs, again));
    column->addWidget(trackpadSpeed());
    if (showKeyboardMode()) column->addWidget(keyboardMode(again));
    if (auto* privacy = privacyMode(again)) column->addWidget(privacy);
    column->addWidget(otherDefaults(again));
  }

 private:
  QString userDefault(const char* key) const { return fromCore(_ctx->core().mainGetUserDefaultOption(key)); }

  SettingCard* radios(const QString& title, const QString& key, const std::vector<Choice>& choices,
                      const std::function<void()>& again) {
    auto& c = *_ctx;
    auto* card = new SettingCard(c, title);
    const QString current = fromCore(c.core().mainGetUserDefaultOption(toCore(key)));
    auto ctx = _ctx;
    std::function<void(const QString&)> choose;
    if (!c.isOptionFixed(key))
      choose = [ctx, key, again](const QString& value) {
        common::runDetached([ctx, key, value, again]() -> QCoro::Task<> {
          co_await ctx->core().mainSetUserDefaultOption(toCore(key), toCore(value));
          again();
        });
      };
    for (const auto& ch : choices) card->add(common::settingRadio(c, ch.value, current, ch.label, choose));
    return card;
  }

  QWidget* edgeThickness(const std::function<void()>& again) {
    auto& c = *_ctx;
    const int value = numberOr(userDefault("edge-scroll-edge-thickness"), 100);
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(30, 0, 0, 0);
    auto ctx = _ctx;
    std::function<void(double)> store;
    if (!c.isOptionFixed("edge-scroll-edge-thickness"))
      store = [ctx, again](double thickness) {
        const QString v = QString::number(std::lround(thickness));
        common::runDetached([ctx, v, again]() -> QCoro::Task<> {
          co_await ctx->core().mainSetUserDefaultOption("edge-scroll-edge-thickness", toCore(v));
          again();
        });
      };
    // The value shows on the slider's thumb ("100px").
    row->addWidget(new common::EdgeThicknessControl(value, std::move(store), w), 1);
    return w;
  }

  QWidget* customImageQuality() {
    auto& c = *_ctx;
    const int quality = numberOr(userDefault("custom_image_quality"), 50);
    const int fps = numberOr(userDefault("custom-fps"), 30);
    auto ctx = _ctx;
    auto setter = [ctx](const char* key) -> std::function<void(int)> {
      if (ctx->isOptionFixed(key)) return {};
      return [ctx, key](int v) {
        const QString text = common::decimalOptionText(v);
        common::runDetached([ctx, key, text]() -> QCoro::Task<> {
          co_await ctx->core().mainSetUserDefaultOption(key, toCore(text));
        });
      };
    };
    auto* w = new common::ImageQualityControls(c.scheduler(), c.translator(), quality, fps, true, true,
                                               setter("custom_image_quality"), setter("custom-fps"));
    w->setObjectName("custom-image-quality");
    return w;
  }

  QWidget* trackpadSpeed() {
    auto& c = *_ctx;
    auto* card = new SettingCard(c, "Default trackpad speed");
    auto value = std::make_shared<common::SimpleWrapper<int>>(numberOr(userDefault("trackpad-speed"), 100));
    common::TrackpadSpeedWidget::Actions actions;
    auto ctx = _ctx;
    actions.onDebouncedValue = [ctx](int v) {
      const QString text = QString::number(v);
      common::runDetached([ctx, text]() -> QCoro::Task<> {
        co_await ctx->core().mainSetUserDefaultOption("trackpad-speed", toCore(text));
      });
    };
    auto* w = new common::TrackpadSpeedWidget(value, c.scheduler(), actions);
    w->setObjectName("trackpad-speed");
    card->add(w);
    return card;
  }

  bool showKeyboardMode() const {
    const std::string text = _ctx->core().mainSupportedInputSource();
    if (text.empty()) return false;
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
      _ctx->log("Failed to decode supported input sources: not JSON");
      return false;
    }
    if (!j.is_array()) return false;
    for (const auto& e : j)
      if (e.is_array() && !e.empty() && !(e[0].is_string() && e[0].get<std::string>() == "Input source 2")) return true;
    return false;
  }

  QWidget* keyboardMode(const std::function<void()>& again) {
    auto& c = *_ctx;
    auto* card = new SettingCard(c, "Keyboard mode");
    auto ctx = _ctx;
    auto* combo = new common::ComboBox(
        {"map", "translate", "legacy"}, {c.tr("Map mode"), c.tr("Translate mode"), c.tr("Legacy mode")},
        userDefault("keyboard_mode"),
        [ctx, again](const QString& key) {
          common::runDetached([ctx, key, again]() -> QCoro::Task<> {
            co_await ctx->core().mainSetUserDefaultOption("keyboard_mode", toCore(key));
            again();
          });
        },
        !c.isOptionFixed("keyboard_mode"));
    combo->setObjectName("keyboard-mode");
    card->add(combo);
    return card;
  }

  QWidget* privacyMode(const std::function<void()>& again) {
    auto& c = *_ctx;
    const auto j = nlohmann::json::parse(c.core().mainSupportedPrivacyModeImpls(), nullptr, false);
    if (!j.is_array()) {
      c.log("failed to parse supported privacy mode impls, err=not a JSON list");
      return nullptr;
    }
    if (j.size() < 2) return nullptr;
    QString current = fromCore(c.core().mainGetOptionSync("privacy-mode-impl-key"));
    if (current.isEmpty()) current = fromCore(c.core().mainDefaultPrivacyModeImpl());
    auto* card = new SettingCard(c, "Privacy mode");
    auto ctx = _ctx;
    std::function<void(const QString&)> choose = [ctx, again](const QString& key) {
      common::runDetached([ctx, key, again]() -> QCoro::Task<> {
        co_await ctx->core().mainSetOption("privacy-mode-impl-key", toCore(key));
        again();
      });
    };
    for (const auto& e : j) {
      if (!e.is_array() || e.size() < 2 || !e[0].is_string() || !e[1].is_string()) continue;
      card->add(common::settingRadio(c, fromCore(e[0].get<std::string>()), current, fromCore(e[1].get<std::string>()), choose));
    }
    return card;
  }

  QWidget* otherDefaults(const std::function<void()>& again) {
    auto& c = *_ctx;
    auto* card = new SettingCard(c, "Other Default Options");
    const bool custom = c.customClient();
    const bool disableSettings = c.core().isDisableSettings();
    auto ctx = _ctx;
    for (const auto& d : kOtherDefaultSettings) {
      const QString key = d.key;
      const bool terminal = key == kTerminalClipboard;
      const QString value = terminal ? fromCore(c.core().mainGetLocalOption(toCore(key))) : userDefault(d.key);
      const bool readOnly = c.isOptionFixed(key) || (terminal && disableSettings);
      auto* box = new QCheckBox(c.tr(d.label));
      box->setObjectName("default-" + key);
      box->setChecked(value == "Y");
      box->setEnabled(!readOnly);
      const bool checked = value == "Y";
      QObject::connect(box, &QCheckBox::clicked, box, [box, checked, ctx, key, terminal, custom, again](bool) {
        box->setChecked(checked);
        const bool on = !checked;
        QString v = on ? "Y" : (key == "enable-file-copy-paste" || custom ? "N" : "");
        common::runDetached([ctx, key, terminal, v, again]() -> QCoro::Task<> {
          if (terminal) {
            co_await ctx->core().mainSetLocalOption(toCore(key), v == "Y" ? "Y" : "N");
          } else {
            co_await ctx->core().mainSetUserDefaultOption(toCore(key), toCore(v));
          }
          again();
        });
      });
      card->add(box);
    }
    return card;
  }
};

}  // namespace

QWidget* makeDisplayTab(SettingsContextPtr ctx) { return new DisplayTab(std::move(ctx)); }

}  // namespace ui
