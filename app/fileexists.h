// Whether anything exists at a path: true when its modification time can be read.
#pragma once

#include <QString>

namespace duetwave {

bool FileExists(const QString& path);

}  // namespace duetwave
