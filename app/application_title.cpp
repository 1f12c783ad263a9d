/*
 * Builds the title from the path alone; an empty path, or a file name starting with ".", gives an
 * empty title.
 */
#include "app/application_title.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace namecopy {

QString ApplicationTitleFor(const QString& executablePath) {
    const QString name = QFileInfo(executablePath).fileName().section(u'.', 0, 0);
    return name.left(1) + name.mid(1).toLower();
}

QString ApplicationTitle() {
    return ApplicationTitleFor(QCoreApplication::applicationFilePath());
}

}  // namespace namecopy
