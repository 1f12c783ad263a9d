#include "app/qt/app_icon.h"

#include <QDir>

// The resources are in this static library: they are linked only when referred to.
static void InitIconResources() { Q_INIT_RESOURCE(namecopy); }

namespace namecopy {

QIcon AppIcon() {
    InitIconResources();
    QIcon icon;
    for (const QString& name : QDir(QStringLiteral(":/icons")).entryList(QDir::Files))
        icon.addFile(QStringLiteral(":/icons/") + name);
    return icon;
}

}  // namespace namecopy
