#include "desktop/widgets/install_directory_confirmation.h"

#include <filesystem>
#include <system_error>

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

}  // namespace ui
