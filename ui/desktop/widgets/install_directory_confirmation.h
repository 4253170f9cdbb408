// The install page's check of the chosen directory: a warning is needed
// when the directory exists and is not empty, unless it is where the app is
// installed already.
#pragma once

#include <QString>

#include <expected>

namespace ui {

// True when the user should confirm installing into path; an error text when
// the directory cannot be read. Entries are listed without following links.
std::expected<bool, QString> needsDirectoryWarning(const QString& path, bool installed, const QString& installPath);

}  // namespace ui
