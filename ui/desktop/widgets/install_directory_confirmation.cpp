#include "desktop/widgets/install_directory_confirmation.h"

#include <filesystem>
#include <system_error>

#include <QColor>

namespace ui {

std::expected<bool, QString> needsDirectoryWarning(const QString& path, bool installed, const QString& installPath) {
  namespace fs = std::filesystem;
  const fs::path dir(path.toStdString());
  // "/a/b/" and "/a/b" are the same directory.
  const auto same = [](const fs::path& a, const fs::path& b) { return (a / "").lexically_normal() == (b / "").lexically_normal(); };
  if (installed && !installPath.isEmpty() && same(dir, fs::path(installPath.toStdString()))) return false;
  std::error_code ec;
  const auto status = fs::status(dir, ec);
  if (ec || !fs::is_directory(status)) {
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(QString::fromStdString(ec.message()));
    return false;
  }
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(QString::fromStdString(ec.message()));
  return it != fs::directory_iterator();
}

QCoro::Task<bool> confirmInstallDirectory(InstallDirectoryContext ctx, QString path) {
  const auto tr = [&](const QString& k) { return ctx.translate ? ctx.translate(k) : k; };
  const auto mounted = [&] { return !ctx.mounted || ctx.mounted(); };
  const auto need = needsDirectoryWarning(path, ctx.installed, ctx.installPath);
  if (!need) {
    if (ctx.log) ctx.log("Failed to inspect installation directory: " + need.error());
    std::vector<InstallDirectoryContext::Button> ok{{QString("OK"), false, false}};
    if (mounted() && ctx.showDialog) co_await ctx.showDialog(tr("Error"), need.error(), std::move(ok));
    co_return false;
  }
  if (!mounted()) co_return false;
  if (!*need) co_return true;
  if (!ctx.showDialog) co_return false;
  std::vector<InstallDirectoryContext::Button> buttons{{QString("Cancel"), true, false},
                                                       {QString("Continue"), false, true}};
  co_return co_await ctx.showDialog(tr("Warning"), tr("install-directory-not-empty-tip") + "\n" + path,
                                    std::move(buttons));
}

InstallDirectoryWarning::InstallDirectoryWarning(bool installed, QString installPath,
                                                 std::function<QString(const QString&)> translate, QColor errorColor,
                                                 QWidget* parent)
    : QLabel(parent),
      _installed(installed),
      _installPath(std::move(installPath)),
      _translate(std::move(translate)),
      _errorColor(errorColor) {
  setObjectName("install-directory-warning");
  setTextFormat(Qt::PlainText);  // the error text comes from the system
  setWordWrap(true);
  setContentsMargins(0, 8, 0, 8);
  hide();
}

void InstallDirectoryWarning::setPath(const QString& path) {
  _path = path;
  const auto tr = [&](const QString& k) { return _translate ? _translate(k) : k; };
  const auto need = needsDirectoryWarning(path, _installed, _installPath);
  if (need && !*need) {
    clear();
    hide();
    return;
  }
  const QColor color = need ? QColor(0xF5, 0x7C, 0x00) : _errorColor;  // orange 700
  setStyleSheet(QString("color: %1;").arg(color.name()));
  setText(need ? tr("install-directory-not-empty-tip") : tr("Error") + ": " + need.error());
  show();
}

}  // namespace ui
