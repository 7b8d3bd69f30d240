/*
 * Starts a desktop settings program by trying a fixed list of names in the absolute folders of
 * PATH. openLoginItems hands the variable to find and starts what comes back; nothing but the
 * constant list is kept between calls.
 */
#include "setup/qt/SystemSettings.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

namespace holvane {

const QStringList& SystemSettings::candidates() {
    static const QStringList list = {
        QStringLiteral("gnome-control-center"), QStringLiteral("systemsettings"),
        QStringLiteral("systemsettings5"),      QStringLiteral("xfce4-settings-manager"),
        QStringLiteral("cinnamon-settings"),    QStringLiteral("mate-control-center"),
        QStringLiteral("lxqt-config"),
    };
    return list;
}

QString SystemSettings::find(const QString& path) {
    // Relative entries (".", "bin", an empty one) would find programs in whatever folder the
    // application was started from.
    QStringList folders;
    for (const QString& folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder)) {
            folders.append(folder);
        }
    }
    // Given no folders, findExecutable would search the process's own PATH, relative entries
    // included, so an empty list has to end here.
    if (folders.isEmpty()) {
        return {};
    }
    // The order of names beats the order of folders: systemsettings in the first folder loses to
    // gnome-control-center in the second.
    for (const QString& candidate : candidates()) {
        const QString program = QStandardPaths::findExecutable(candidate, folders);
        if (!program.isEmpty() && QDir::isAbsolutePath(program)) {
            return program;
        }
    }
    return {};
}

bool SystemSettings::openLoginItems() {
    const QString program = find(qEnvironmentVariable("PATH"));
    if (program.isEmpty()) {
        return false;
    }
    return QProcess::startDetached(program, {});
}

}  // namespace holvane
